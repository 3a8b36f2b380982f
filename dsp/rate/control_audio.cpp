/*
 * Moves values between control rate and audio rate. ControlAudio gathers values in kin and plays
 * them in the next process, which restarts the count either way. SampHold keeps its gate and held
 * value across mode switches, so both modes work on the same state.
 */
#include "dsp/rate/control_audio.h"

#include <algorithm>
#include <cstring>

namespace rate {

ControlAudio::ControlAudio() : collected_(size_t(buffersize)) {
    aouts = 1;
    kins = 1;
}

bool ControlAudio::kin(float value, int) {
    // Values beyond one block are dropped, which also keeps the write inside the vector.
    if (count_ < buffersize) collected_[count_++] = value;
    return false;
}

void ControlAudio::process(float**, float** outs) {
    float* out = outs[0];
    if (count_ == buffersize) std::copy(collected_.begin(), collected_.begin() + buffersize, out);
    else std::fill(out, out + buffersize, 0.0f);
    count_ = 0;
}

void ControlAudio::setbuffersize(int samples) {
    buffersize = samples;
    // The storage must be as long as the block, because kin checks only against buffersize.
    collected_.assign(size_t(samples > 0 ? samples : 0), 0.0f);
    count_ = 0;
}

SampHold::SampHold() {
    ains = 1;
    aouts = 1;
    kins = 1;
}

bool SampHold::kin(float value, int index) {
    if (index == 0) {
        gate_ = value;
        return false;
    }
    if (index == 1 && !audioMode_) {
        // A closed gate keeps the old value, yet the input still returns true.
        if (gate_ != 0.0f) held_ = value;
        return true;
    }
    return false;
}

bool SampHold::kout(float* value, int) {
    *value = held_;
    return true;
}

void SampHold::process(float** ins, float** outs) {
    const float* in = ins[0];
    float* out = outs[0];
    if (gate_ != 0.0f) {
        if (buffersize > 0) held_ = in[buffersize - 1];
        // In-place calls skip the copy, since memcpy must not get overlapping buffers.
        if (out != in) std::memcpy(out, in, sizeof(float) * buffersize);
    } else {
        std::fill(out, out + buffersize, held_);
    }
}

bool SampHold::conversate(char* text) {
    if (!text) return false;
    if (std::strcmp(text, "_UP") == 0 && audioMode_) {
        audioMode_ = false;
        ains = aouts = 0;
        kins = 2;
        kouts = 1;
    } else if (std::strcmp(text, "_DWN") == 0 && !audioMode_) {
        audioMode_ = true;
        ains = aouts = 1;
        kins = 1;
        kouts = 0;
    }
    return false;
}

}  // namespace rate
