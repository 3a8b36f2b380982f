// odmxusb: DMX levels through the interface maker's run-time library
// "odmxusbdll.so" in the working folder; color2ledpar: a colour number and an
// intensity as red, green and blue levels for an LED lamp.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "objects/core/helper_thread.h"
#include "objects/core/patch_object.h"
#include "objects/core/spsc_ring.h"
#include "platform/module.h"

namespace devices {

// The library's entry points as this engine calls them.
struct DmxLibrary {
    using Init = int (*)(int);
    using Close = int (*)();
    using GetOutUniverseCount = int (*)();
    using SendDMXData = int (*)(const unsigned char* levels, int count);  // 512 channels
    using SendSingle = int (*)(int channel, int level);
    static constexpr const char* kFileName = "odmxusbdll.so";
    static constexpr int kChannels = 512;
};

class Odmxusb : public PatchObject {
public:
    explicit Odmxusb(const char* workingFolder);
    ~Odmxusb() override;

    bool kin(float value, int index) override;
    bool conversate(char* text) override;
    void help(char* text) override;
    void inf(char* text, int kind, int index) override;

    bool ready() const { return sendSingle_ != nullptr; }
    static constexpr size_t kQueuedLevels = 1024;  // levels sent at audio time, waiting for the writer

private:
    struct Level {
        int channel;
        int level;
    };
    void sendQueuedLocked();

    platform::Module library_;
    DmxLibrary::Close close_ = nullptr;
    DmxLibrary::SendSingle sendSingle_ = nullptr;
    float last_ = 0.0f;

    // The library talks to the interface: the audio thread queues its levels
    // for the writer thread; every other thread sends under sendLock_, after
    // what is queued, so the order stays.
    std::mutex sendLock_;
    SpscRing<Level> queued_{kQueuedLevels};
    std::unique_ptr<HelperThread> writer_;  // while the interface is ready
};

class Color2ledpar : public PatchObject {
public:
    Color2ledpar();
    bool kin(float value, int index) override;
    bool kout(float* value, int index) override;
    void help(char* text) override;
    void inf(char* text, int kind, int index) override;

private:
    void computeLevels();

    float hue_ = 0.0f;
    float intensity_ = 1.0f;
    bool doubleRange_ = false;
    float levels_[3] = {0, 0, 0};
};

}  // namespace devices
