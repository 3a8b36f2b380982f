// The process-wide set of tables that may appear on a wire.
//
// A handle is the bit pattern 0x7E000000 | (generation << 10) | slot with a
// 13-bit generation (1..8191) and a 10-bit slot: read as a float it is a
// positive normal number near 2^125, so it is never 0, NaN or denormal
// (packed MIDI messages are denormal patterns), and a stale handle of a
// deleted table never matches the table that later reuses its slot.
#pragma once

#include <cstdint>

class TableRecord;

namespace TableRegistry {

constexpr int kCapacity = 1024;

// Handle allocation, done by every TableRecord for its whole life.
// allocate() throws QelError when all 1024 slots are taken.
float allocate(TableRecord* record);
void release(float handle);

// Visibility on wires: add() is done by the owner (the engine for `table`
// objects) right after creation; remove() before the owner is deleted.
void add(float handle);
void remove(float handle);

// The registered table with this handle, or null (also for 0.0 and for any
// value that is not a registered handle). Safe on every thread.
TableRecord* lookup(float value);

inline uint32_t bitsOf(float value) {
    uint32_t bits;
    __builtin_memcpy(&bits, &value, sizeof bits);
    return bits;
}
inline float floatOf(uint32_t bits) {
    float value;
    __builtin_memcpy(&value, &bits, sizeof value);
    return value;
}

int liveCount();  // handles allocated now (tests)

// Keeps a registered table's record alive for a thread outside the patch's
// claim (the disk thread), which may see the table deleted at any moment: the
// record's destructor waits until every pin of it is given back. Hold one only
// around a short access under the record's lock, never across long work.
class Pin {
public:
    explicit Pin(float handle);
    ~Pin();
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;

    // Null when the handle names no registered table.
    TableRecord* get() const { return record_; }
    TableRecord* operator->() const { return record_; }
    explicit operator bool() const { return record_ != nullptr; }

private:
    float handle_;
    TableRecord* record_;
};

}  // namespace TableRegistry
