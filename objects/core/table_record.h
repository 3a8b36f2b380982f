// A table: float samples plus the few properties oscillators and readers need.
// Tables are owned by `table` objects (and a few others); every other object
// holds only the table's handle and resolves it through the TableRegistry.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// One parsed argument of a table definition.
struct TableArg {
    float value = 0.0f;  // the word read as a number; 0 when it is not one
    std::string text;    // from the word to the end of the definition (file names)
    float table = 0.0f;  // a table handle (only `concat` uses it)
};

// What a generator fills: the content without identity or lock. Generators run
// on a scratch TableContent outside any lock; only installing the result locks.
struct TableContent {
    std::vector<float> data;
    int32_t sampleRate = 0;  // 0 = not set
    float loopStart = 0.0f;
    float loopEnd = 0.0f;
    float baseFreq = 0.0f;   // Hz, 0 = not set

    int32_t size() const { return static_cast<int32_t>(data.size()); }
};

// A live table. Constructing one takes a handle (one of at most 1024 at once);
// the handle becomes visible on wires once the owner adds it to the TableRegistry.
class TableRecord : public TableContent {
public:
    TableRecord();  // throws QelError when 1024 tables exist already
    ~TableRecord();
    TableRecord(const TableRecord&) = delete;
    TableRecord& operator=(const TableRecord&) = delete;

    // The table signal: a positive normal float, never 0, NaN or denormal.
    float handle() const { return handle_; }

    uint32_t lastChange = 0;       // millisecond clock of the last content change

    // Stamps a change (under the lock). Two changes within one millisecond
    // still get different stamps, so objects that watch the stamp see both.
    void markChanged();
    std::vector<TableArg> arguments;  // of the definition that made the content
    int32_t generator = -1;        // index in the generator list, -1 = none yet

    // Re-entrant: a table wired to two inputs of one object is locked twice.
    // Take it around every access to the fields above.
    std::recursive_mutex lock;

private:
    float handle_;
};

// Locks up to four tables at once in the one global order (ascending handle),
// so that two threads holding several tables never wait on each other.
// Null records are skipped; the same record may appear more than once.
class TableLocks {
public:
    TableLocks(TableRecord* a, TableRecord* b = nullptr, TableRecord* c = nullptr,
               TableRecord* d = nullptr);
    ~TableLocks();
    TableLocks(const TableLocks&) = delete;
    TableLocks& operator=(const TableLocks&) = delete;

private:
    TableRecord* records_[4];
    int count_ = 0;
};
