#include <cmath>

#include "dsp/control/time_objects.h"
#include "platform/clock.h"

namespace control {

Timer::Timer(MsClock clock) : clock_(clock ? clock : platform::msClock) {
    kins = 2;
    kouts = 1;
    restartAt(clock_());
}

void Timer::restartAt(uint32_t now) {
    startMs_ = now;
    startFraction_ = 0.0;
}

bool Timer::kin(float value, int index) {
    if (index == 0) {
        if (!(period_ >= 0.0f)) restartAt(clock_());
        period_ = value;
    } else if (index == 1) {
        on_ = value > 0.5f;
        if (on_) restartAt(clock_());
    }
    return false;
}

// Periods of 10 ms and more keep a fixed grid from the start and catch up
// after a stall one tick per poll; shorter periods count from the ticking poll.
bool Timer::kout(float* value, int index) {
    if (index != 0 || !running()) return false;
    const uint32_t now = clock_();
    const double elapsed = double(platform::msSince(now, startMs_)) - startFraction_;
    const double period = period_;
    if (elapsed < period) return false;
    if (period >= 10.0 || elapsed == period) {
        const double advance = startFraction_ + period;  // at most elapsed, so below 2^32
        const double whole = std::floor(advance);
        startMs_ += uint32_t(whole);
        startFraction_ = advance - whole;
    } else {
        restartAt(now);
    }
    *value = 1.0f;
    return true;
}

}  // namespace control
