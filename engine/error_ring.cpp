#include "engine/error_ring.h"

#include <cstdio>
#include <cstring>

namespace {
const char kTooLongNotice[] =
    "-Plugin Error: error message longer than 255 characters!! QEL will probably crash at exit; please fix and "
    "restart QEL!!";

void storeText(char* slot, const char* text) {
    const size_t length = std::strlen(text);
    if (length <= ErrorRing::kTextBytes - 1) {
        std::memcpy(slot, text, length + 1);
    } else {
        // The notice is longer than the slot: like the stored text, it is cut to fit.
        std::snprintf(slot, ErrorRing::kTextBytes, "%.133s%s", text, kTooLongNotice);
    }
}
}  // namespace

void ErrorRing::append(const char* text, int id) {
    if (staging_.enter()) {
        appendStaged(text, id);
        staging_.leave();
        return;
    }
    std::lock_guard<std::mutex> guard(lock_);
    moveStagedLocked(true);
    appendLocked(text, id);
}

void ErrorRing::appendLocked(const char* text, int id) {
    for (int at = read_; at != write_; at = (at + 1) % kSlots)
        if (ids_[at] == uint16_t(id)) return;
    if ((write_ + 1) % kSlots == read_) write_ = (write_ + kSlots - 1) % kSlots;
    storeText(texts_[write_], text);
    ids_[write_] = uint16_t(id);
    write_ = (write_ + 1) % kSlots;
}

// Lock-free, never waits. A second error of an object already staged is
// dropped here; the ring's own rules apply again when the text moves in.
void ErrorRing::appendStaged(const char* text, int id) {
    const uint32_t write = stagedWrite_.load(std::memory_order_relaxed);
    uint32_t read = stagedRead_.load(std::memory_order_acquire);
    for (uint32_t at = read; at != write; ++at)
        if (staged_[at % kStaged].id == uint16_t(id)) return;
    if (write - read == kStaged) {
        // Full: overwrite the newest, unless it is being moved into the ring
        // right now, which means that all older ones have left.
        Staged& newest = staged_[(write - 1) % kStaged];
        uint8_t filled = kFilled;
        if (newest.state.compare_exchange_strong(filled, kWriting, std::memory_order_acquire)) {
            storeText(newest.text, text);
            newest.id = uint16_t(id);
            newest.state.store(kFilled, std::memory_order_release);
            return;
        }
        read = stagedRead_.load(std::memory_order_acquire);
        if (write - read == kStaged) return;  // not reached: the mover frees the older ones first
    }
    Staged& slot = staged_[write % kStaged];
    storeText(slot.text, text);
    slot.id = uint16_t(id);
    slot.state.store(kFilled, std::memory_order_relaxed);
    stagedWrite_.store(write + 1, std::memory_order_release);
}

void ErrorRing::moveStagedLocked(bool keep) {
    uint32_t read = stagedRead_.load(std::memory_order_relaxed);
    const uint32_t write = stagedWrite_.load(std::memory_order_acquire);
    for (; read != write; ++read) {
        Staged& slot = staged_[read % kStaged];
        uint8_t filled = kFilled;
        // The staging thread may be overwriting the newest: a few hundred bytes.
        while (!slot.state.compare_exchange_weak(filled, kMoving, std::memory_order_acq_rel, std::memory_order_acquire)) filled = kFilled;
        if (keep) appendLocked(slot.text, slot.id);
        slot.state.store(kFree, std::memory_order_release);
        stagedRead_.store(read + 1, std::memory_order_release);
    }
}

void ErrorRing::take(char* reply, int replyCapacity) {
    char text[kTextBytes];
    int id;
    {
        std::lock_guard<std::mutex> guard(lock_);
        moveStagedLocked(true);
        if (read_ == write_) {
            reply[0] = '\0';
            return;
        }
        std::memcpy(text, texts_[read_], kTextBytes);
        id = ids_[read_];
        read_ = (read_ + 1) % kSlots;
    }
    for (char* c = text; *c; ++c)
        if (*c == '\n') *c = ' ';
    std::snprintf(reply, replyCapacity, "%s,%d", text, id);
}

void ErrorRing::clear() {
    std::lock_guard<std::mutex> guard(lock_);
    moveStagedLocked(false);
    read_ = write_ = 0;
}
