// The audio schedule: the steps of one block in execution order and the pool
// of buffers they read and write. Built on the audio thread after each graph
// change and replayed every block until the next one.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/patch_entry.h"

struct SignalBuffer {
    std::vector<float> samples;
    int users = 0;
};

// Buffer 0 is permanent and silent: unconnected inputs read it. All buffers
// have one length, never below 512 samples, so smaller blocks need no
// reallocation.
class BufferPool {
public:
    BufferPool() { setLength(512); }

    void setLength(int samples);  // reallocates every buffer
    int length() const { return length_; }
    int size() const { return int(buffers_.size()); }

    // Grows the pool to `count` buffers ahead of a build, so the audio thread
    // normally finds every buffer it hands out already allocated.
    void reserve(int count);

    // The lowest-numbered buffer above 0 with no users (user count set to 1).
    uint16_t takeFree();
    // Buffers the last build handed out, the silent one included.
    int used() const { return highestUsed_ + 1; }
    void resetUsers();

    float* data(uint16_t index) { return buffers_[index].samples.data(); }
    int& users(uint16_t index) { return buffers_[index].users; }

private:
    std::vector<SignalBuffer> buffers_;
    int length_ = 0;
    int highestUsed_ = 0;
};

struct ProcessStep {
    float* ins[kMaxCount] = {};
    float* outs[kMaxCount] = {};
    int32_t id = -1;
    PatchObject* object = nullptr;
};

struct Schedule {
    std::vector<ProcessStep> steps;
    std::vector<PatchEntry*> ready;
    BufferPool pool;
    int mixingSteps = 0;
};
