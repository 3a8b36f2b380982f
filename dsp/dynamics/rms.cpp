/*
 * Keeps the latest input samples in a ring and, once per block, sends their RMS level to the
 * engine if there is one. The window follows the block size until kin sets a length in seconds. A
 * length_ of 0 marks a window that could not be allocated, and process then reports 0.
 */
#include "dsp/dynamics/rms.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "dsp/dynamics/window.h"
#include "objects/core/engine_services.h"
#include "objects/core/qel_error.h"
#include "objects/core/refusal.h"

namespace dynamics {

Rms::Rms(EngineServices* engine, int id) : engine_(engine), id_(id), ring_(512, 0.0f) {
    ains = 1;
    kins = 1;
    kouts = 1;
    reserveRing(ring_, kLongestWindow, float(rate_));
}

void Rms::makeWindow(int64_t length) {
    try {
        refillRing(ring_, length, 0.0f);
        length_ = int(length);
    } catch (const std::bad_alloc&) {
        // Swapping with an empty vector releases the memory as well, which clear would not do.
        std::vector<float>().swap(ring_);
        length_ = 0;
        throw QelError("rms:: 1st controlinput: the buffer length (in seconds!) is too big, not enough memory available.");
    }
    pos_ = 0;
}

bool Rms::kin(float value, int index) {
    if (index != 0) return false;
    if (!(value > 0.0f)) return refusal::refuse("rms:: 1st controlinput: the length must be greater than zero.");
    if (value > kLongestWindow)
        return refusal::refuse(
            "rms:: 1st controlinput: preventing losing performance power: the given value is too big, the size is in "
            "seconds, not in samples.");
    followsBlock_ = false;
    makeWindow(windowSamples(value, float(rate_)));
    return false;
}

void Rms::process(float** ins, float** /*outs*/) {
    const float* in = ins[0];
    // Also keeps rootMeanSquare from dividing by zero.
    if (length_ == 0) {
        level_ = 0.0f;
    } else {
        if (length_ == buffersize) {
            // The block replaces the whole window, so pos_ plays no part.
            std::copy(in, in + buffersize, ring_.begin());
        } else {
            for (int i = 0; i < buffersize; ++i) {
                ring_[size_t(pos_)] = in[i];
                // A block longer than the window overwrites its own start, leaving the last
                // length_ samples.
                if (++pos_ == length_) pos_ = 0;
            }
        }
        level_ = rootMeanSquare(ring_.data(), length_);
    }
    if (engine_) engine_->sendNow(level_, id_, 0);
}

void Rms::setbuffersize(int samples) {
    buffersize = samples;
    if (!followsBlock_) return;
    try {
        makeWindow(std::max(samples, 1));
    } catch (const QelError&) {
        // The window is empty now; the level reads 0.
    }
}

void Rms::setsamplerate(int samplesPerSecond) {
    // Uses the old rate, so it precedes the assignment: 256 samples become 278 at 48000. The
    // minimum of 1 also gives an empty window another try.
    const int64_t length = std::max<int64_t>(1, rescaled(length_, rate_, samplesPerSecond));
    rate_ = samplesPerSecond;
    reserveRing(ring_, kLongestWindow, float(rate_));
    try {
        makeWindow(length);
    } catch (const QelError&) {
    }
}

void Rms::reset() { std::fill(ring_.begin(), ring_.end(), 0.0f); }

}  // namespace dynamics
