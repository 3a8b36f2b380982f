/*
 * Writes samples or control values into a ring buffer and reads them back by interpolation at up
 * to seven taps. setPorts turns the form and the tap count into port numbers, so it runs after a
 * change of either. In the audio form process works out the tap positions anew for each sample; in
 * the control form kin keeps them in tapPos_ and moves them along with the write position, and
 * kout only reads. A length of 0 means no line, and input is then handed on undelayed.
 */
#include "dsp/delays/delay_ok.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "dsp/common/interpolation.h"
#include "dsp/delays/time_conversion.h"
#include "objects/core/qel_error.h"
#include "objects/core/text.h"

namespace delays {

namespace {
const char* const kHelp[] = {
    "delayOK is a multi-tap fractional audio delayline with a variable delaytime.",
    "\n\nPress PAGE_UP/PAGE_DOWN to switch from/to sampleprecision functionality, and for more/less "
    "delaytime-inputs&outputs.\n\nDoubleclick on the object to set the maximum delaytime.\n\nNotice that the "
    "(control or audio) input for the delay time does not interpolate to a new time, but switches to that time "
    "immediately, so you have to gradually go to it manually (f.e. with upsamp or port or oscil) to prevent clicks.",
    "\n\nThe control/audio inputs are for:\n1: audio input\nothers (n): set the delay time (seconds) for output n-1",
};
}  // namespace

// The 1024 samples here must match the initial length_, because reads and writes wrap at length_,
// not at the vector's size.
DelayOK::DelayOK() : line_(1024, 0.0f) { setPorts(); }

void DelayOK::setPorts() {
    if (controlMode_) {
        ains = 0;
        aouts = 0;
        kins = 1 + taps_;
        kouts = taps_;
    } else {
        ains = 1 + taps_;
        aouts = taps_;
        kins = 0;
        kouts = 0;
    }
}

// Growing swaps in a new, cleared line. Shrinking keeps the vector, so going from 22050 samples to
// 441 and back allocates nothing.
void DelayOK::setMaximumTime(float seconds) {
    // A negative time is read as its magnitude.
    const float time = std::fabs(seconds);
    const double samples = time == time ? samplesTruncated(time, rate_) : 0.0;
    if (samples > double(line_.size())) {
        try {
            // A length over the limit takes the same path as a failed allocation: the old vector
            // stays, but length 0 makes the object pass its input through.
            if (samples > largestLength(rate_)) throw std::bad_alloc();
            std::vector<float> line(size_t(samples), 0.0f);
            line_.swap(line);
        } catch (const std::bad_alloc&) {
            length_ = 0;
            pos_ = 0;
            throw QelError("delayOK:: can't allocate enough memory for this size of delay");
        }
    } else {
        // Clears what lies past the new length, so a later, longer setting within the capacity
        // finds silence there.
        std::fill(line_.begin() + long(samples), line_.end(), 0.0f);
    }
    maximumTime_ = time == time ? time : 0.0f;
    length_ = int(samples);
    if (length_ == 0) {
        pos_ = 0;
        std::fill(std::begin(tapPos_), std::end(tapPos_), 0.0);
        return;
    }
    // Positions must fall inside the new length: with 441 samples, 900 becomes 18.
    pos_ %= length_;
    for (double& p : tapPos_) p = std::fmod(p, double(length_));
}

// Where a tap `seconds` behind `from` reads. Out-of-range times read the
// newest sample; the delay never exceeds the line, whatever the rate.
double DelayOK::readPosition(double from, float seconds) const {
    if (!(seconds > 0.0f) || seconds > maximumTime_) return from;
    // At 96000 Hz a maximum of 1024/44100 s is about 2229 samples, which a line of 1024 holds to
    // 1023.
    const double delay = std::min(double(seconds * rate_), double(length_ - 1));
    const double position = from - delay;
    return position < 0.0 ? position + length_ : position;
}

float DelayOK::read(double position) const { return dsp::interpolatedRead(line_.data(), length_, position, quality_); }

void DelayOK::process(float** ins, float** outs) {
    if (controlMode_) return;
    const float* in = ins[0];
    const int n = buffersize;
    if (length_ == 0) {
        for (int i = 0; i < n; ++i) {
            const float x = in[i];
            for (int j = 0; j < taps_; ++j) outs[j][i] = x;
        }
        return;
    }
    float* line = line_.data();
    int pos = pos_;
    for (int i = 0; i < n; ++i) {
        // Stored before the taps read, so a time of 0 gives the current input.
        line[pos] = in[i];
        // outs[j] may be ins[j]: that time input was read for the tap before.
        for (int j = 0; j < taps_; ++j) outs[j][i] = read(readPosition(pos, ins[j + 1][i]));
        if (++pos == length_) pos = 0;
    }
    pos_ = pos;
}

bool DelayOK::kin(float value, int index) {
    if (!controlMode_) return false;
    if (index == 0) {
        if (length_ == 0) {
            latest_ = value;
            return true;
        }
        // Steps first and writes after, so pos_ rests on the newest value. The taps step too,
        // which keeps their distance from it.
        if (++pos_ == length_) pos_ = 0;
        for (int t = 1; t <= taps_; ++t)
            if (++tapPos_[t] >= length_) tapPos_[t] -= length_;
        line_[size_t(pos_)] = value;
        return true;
    }
    if (index >= 1 && index <= taps_ && length_ > 0) tapPos_[index] = readPosition(pos_, value);
    return false;
}

bool DelayOK::kout(float* value, int index) {
    if (!controlMode_ || index < 0 || index >= taps_) return false;
    *value = length_ == 0 ? latest_ : read(tapPos_[index + 1]);
    return true;
}

void DelayOK::setsamplerate(int samplesPerSecond) {
    rate_ = float(samplesPerSecond);
    if (length_ > 0) tapPos_[1] = readPosition(pos_, maximumTime_);
}

void DelayOK::reset() { std::fill(line_.begin(), line_.end(), 0.0f); }

bool DelayOK::conversate(char* text) {
    const bool up = std::strcmp(text, "_UP") == 0;
    if (up || std::strcmp(text, "_DWN") == 0) {
        // Down adds taps in the audio form, up in the control form; going
        // past one tap crosses to the other form.
        const bool adds = up == controlMode_;
        if (adds) {
            taps_ = std::min(taps_ + 1, kMostTaps);
        } else if (taps_ > 1) {
            --taps_;
        } else {
            controlMode_ = !controlMode_;
        }
        setPorts();
        return false;
    }
    setMaximumTime(text::readFloat(text));
    return false;
}

void DelayOK::help(char* text) { text::reply(text, "%s%s%s", kHelp[0], kHelp[1], kHelp[2]); }

void DelayOK::inf(char* text, int kind, int index) {
    const bool input = kind == 0 || kind == 2;
    // Kinds 0 and 1 are audio ports, 2 and 3 control ports; a kind that the present form lacks
    // gets no text.
    const bool inForm = (kind == 0 || kind == 1) != controlMode_;
    if (!inForm || index < 0 || index >= (input ? 1 + taps_ : taps_)) return;
    if (!input) text::reply(text, "output for delaytime given at input %i", index + 2);
    else if (index == 0) text::reply(text, "audio input");
    else text::reply(text, "delaytime (sec) for output %i", index);
}

}  // namespace delays
