// The breakpoint list and segment walk of `kline`, `aline`, `kexpon` and
// `aexpon`: points p0, d1, p1, ... dK, pK, K segments between them, each
// running from p(k-1) to pk in dk seconds, linearly or exponentially.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace envelopes {

// The refusal texts of one envelope type.
struct BreakpointTexts {
    const char* evenCount;
    const char* tooFew;
    const char* negativeDuration;
    const char* noSuchStart;
    const char* zeroPoint;     // exponential shapes only
    const char* signsDiffer;   // exponential shapes only
};

class Breakpoints {
public:
    Breakpoints(const BreakpointTexts& texts, bool exponential) : texts_(texts), exponential_(exponential) {}

    // A new list from a command text (numbers separated by blanks, commas or
    // both). Throws the type's text and keeps the old list on a fault; the
    // segment now playing goes on either way.
    void setList(const char* text);

    // Starts segment trunc(point) (1-based). Below 1 or without a list: nothing.
    bool start(float point);  // false when refused

    void setTimeStep(double seconds) { timeStep_ = seconds; }

    bool finished() const { return finished_; }

    // The next value; 0 once the last segment is over.
    float next() {
        if (finished_) return 0.0f;
        if (elapsed_ >= duration_ && !moveOn()) return 0.0f;
        elapsed_ += timeStep_;
        // A segment of no duration is a jump: it shows its end value.
        if (!(duration_ > 0.0)) return float(end_);
        return float(exponential_ ? start_ * std::pow(ratio_, elapsed_ / duration_)
                                  : elapsed_ * difference_ / duration_ + start_);
    }

    // After a value: the number of the segment this value ends, or 0. It is
    // the last value when the next call moves on, so each end is told once.
    int endingSegment() const {
        if (finished_ || !(elapsed_ >= duration_)) return 0;
        return int(nextIndex_ / 2);
    }

private:
    bool moveOn();
    void setShape();

    const BreakpointTexts& texts_;
    const bool exponential_;
    std::vector<float> list_;
    double start_ = 0.0;
    double end_ = 0.0;
    double duration_ = 0.0;
    // Seconds into the segment, in double so long segments keep their length.
    double elapsed_ = 0.0;
    double difference_ = 0.0;
    double ratio_ = 1.0;
    size_t nextIndex_ = 0;
    bool finished_ = true;
    double timeStep_ = 1.0 / 44100.0;
};

}  // namespace envelopes
