/*
 * Keeps a ring of samples whose position 0 is origin_, and does one small operation per control
 * input: resize, read, write, add or shift. Inputs 2 and 4 only choose a place, which inputs 3 and
 * 5 then use. Reads and shifts leave their result in value_ and name the output in ready_, from
 * which kout hands it out once. While length_ is 0 every input but the size is ignored.
 */
#include "dsp/delays/frac_delay.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "dsp/common/interpolation.h"
#include "dsp/delays/time_conversion.h"
#include "objects/core/qel_error.h"
#include "objects/core/refusal.h"

namespace delays {

namespace {
const char* const kBadSize = "fracdelay:: 1st input:: can't have a negative or zero delay size.";
const char* const kNoMemory = "fracdelay:: 1st input:: not enough memory available for this size (in seconds!).";

// |position| reduced into 0 .. length; NaN and infinities land on 0.
double wrapped(double position, int length) {
    // fmod of an infinity is NaN, and NaN is unequal to itself. The length must not be 0, which
    // kin sees to before it asks for a position.
    const double r = std::fmod(std::fabs(position), double(length));
    return r == r ? r : 0.0;
}
}  // namespace

FracDelay::FracDelay() {
    kins = 7;
    kouts = 2;
    reserveLongest();
}

void FracDelay::reserveLongest() {
    // Refused (a strict commit limit): lines are reserved as they are made instead.
    if (memory_.ensure(int64_t(largestLength(rate_)), length_)) line_ = memory_.data();
}

void FracDelay::makeLine(double length) {
    // Thrown before anything is touched, so the old line stays in use. The failure further down
    // gives the line up.
    if (length < 1.0) throw QelError(kBadSize);  // under half a sample
    // Every new line starts cleared; beyond the old length the memory is still zero.
    if (line_) std::fill(line_, line_ + length_, 0.0f);
    if (length > largestLength(rate_) || !memory_.ensure(int64_t(length), 0)) {
        length_ = 0;
        throw QelError(kNoMemory);
    }
    line_ = memory_.data();
    length_ = int(length);
    origin_ = 0;
    setPos_ %= length_;
    addPos_ %= length_;
}

int FracDelay::nearestPosition(float seconds) const {
    return int(wrapped(double(samplesRounded(seconds, rate_)) + origin_, length_));
}

bool FracDelay::kin(float value, int index) {
    if (index == 0) {
        // Written as a negation so that NaN is refused too.
        if (!(value > 0.0f)) return refusal::refuse(kBadSize);
        makeLine(samplesRounded(value, rate_));
        return false;
    }
    if (length_ == 0) return false;
    switch (index) {
        case 1: {
            const double position = wrapped(double(value * rate_) + origin_, length_);
            value_ = dsp::interpolatedRead(line_, length_, position, quality_);
            ready_ = 0;
            return true;
        }
        case 2: setPos_ = nearestPosition(value); return false;
        case 3: line_[setPos_] = value; return false;
        case 4: addPos_ = nearestPosition(value); return false;
        case 5: line_[addPos_] += value; return false;
        case 6: {
            // The origin steps back onto the farthest sample, which is handed out and cleared to
            // become the new position 0. The write and add places step along and so keep their
            // distance from the origin.
            const auto back = [this](int& p) { p = p == 0 ? length_ - 1 : p - 1; };
            back(origin_);
            back(setPos_);
            back(addPos_);
            value_ = line_[origin_];
            line_[origin_] = 0.0f;
            ready_ = 1;
            return true;
        }
        default: return false;
    }
}

bool FracDelay::kout(float* value, int index) {
    if (index != ready_) return false;
    *value = value_;
    ready_ = -1;
    return true;
}

void FracDelay::setsamplerate(int samplesPerSecond) {
    // Needs the old rate, so it comes before rate_ changes: 22050 samples at 44100 Hz become 24000
    // at 48000 Hz.
    const int64_t length = rescaledRounded(length_, int64_t(rate_), samplesPerSecond);
    rate_ = float(samplesPerSecond);
    reserveLongest();
    if (length_ == 0) return;
    try {
        // At least 1, because makeLine refuses anything shorter.
        makeLine(double(std::max<int64_t>(length, 1)));
    } catch (const QelError&) {
        // No line now; the next size makes one.
    }
}

void FracDelay::reset() {
    if (line_) std::fill(line_, line_ + length_, 0.0f);
}

}  // namespace delays
