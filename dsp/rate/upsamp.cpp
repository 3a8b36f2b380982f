/*
 * Turns control values into audio that glides from the current value to each new target. Control 1
 * decides how: a time in seconds gives the length, while a connected shape table gives the length
 * by its size and scales the output. startGlide fixes the step and the number of steps, process
 * takes one step per sample through advance, and the target is set exactly at the end of the block
 * in which the steps run out.
 */
#include "dsp/rate/upsamp.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "objects/core/qel_error.h"
#include "objects/core/refusal.h"
#include "objects/core/table_record.h"
#include "objects/core/table_registry.h"

namespace rate {

Upsamp::Upsamp() {
    aouts = 1;
    kins = 2;
}

bool Upsamp::kin(float value, int index) {
    if (index == 0) startGlide(value);
    if (index != 1) return false;
    // A table handle arrives as an ordinary float, so it has to be looked up before the value can
    // be read as seconds.
    if (TableRegistry::lookup(value)) {
        // Only registered tables come this way, so the first text is never raised.
        if (!shape_.accept(value, "upsamp:: 2nd input: this signal is not a table. Please remove this input-wire.",
                           "upsamp:: 1st input: WARNING: you have connected 2 or more tables to here. "
                           "The last table is used; after a disconnect, none is used."))
            return false;
    } else if (value == 0.0f) {
        // With a table connected, the first zero only removes it and the earlier glide time
        // applies again. A second zero sets the time to 0.
        if (shape_.connected()) shape_.clear();
        else setGlideTime(0.0f);
    } else {
        if (value > 60.0f)
            return refusal::refuse("upsamp:: 2nd input: performance warning: the input size is in seconds, not samples.");
        shape_.clear();
        setGlideTime(value);
    }
    return false;
}

void Upsamp::setGlideTime(float seconds) {
    glideTime_ = seconds;
    // A float product, so that 0.01 s at 44100 Hz is 441 samples (in double it is 440.99999).
    const float length = std::trunc(seconds * sampleRate_);
    glideLength_ = length > 0.0f ? int64_t(length) : 0;  // negative or NaN: values jump
}

void Upsamp::startGlide(float target) {
    target_ = target;
    gliding_ = true;
    if (TableRecord* shape = shape_.record()) {
        std::lock_guard<std::recursive_mutex> guard(shape->lock);
        const int size = shape->size();
        if (size > 0) {
            step_ = (target - current_) / float(size);
            // One step fewer than elements, so that the first sample uses element 0 and the last
            // step reaches the last element.
            remaining_ = size - 1;
            return;
        }
    } else if (glideLength_ > 0) {
        // Starts from the current value, so a new target in the middle of a glide bends it without
        // a jump.
        step_ = float((target - current_) / double(glideLength_));
        remaining_ = glideLength_;
        return;
    }
    current_ = target;  // no glide (also for an empty shape table)
    remaining_ = 0;
    gliding_ = false;
}

void Upsamp::advance() {
    if (remaining_ > 0) {
        --remaining_;
        current_ += step_;
    }
}

void Upsamp::process(float**, float** outs) {
    float* out = outs[0];
    if (!gliding_) {
        std::fill(out, out + buffersize, current_);
        return;
    }
    TableRecord* shape = shape_.record();
    if (shape) {
        std::lock_guard<std::recursive_mutex> guard(shape->lock);
        const int64_t size = shape->size();
        // The table may have been exchanged or resized since the glide began. The limit keeps the
        // index below from going negative.
        remaining_ = std::min<int64_t>(remaining_, std::max<int64_t>(size - 1, 0));
        const float* data = shape->data.data();
        for (int i = 0; i < buffersize; ++i) {
            // With size 4 and 3 steps left this reads element 0, and with none left element 3.
            out[i] = size > 0 ? data[size - remaining_ - 1] * current_ : current_;
            advance();
        }
    } else {
        for (int i = 0; i < buffersize; ++i) {
            out[i] = current_;
            advance();
        }
    }
    if (remaining_ == 0) {
        gliding_ = false;
        // Removes the rounding error of the added steps. With a shape table it also makes up the
        // missing step: a glide from 0 to 2 over 4 elements stops at 1.5.
        current_ = target_;
    }
}

void Upsamp::setsamplerate(int samplesPerSecond) {
    sampleRate_ = float(samplesPerSecond);
    if (!shape_.connected()) setGlideTime(glideTime_);
}

// A glide under way ends at its target; the value itself is a setting that stays.
void Upsamp::reset() {
    // The value goes straight to the target, so the next block is constant.
    if (gliding_) current_ = target_;
    gliding_ = false;
    remaining_ = 0;
}

}  // namespace rate
