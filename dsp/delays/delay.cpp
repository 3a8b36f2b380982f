/*
 * Delays a signal by a settable time (Delay) or by a single sample or value (Delay1), in an audio
 * or a control form that conversate switches. Delay keeps a ring of length_ samples in memory
 * reserved at construction and on a rate change. A time arriving at kin becomes a sample count and
 * goes through resize, which keeps length, position and cleared regions consistent. The audio path
 * reads and replaces a slot in one step, while in control form kin writes a slot and kout moves on
 * and reads the next.
 */
#include "dsp/delays/delay.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "dsp/delays/time_conversion.h"
#include "objects/core/qel_error.h"
#include "objects/core/refusal.h"

namespace delays {

namespace {
constexpr float kLongestDelay = 64.0f;  // seconds: larger values were meant as samples
}

Delay::Delay() {
    ains = 1;
    aouts = 1;
    kins = 1;
    reserveLongest();
}

void Delay::reserveLongest() {
    const int64_t longest =
        std::min(int64_t(samplesTruncated(kLongestDelay, rate_)), int64_t(largestLength(rate_)));
    // Refused (a strict commit limit): lines are reserved as they grow instead.
    if (memory_.ensure(longest, capacity_)) line_ = memory_.data();
}

// Keeps pos_ below length_, or at 0 when the length is 0, and keeps the line zero beyond the
// current length.
void Delay::resize(int64_t length) {
    if (length > capacity_) {
        // Beyond the capacity the line starts cleared, as a new line would.
        if (length > int64_t(largestLength(rate_)) || !memory_.ensure(length, capacity_)) {
            // Set before the throw, so the object stays usable and passes its input through.
            length_ = 0;
            pos_ = 0;
            throw QelError("delay: not enough memory available for this size of delay (seconds!).");
        }
        line_ = memory_.data();
        std::fill(line_, line_ + capacity_, 0.0f);
        capacity_ = int(length);
        if (pos_ >= length) pos_ = 0;
    } else {
        // Stale samples beyond the new length are cleared so that they can't sound again. Going
        // from 100 to 40 clears 40 to 99, and a later growth to 80 reads silence there.
        std::fill(line_ + length, line_ + capacity_, 0.0f);
        // Position 70 in a line cut to 40 becomes 30; the test avoids a division by zero for an
        // empty line.
        pos_ = length > 0 ? int(pos_ % length) : 0;
    }
    length_ = int(length);
}

bool Delay::kin(float value, int index) {
    if (index == 0) {
        if (value < 0.0f) return refusal::refuse("delay:: 1st controlinput: can't have a negative delaytime.");
        // Written as a negation so that NaN, which passes the check above, is refused too.
        if (!(value <= kLongestDelay))
            return refusal::refuse(
                "delay:: 1st controlinput: preventing losing performance power: the given value is too big, the size "
                "is in seconds, not in samples.");
        resize(int64_t(samplesTruncated(value, rate_)));
        return false;
    }
    if (index == 1 && controlMode_) {
        // With length 0 there is no slot to write, so the value waits in passValue_ for kout.
        if (length_ == 0) passValue_ = value;
        else line_[pos_] = value;
        return true;
    }
    return false;
}

bool Delay::kout(float* value, int index) {
    if (!controlMode_ || index != 0) return false;
    if (length_ == 0) {
        *value = passValue_;
        return true;
    }
    if (++pos_ == length_) pos_ = 0;
    *value = line_[pos_];
    return true;
}

void Delay::process(float** ins, float** outs) {
    if (controlMode_) return;
    const float* in = ins[0];
    float* out = outs[0];
    const int n = buffersize;
    if (length_ == 0) {
        if (out != in) std::copy(in, in + n, out);
        return;
    }
    float* line = line_;
    int pos = pos_;
    for (int i = 0; i < n;) {
        // Each run stops at the end of the block or of the line, so the inner loop needs no wrap
        // test. With 64 samples, length 100 and position 90 the runs are 10 and 54.
        const int run = std::min(n - i, length_ - pos);
        for (int j = 0; j < run; ++j) {
            // Read before the output is written, because both may be the same buffer.
            const float x = in[i + j];
            out[i + j] = line[pos + j];
            line[pos + j] = x;
        }
        i += run;
        pos += run;
        if (pos == length_) pos = 0;
    }
    pos_ = pos;
}

void Delay::setsamplerate(int samplesPerSecond) {
    // Computed before rate_ changes, to keep the same time: 22050 samples at 44100 become 24000 at
    // 48000.
    const int64_t length = rescaledTruncated(length_, int64_t(rate_), samplesPerSecond);
    rate_ = float(samplesPerSecond);
    reserveLongest();
    try {
        resize(length);
    } catch (const QelError&) {
        // The length is 0 now: the input passes through.
    }
}

// Clears the samples but keeps the delay time and position.
void Delay::reset() { std::fill(line_, line_ + capacity_, 0.0f); }

bool Delay::conversate(char* text) {
    if (std::strcmp(text, "_UP") == 0 && !controlMode_) {
        controlMode_ = true;
        ains = 0;
        aouts = 0;
        kins = 2;
        kouts = 1;
    } else if (std::strcmp(text, "_DWN") == 0 && controlMode_) {
        controlMode_ = false;
        ains = 1;
        aouts = 1;
        kins = 1;
        kouts = 0;
    }
    return false;
}

Delay1::Delay1() {
    ains = 1;
    aouts = 1;
}

bool Delay1::kin(float value, int index) {
    if (!controlMode_ || index != 0) return false;
    latest_ = value;
    return true;
}

bool Delay1::kout(float* value, int index) {
    if (!controlMode_ || index != 0) return false;
    *value = previous_;
    previous_ = latest_;
    return true;
}

void Delay1::process(float** ins, float** outs) {
    if (controlMode_) return;
    const float* in = ins[0];
    float* out = outs[0];
    const int n = buffersize;
    // An empty block has no last sample, and n - 1 would turn into a huge size in the move below.
    if (n <= 0) return;
    // Saved first, since an in-place shift overwrites it. A block a, b, c, d leaves as the
    // previous last sample, a, b, c, and d waits for the next block.
    const float last = in[n - 1];
    std::memmove(out + 1, in, size_t(n - 1) * sizeof(float));
    out[0] = lastSample_;
    lastSample_ = last;
}

void Delay1::reset() { lastSample_ = latest_ = previous_ = 0.0f; }

bool Delay1::conversate(char* text) {
    if (std::strcmp(text, "_UP") == 0 && !controlMode_) {
        controlMode_ = true;
        ains = 0;
        aouts = 0;
        kins = 1;
        kouts = 1;
    } else if (std::strcmp(text, "_DWN") == 0 && controlMode_) {
        controlMode_ = false;
        ains = 1;
        aouts = 1;
        kins = 0;
        kouts = 0;
    }
    return false;
}

}  // namespace delays
