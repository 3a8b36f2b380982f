// Values that objects report to the front end, drained by "_getkouts".
// One per process. Keeps at most one pending entry per object (a new value
// overwrites the pending one), so the front end's polling cost follows the
// number of changed objects, not the number of values sent.
#pragma once

#include <cstdint>
#include <mutex>

class KoutRing {
public:
    static KoutRing& instance();

    void write(int id, float value);

    // Appends without merging: for objects whose consecutive reports belong
    // together (a value and the input it is meant for).
    void append(int id, float value);

    // Appends "id,value," entries to `reply` (value as the signed integer of
    // its bit pattern) while the reply is shorter than 1000 characters.
    void drain(char* reply, int replyCapacity);

    void discardPending();  // read position := write position

private:
    void push(int id, uint16_t low, uint16_t high);  // under the lock
    static constexpr int kCells = 2048;
    uint16_t cells_[kCells] = {};
    int write_ = 0;
    int read_ = 0;
    std::mutex lock_;
};
