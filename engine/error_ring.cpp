#include "engine/error_ring.h"

#include <cstdio>
#include <cstring>

namespace {
const char kTooLongNotice[] =
    "-Plugin Error: error message longer than 255 characters!! QEL will probably crash at exit; please fix and "
    "restart QEL!!";
}

void ErrorRing::append(const char* text, int id) {
    std::lock_guard<std::mutex> guard(lock_);
    for (int at = read_; at != write_; at = (at + 1) % kSlots)
        if (ids_[at] == uint16_t(id)) return;
    if ((write_ + 1) % kSlots == read_) write_ = (write_ + kSlots - 1) % kSlots;
    char* slot = texts_[write_];
    const size_t length = std::strlen(text);
    if (length <= kTextBytes - 1) {
        std::memcpy(slot, text, length + 1);
    } else {
        // The notice is longer than the slot: like the stored text, it is cut to fit.
        std::snprintf(slot, kTextBytes, "%.133s%s", text, kTooLongNotice);
    }
    ids_[write_] = uint16_t(id);
    write_ = (write_ + 1) % kSlots;
}

void ErrorRing::take(char* reply, int replyCapacity) {
    char text[kTextBytes];
    int id;
    {
        std::lock_guard<std::mutex> guard(lock_);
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
    read_ = write_ = 0;
}
