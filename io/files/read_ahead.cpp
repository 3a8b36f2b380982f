/*
 * Decodes a sound file in chunks into a ring and hands the frames out in blocks of the size the
 * player asks for. `fill` moves interleaved stereo from the reader to the ring and raises `ended_`
 * at the first short read; `readBlock` empties the ring and clears `open_` once that end is
 * reached. `open` and seeks go through `restart`, which must not overlap either side.
 */
#include "io/files/read_ahead.h"

#include <algorithm>
#include <thread>

#include "objects/core/disk_thread.h"

namespace files {

ReadAhead::ReadAhead() {
    reader_->setbuffersize(kChunk);
    reader_->keepOpenAtEnd(true);
}

void ReadAhead::open(const std::string& path, const char* owner, int prefill) {
    // Both flags are set to closed first, so if the reader throws, nothing plays and nothing is
    // filled.
    closeConsumer();
    ended_.store(true, std::memory_order_release);
    reader_->open(path, owner);
    restart(prefill);
}

void ReadAhead::close() {
    reader_->close();
    closeConsumer();
    ended_.store(true, std::memory_order_release);
}

void ReadAhead::restart(int prefill) {
    // Neither side reads or writes the ring meanwhile: the lock keeps the
    // disk thread out, and `process` is out while this runs.
    ring_.discard();
    if (!reader_->isOpen()) {
        closeConsumer();
        ended_.store(true, std::memory_order_release);
        return;
    }
    open_.store(true, std::memory_order_relaxed);
    rate_ = reader_->sampleRate();
    position_ = reader_->position();
    // This has to come before the prefill, whose loop runs only while `ended_` is false.
    ended_.store(false, std::memory_order_release);
    if (prefill > 0) fill(prefill);
}

bool ReadAhead::fill(int limit) {
    int queued = 0;
    bool worked = false;
    // The limit is checked before each chunk, so a limit of 1500 still queues 2048 frames. Room
    // for a whole chunk is required because the push below is not checked.
    while (!ended_.load(std::memory_order_relaxed) && queued < limit && ring_.writable() >= 2 * static_cast<size_t>(kChunk)) {
        int got = 0;
        if (reader_->isOpen()) {
            reader_->setBlockLength(kChunk);
            got = reader_->readBlock(chunkLeft_, chunkRight_);
        }
        for (int i = 0; i < got; ++i) {
            interleaved_[2 * i] = chunkLeft_[i];
            interleaved_[2 * i + 1] = chunkRight_[i];
        }
        ring_.push(interleaved_, 2 * static_cast<size_t>(got));
        queued += got;
        worked = true;
        // Raised only after the push, so a consumer that sees the end also finds the last frames
        // in the ring.
        if (got < kChunk) ended_.store(true, std::memory_order_release);
    }
    return worked;
}

void ReadAhead::setCapacity(int frames) {
    capacity_ = std::clamp(frames, 1, kRingFrames - kChunk);  // a full ring always holds a whole read
    block_ = std::min(block_, capacity_);
}

void ReadAhead::setBlockLength(int frames) { block_ = std::clamp(frames, 1, capacity_); }

int ReadAhead::readBlock(float* left, float* right) {
    const int want = block_;
    int got = 0;
    if (isOpen()) {
        // Read before the ring is emptied: read afterwards, it could report an end whose last
        // frames arrived in between, and they would be lost.
        bool ended = ended_.load(std::memory_order_acquire);
        bool interrupted = false;
        if (!ended && ring_.readable() / 2 < static_cast<size_t>(want) && disk::unpaced()) {
            // An offline render waits for the decoder, so its result stays exact.
            while (!ended && ring_.readable() / 2 < static_cast<size_t>(want)) {
                if (suspended_ && suspended_(owner_)) {
                    interrupted = true;  // the frames would never come: the file is being replaced
                    break;
                }
                if (fillHere_) {
                    std::lock_guard<std::mutex> hold(*fillHere_);
                    fill();
                } else {
                    disk::wake();
                    std::this_thread::yield();
                }
                ended = ended_.load(std::memory_order_acquire);
            }
        }
        while (got < want) {
            // The ring counts floats, two per frame. `popped_` holds 1024 frames, so a read of
            // 2500 takes 1024, 1024 and 452.
            const size_t frames = ring_.pop(popped_, 2 * static_cast<size_t>(std::min(kChunk, want - got))) / 2;
            if (frames == 0) break;
            for (size_t i = 0; i < frames; ++i) {
                left[got + static_cast<int>(i)] = popped_[2 * i];
                right[got + static_cast<int>(i)] = popped_[2 * i + 1];
            }
            got += static_cast<int>(frames);
        }
        position_ += got;
        if (ring_.readable() < ring_.capacity() / 2) disk::wake();
        if (got < want && !ended) {
            // Paced and dry: silence now, the file goes on where it was.
            std::fill(left + got, left + want, 0.0f);
            std::fill(right + got, right + want, 0.0f);
            dry_ = !interrupted;
            // The full length is returned although part is silence, so the caller does not take a
            // slow disk for the end of the file.
            return want;
        }
        if (got < want) closeConsumer();
    }
    std::fill(left + got, left + want, 0.0f);
    std::fill(right + got, right + want, 0.0f);
    return got;
}

}  // namespace files
