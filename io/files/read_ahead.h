// One playing file of `audioFromDisk`, decoded ahead of the playing position.
// The producer side (the reader and `fill`) runs on the disk thread or, while
// the player's claim keeps `process` out, on the command thread, always under
// the player's reader lock. The consumer side (`readBlock` and the state it
// keeps: open, rate, position) belongs to `process`, and reads exactly the
// frames the reader would have delivered itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "objects/core/spsc_ring.h"
#include "objects/tables/sound_file_reader.h"

namespace files {

class ReadAhead {
public:
    static constexpr int kRingFrames = 32768;  // 743 ms at 44.1 kHz
    static constexpr int kChunk = 1024;        // frames decoded at a time
    static constexpr int kPrefill = 2048;      // frames decoded before a start or seek returns

    ReadAhead();

    // ---- producer side, under the reader lock ----
    tables::SoundFileReader& reader() { return *reader_; }
    const tables::SoundFileReader& reader() const { return *reader_; }
    // A seek hands the playing file's reader (and its MPEG index) to a fresh
    // ring: neither ring may be filled meanwhile.
    void swapReader(ReadAhead& other) { std::swap(reader_, other.reader_); }
    // Opens `path` and decodes the first `prefill` frames; throws the reader's texts.
    void open(const std::string& path, const char* owner, int prefill = kPrefill);
    void close();
    // After the reader moved: the queued frames are dropped and decoding goes on from there.
    void restart(int prefill = kPrefill);
    // Decodes until the ring is full, the file ends or about `limit` frames were
    // queued; false when there was nothing to do.
    bool fill(int limit = kRingFrames);

    // ---- consumer side (`process`, or the command thread while the claim keeps it out) ----
    // Room for reads of up to `frames` (allocates).
    void setCapacity(int frames);
    int capacity() const { return capacity_; }
    void setBlockLength(int frames);
    // Up to blockLength() frames; at the end of the file it counts as closed.
    // A ring that ran dry while paced delivers silence for the missing frames
    // (see tookDry); unpaced, it waits for the disk thread.
    int readBlock(float* left, float* right);
    bool isOpen() const { return open_.load(std::memory_order_relaxed); }
    // Stops playback here; the reader is left to the producer.
    void closeConsumer() { open_.store(false, std::memory_order_relaxed); }
    int sampleRate() const { return rate_; }
    int64_t position() const { return position_; }
    bool tookDry() {
        const bool dry = dry_;
        dry_ = false;
        return dry;
    }
    // Where to fill when no disk thread could be started (null: the disk thread fills).
    void fillHereWith(std::mutex* lock) { fillHere_ = lock; }
    // An unpaced read stops waiting while `suspended(owner)` says the disk
    // thread leaves this file alone (a start or seek is on its way).
    void stopWaitingWhile(bool (*suspended)(const void*), const void* owner) {
        suspended_ = suspended;
        owner_ = owner;
    }

private:
    void restartConsumer();

    std::unique_ptr<tables::SoundFileReader> reader_ = std::make_unique<tables::SoundFileReader>();
    SpscRing<float> ring_{2 * kRingFrames};
    std::atomic<bool> ended_{true};  // every frame of the file is in the ring
    float chunkLeft_[kChunk] = {};
    float chunkRight_[kChunk] = {};
    float interleaved_[2 * kChunk] = {};

    std::atomic<bool> open_{false};  // read by a seek before it is passed on
    int rate_ = 0;
    int64_t position_ = 0;
    int block_ = 512;
    int capacity_ = 512;
    bool dry_ = false;
    float popped_[2 * kChunk] = {};
    std::mutex* fillHere_ = nullptr;
    bool (*suspended_)(const void*) = nullptr;
    const void* owner_ = nullptr;
};

}  // namespace files
