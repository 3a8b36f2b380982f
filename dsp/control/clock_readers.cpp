/*
 * Two objects turn clocks into control values, each taking its clock as a function, with a default
 * when that is null. `itime` reads the clock again whenever its output is asked, while `localtime`
 * hands out the fields captured by its last input.
 */
#include "dsp/control/time_objects.h"
#include "platform/clock.h"

namespace control {

// ---- itime ----

ITime::ITime(MsClock clock) : clock_(clock ? clock : platform::msClock), start_(clock_()) {
    kins = 2;
    kouts = 1;
}

bool ITime::kin(float, int index) {
    // Input 0 restarts the count without firing; input 1 fires, so the elapsed seconds go out.
    if (index == 0) start_ = clock_();
    return index == 1;
}

bool ITime::kout(float* value, int index) {
    if (index != 0) return false;
    *value = float(double(platform::msSince(clock_(), start_)) * 0.001);
    return true;
}

// ---- localtime ----

namespace {
std::time_t systemTime() { return std::time(nullptr); }
}  // namespace

LocalTime::LocalTime(CalendarClock clock) : clock_(clock ? clock : systemTime) {
    kins = 1;
    kouts = 6;
}

bool LocalTime::kin(float, int index) {
    if (index != 0) return false;
    const std::time_t now = clock_();
    valid_ = localtime_r(&now, &fields_) != nullptr;
    return valid_;
}

bool LocalTime::kout(float* value, int index) {
    if (!valid_) return false;
    switch (index) {
        case 0: *value = float(fields_.tm_sec); return true;
        case 1: *value = float(fields_.tm_min); return true;
        case 2: *value = float(fields_.tm_hour); return true;
        case 3: *value = float(fields_.tm_mday); return true;
        // The month counts from 0 and the year from 1900, so December 2024 gives 11 and 124.
        case 4: *value = float(fields_.tm_mon); return true;
        case 5: *value = float(fields_.tm_year); return true;
        default: return false;
    }
}

}  // namespace control
