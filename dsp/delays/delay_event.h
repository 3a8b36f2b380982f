// `delayEvent`: control values sent again after a delay in milliseconds.
// A queue of 64 entries holds at most 63 pending values; the control thread
// polls the output every cycle and at most one due value leaves per poll.
#pragma once

#include <cstdint>

#include "objects/core/patch_object.h"

namespace delays {

class DelayEvent : public PatchObject {
public:
    using Clock = uint32_t (*)();
    static constexpr int kQueueSize = 64;

    explicit DelayEvent(Clock clock = nullptr);  // null: the engine's millisecond clock

    bool kin(float value, int index) override;
    bool kout(float* value, int index) override;
    bool isPolled() override { return true; }

    int pending() const { return (write_ - read_ + kQueueSize) % kQueueSize; }

private:
    struct Entry {
        float value = 0.0f;
        uint32_t due = 0;
    };

    Clock clock_;
    Entry queue_[kQueueSize];
    int read_ = 0;
    int write_ = 0;
    int32_t delayMs_ = 0;
};

}  // namespace delays
