// Plays a read-ahead's output at a variable speed: linear
// interpolation through two 512-frame buffers, or, at exactly the file's own
// rate, straight pass-through of whole blocks.
#pragma once

#include "io/files/read_ahead.h"

namespace files {

class SpeedStage {
public:
    static constexpr int kBuffer = 512;

    explicit SpeedStage(ReadAhead* source) : source_(source) {}

    // The file played from now on (a chained file takes over at once).
    void play(ReadAhead* source) { source_ = source; }
    ReadAhead& source() { return *source_; }
    const ReadAhead& source() const { return *source_; }

    // Preparation: room for blocks of `frames` (allocates).
    void setBlockSize(int frames);
    void setEngineRate(int rate) { engineRate_ = rate > 0 ? rate : 44100; }

    // 0 .. 200 percent, else throws the speed text.
    void setSpeedPercent(float percent);
    float speed() const { return speed_; }

    // After a file was opened: silence before it, position 511.
    void restart();
    // After a seek: the buffered frames are dropped.
    void dropBuffered();

    // Fills both outputs with `frames` samples; returns the frames produced.
    // Never allocates or throws.
    int process(float* left, float* right, int frames);
    int produced() const { return produced_; }

private:
    ReadAhead* source_;
    float speed_ = 1.0f;
    int engineRate_ = 44100;
    float left_[kBuffer] = {};
    float right_[kBuffer] = {};
    float position_ = 511.0f;
    float lastLeft_ = 0.0f;
    float lastRight_ = 0.0f;
    int delivered_ = 0;
    int produced_ = 0;
};

}  // namespace files
