// odmxusb: DMX levels through the interface maker's run-time library
// "odmxusbdll.so" in the working folder; color2ledpar: a colour number and an
// intensity as red, green and blue levels for an LED lamp.
#pragma once

#include <string>

#include "objects/core/patch_object.h"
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

private:
    platform::Module library_;
    DmxLibrary::Close close_ = nullptr;
    DmxLibrary::SendSingle sendSingle_ = nullptr;
    float last_ = 0.0f;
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
