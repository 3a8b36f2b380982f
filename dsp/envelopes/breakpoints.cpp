/*
 * Turns a command text into a checked breakpoint list and walks through its segments. setList()
 * stores the list, start() copies one segment's points and duration into the playing state, and
 * next() in the header calls moveOn() when that duration is used up. Because the playing segment
 * is a copy, replacing the list affects only what moveOn() fetches afterwards, by index.
 */
#include "dsp/envelopes/breakpoints.h"

#include <cmath>
#include <cstdlib>

#include "objects/core/qel_error.h"
#include "objects/core/refusal.h"

namespace envelopes {
namespace {

bool isSeparator(char c) { return c == ' ' || c == ',' || c == '\t' || c == '\n' || c == '\r'; }

// Each token read as a decimal number; one that is not a (finite) number counts as 0.
std::vector<float> numbersOf(const char* text) {
    std::vector<float> numbers;
    const char* at = text;
    while (*at) {
        while (*at && isSeparator(*at)) ++at;
        if (!*at) break;
        const float value = std::strtof(at, nullptr);
        numbers.push_back(std::isfinite(value) ? value : 0.0f);
        while (*at && !isSeparator(*at)) ++at;
    }
    return numbers;
}

}  // namespace

void Breakpoints::setList(const char* text) {
    std::vector<float> list = numbersOf(text ? text : "");
    // No numbers at all count as even, so the "too few" text is left for a single number.
    if (list.size() % 2 == 0) throw QelError(texts_.evenCount);
    if (list.size() < 3) throw QelError(texts_.tooFew);
    for (size_t i = 0; i < list.size(); ++i) {
        if (i % 2 == 1) {
            if (list[i] < 0.0f) throw QelError(texts_.negativeDuration);
        } else if (exponential_) {
            if (list[i] == 0.0f) throw QelError(texts_.zeroPoint);
            if ((list[i] < 0.0f) != (list[0] < 0.0f)) throw QelError(texts_.signsDiffer);
        }
    }
    // Swapped in only after every check has passed, so a throw leaves the old list whole.
    list_.swap(list);
}

bool Breakpoints::start(float point) {
    // Written as a negated comparison so that NaN is ignored too.
    if (list_.empty() || !(point >= 1.0f)) return true;
    const size_t segments = list_.size() / 2;
    if (point >= float(segments) + 1.0f) return refusal::refuse(texts_.noSuchStart);
    // Point 2 gives index 2, so p1, d2 and p2 are taken and the walk goes on at index 5.
    const size_t i = 2 * size_t(point) - 2;
    start_ = list_[i];
    duration_ = list_[i + 1];
    end_ = list_[i + 2];
    nextIndex_ = i + 3;
    finished_ = false;
    elapsed_ = -timeStep_;  // the first value is the start value
    setShape();
    return true;
}

// Goes on to the next segment of some duration; false when there is none.
bool Breakpoints::moveOn() {
    // A segment without duration is passed over, but its end still becomes the next start, which
    // makes the jump.
    do {
        if (nextIndex_ + 1 >= list_.size()) {
            finished_ = true;
            return false;
        }
        start_ = end_;
        duration_ = list_[nextIndex_];
        end_ = list_[nextIndex_ + 1];
        nextIndex_ += 2;
        elapsed_ = 0.0;
        setShape();
    } while (!(duration_ > 0.0));
    return true;
}

void Breakpoints::setShape() {
    difference_ = end_ - start_;
    // Only the exponential shape reads the ratio, and setList() admits no zero points there.
    ratio_ = end_ / start_;
}

}  // namespace envelopes
