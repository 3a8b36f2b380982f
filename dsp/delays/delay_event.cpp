#include "dsp/delays/delay_event.h"

#include <cmath>

#include "platform/clock.h"

namespace delays {

namespace {
// Longer delays would not survive the wrap-safe comparison of clock readings.
constexpr double kLongestDelayMs = 1 << 30;
}  // namespace

DelayEvent::DelayEvent(Clock clock) : clock_(clock ? clock : &platform::msClock) {
    kins = 2;
    kouts = 1;
}

bool DelayEvent::kin(float value, int index) {
    if (index == 0) {
        const Entry entry{value, clock_() + uint32_t(delayMs_)};
        const int next = (write_ + 1) % kQueueSize;
        if (next != read_) {
            queue_[write_] = entry;
            write_ = next;
        } else {
            // Full: the newest pending value gives way to this one, so the
            // latest value is never the one that is lost.
            queue_[(write_ + kQueueSize - 1) % kQueueSize] = entry;
        }
    } else if (index == 1) {
        const double ms = std::trunc(double(value));
        delayMs_ = ms > kLongestDelayMs ? int32_t(kLongestDelayMs)
                 : ms < -kLongestDelayMs ? int32_t(-kLongestDelayMs)
                 : ms == ms ? int32_t(ms) : 0;
    }
    return false;
}

bool DelayEvent::kout(float* value, int index) {
    if (index != 0 || read_ == write_) return false;
    const Entry& oldest = queue_[read_];
    if (int32_t(clock_() - oldest.due) <= 0) return false;
    *value = oldest.value;
    read_ = (read_ + 1) % kQueueSize;
    return true;
}

}  // namespace delays
