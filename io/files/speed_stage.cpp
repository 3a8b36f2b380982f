/*
 * Steps a fractional read position through a 512-frame buffer at a rate made of file rate, speed
 * and engine rate. At 511 or beyond, `process` keeps the buffer's last sample, reads the next
 * block and moves back 512, so positions from -1 to 0 blend across the border. `restart` and
 * `dropBuffered` set 511, which also allows whole blocks to pass straight through.
 */
#include "io/files/speed_stage.h"

#include <algorithm>
#include <cmath>

#include "objects/core/qel_error.h"

namespace files {

void SpeedStage::setBlockSize(int frames) {
    source_->setCapacity(std::max(kBuffer, frames));
    source_->setBlockLength(kBuffer);
}

void SpeedStage::setSpeedPercent(float percent) {
    // Written as a negated range so that NaN is refused too.
    if (!(percent >= 0.0f && percent <= 200.0f))
        throw QelError("audioFromDisk:: the speed must be between 0.0 and 200.0 - use a table to do these kind of things");
    speed_ = percent * 0.01f;
}

void SpeedStage::restart() {
    // The next refill takes these as the samples before the file.
    left_[kBuffer - 1] = right_[kBuffer - 1] = 0.0f;
    lastLeft_ = lastRight_ = 0.0f;
    dropBuffered();
}

void SpeedStage::dropBuffered() {
    position_ = 511.0f;
    delivered_ = 0;
}

int SpeedStage::process(float* left, float* right, int frames) {
    produced_ = 0;
    // There is no return here: frames still buffered from a closed source are played out below.
    if (!source_->isOpen()) {
        std::fill(left, left + frames, 0.0f);
        std::fill(right, right + frames, 0.0f);
    }
    const float step = static_cast<float>(static_cast<double>(source_->sampleRate()) * speed_ / engineRate_);
    if (position_ == 511.0f && step == 1.0f && frames <= source_->capacity()) {
        source_->setBlockLength(frames);
        produced_ = source_->readBlock(left, right);
        return produced_;
    }
    source_->setBlockLength(kBuffer);
    for (int i = 0; i < frames; ++i) {
        while (position_ >= 511.0f) {
            lastLeft_ = left_[kBuffer - 1];
            lastRight_ = right_[kBuffer - 1];
            delivered_ = source_->readBlock(left_, right_);
            position_ -= 512.0f;
            if (delivered_ == 0) break;
        }
        // Example: 511.25 becomes -0.75 after a refill, so k is -1, f is 0.25 and the output is
        // 0.75 × the kept sample + 0.25 × the first new one.
        const int k = static_cast<int>(std::floor(position_));
        // Staying below 511 keeps k + 1 inside the buffer.
        if (delivered_ == 0 || k >= delivered_ || position_ >= 511.0f) {
            std::fill(left + i, left + frames, 0.0f);
            std::fill(right + i, right + frames, 0.0f);
            break;
        }
        const float f = position_ - static_cast<float>(k);
        const float l0 = k < 0 ? lastLeft_ : left_[k];
        const float r0 = k < 0 ? lastRight_ : right_[k];
        if (f == 0.0f) {
            left[i] = l0;
            right[i] = r0;
        } else {
            left[i] = (1.0f - f) * l0 + f * left_[k + 1];
            right[i] = (1.0f - f) * r0 + f * right_[k + 1];
        }
        ++produced_;
        position_ += step;
    }
    return produced_;
}

}  // namespace files
