#include "objects/core/kout_ring.h"

#include <cstdio>
#include <cstring>

KoutRing& KoutRing::instance() {
    static KoutRing ring;
    return ring;
}

void KoutRing::write(int id, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const uint16_t low = static_cast<uint16_t>(bits & 0xFFFF);
    const uint16_t high = static_cast<uint16_t>(bits >> 16);
    std::lock_guard<std::mutex> guard(lock_);
    for (int at = read_; at != write_; at = (at + 3) % kCells) {
        if (cells_[at] == static_cast<uint16_t>(id)) {
            cells_[(at + 1) % kCells] = low;
            cells_[(at + 2) % kCells] = high;
            return;
        }
    }
    push(id, low, high);
}

void KoutRing::append(int id, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    std::lock_guard<std::mutex> guard(lock_);
    push(id, static_cast<uint16_t>(bits & 0xFFFF), static_cast<uint16_t>(bits >> 16));
}

void KoutRing::push(int id, uint16_t low, uint16_t high) {
    // With more than 682 entries pending between two drains the ring would
    // overrun: the oldest pending entry then gives way, keeping the ring whole.
    const int used = (write_ - read_ + kCells) % kCells;
    if (used + 3 >= kCells) read_ = (read_ + 3) % kCells;
    for (uint16_t cell : {static_cast<uint16_t>(id), low, high}) {
        cells_[write_] = cell;
        write_ = (write_ + 1) % kCells;
    }
}

void KoutRing::drain(char* reply, int replyCapacity) {
    std::lock_guard<std::mutex> guard(lock_);
    int length = 0;
    reply[0] = '\0';
    while (read_ != write_ && length < 1000) {
        const unsigned id = cells_[read_];
        const uint32_t bits = cells_[(read_ + 1) % kCells] | (uint32_t(cells_[(read_ + 2) % kCells]) << 16);
        read_ = (read_ + 3) % kCells;
        const int written = std::snprintf(reply + length, replyCapacity - length, "%u,%d,", id,
                                          static_cast<int32_t>(bits));
        if (written < 0 || written >= replyCapacity - length) break;
        length += written;
    }
}

void KoutRing::discardPending() {
    std::lock_guard<std::mutex> guard(lock_);
    read_ = write_;
}
