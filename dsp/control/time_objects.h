// Time utilities: `timer` (a tick every period, polled), `itime` (seconds
// since a restart) and `localtime` (the wall-clock time at a trigger).
// Clock readings stay unsigned 32-bit milliseconds and are only compared by
// difference, so the objects keep millisecond accuracy across the clock's wrap
// and after any uptime. The clocks can be replaced for tests.
#pragma once

#include <cstdint>
#include <ctime>

#include "objects/core/patch_object.h"

namespace control {

using MsClock = uint32_t (*)();
using CalendarClock = std::time_t (*)();

class Timer : public PatchObject {
public:
    explicit Timer(MsClock clock = nullptr);
    bool kin(float value, int index) override;
    bool kout(float* value, int index) override;
    bool isPolled() override { return true; }

private:
    void restartAt(uint32_t now);
    bool running() const { return on_ && period_ >= 0.0f; }  // NaN counts as stopped

    MsClock clock_;
    float period_ = 1000.0f;  // milliseconds
    bool on_ = true;
    // The start of the current period: a clock reading plus a fraction of a
    // millisecond, so fractional periods stay on their grid.
    uint32_t startMs_ = 0;
    double startFraction_ = 0.0;
};

class ITime : public PatchObject {
public:
    explicit ITime(MsClock clock = nullptr);
    bool kin(float value, int index) override;
    bool kout(float* value, int index) override;

private:
    MsClock clock_;
    uint32_t start_;
};

class LocalTime : public PatchObject {
public:
    explicit LocalTime(CalendarClock clock = nullptr);
    bool kin(float value, int index) override;
    bool kout(float* value, int index) override;

private:
    CalendarClock clock_;
    std::tm fields_{};
    bool valid_ = false;
};

}  // namespace control
