// joystick: position and buttons of a joystick through the Linux joystick
// interface. A reader thread of its own follows the device's event records;
// the control thread reads the latest state. Selecting a joystick restarts
// that thread, so a selection at audio time is made on a helper thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "objects/core/deferred_operations.h"
#include "objects/core/helper_thread.h"
#include "objects/core/patch_object.h"
#include "objects/core/spsc_ring.h"
#include "platform/reader_thread.h"

class EngineServices;

namespace devices {

// The device of joystick `number`: the setting QEL_JOYSTICK_DEVICE (default
// /dev/input/js0) for joystick 0; joystick 1 is the same path with its
// trailing number raised by one ("" when the path ends in no number).
std::string joystickDevicePath(int number);

class Joystick : public PatchObject {
public:
    explicit Joystick(EngineServices* engine = nullptr, int id = -1);
    ~Joystick() override;

    bool kin(float value, int index) override;
    bool kout(float* value, int index) override;
    bool isPolled() override { return true; }
    void help(char* text) override;
    void inf(char* text, int kind, int index) override;

private:
    struct State {
        int32_t axis[3] = {0, 0, 0};  // raw -32767 ... 32767
        uint32_t buttons = 0;
        bool readable = false;        // the device is open and delivering
    };

    // Empty when the device opened; else the text for a failed selection.
    const char* select(int number);
    void stopReader();
    void readLoop(std::string path);
    State snapshot();
    void selectNow(int number);  // throws the failure text
    void runQueued();            // the helper's pass
    void settle();               // waits until the helper ran what is queued

    EngineServices* engine_;
    int id_;
    int number_ = 0;
    std::atomic<bool> active_{true};
    DeferredOperations<int> selections_{64};
    std::unique_ptr<HelperThread> helper_;
    State last_;
    uint32_t lastButtons_ = 0;

    std::mutex lock_;  // state_
    State state_;
    int fd_ = -1;
    platform::ReaderThread reader_;
};

}  // namespace devices
