/*
 * Hands out sample buffers by index, each one free while its user count is 0. setLength() comes
 * first: it makes buffer 0, which the search in takeFree() skips, so that 0 can mean that none is
 * left.
 */
#include "engine/schedule.h"

#include <algorithm>

void BufferPool::setLength(int samples) {
    length_ = std::max(samples, 512);
    if (buffers_.empty()) buffers_.resize(1);
    for (SignalBuffer& buffer : buffers_) buffer.samples.assign(size_t(length_), 0.0f);
}

void BufferPool::reserve(int count) {
    count = std::min(count, 65535);
    if (int(buffers_.capacity()) < count) buffers_.reserve(size_t(count));
    while (int(buffers_.size()) < count) buffers_.push_back({std::vector<float>(size_t(length_), 0.0f), 0});
}

uint16_t BufferPool::takeFree() {
    for (size_t i = 1; i < buffers_.size(); ++i) {
        if (buffers_[i].users == 0) {
            buffers_[i].users = 1;
            if (int(i) > highestUsed_) highestUsed_ = int(i);
            return uint16_t(i);
        }
    }
    if (buffers_.size() >= 65535) return 0;  // never reached by a patch of valid size
    buffers_.push_back({std::vector<float>(size_t(length_), 0.0f), 1});
    // No lower buffer was free, so the new one is the highest in use.
    highestUsed_ = int(buffers_.size() - 1);
    return uint16_t(highestUsed_);
}

void BufferPool::resetUsers() {
    for (SignalBuffer& buffer : buffers_) buffer.users = 0;
    highestUsed_ = 0;
}
