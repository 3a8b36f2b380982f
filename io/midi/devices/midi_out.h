// `midiOut`: one MIDI output port (-1: a port of our own that peers connect
// to); packed values and system-exclusive tables at input 2 go out as
// messages. Sending only queues: it never waits for the peer or the audio.
// What the port cannot take in time is dropped and reported, once per burst.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "objects/core/device_object.h"

namespace platform {
class MidiOutput;
}

namespace mididevices {

class MidiOut : public DeviceObject {
public:
    MidiOut();
    ~MidiOut() override;

    bool kin(float value, int index) override;
    bool conversate(char* text) override;

    int portCount() override;
    void start() override;
    void stop() override;
    void portName(int port, char* text) override;
    void selectPort(int port) override;

    bool started() const { return started_; }
    bool blocked() const { return blocked_; }
    uint64_t dropped() const { return dropped_; }

    // Drops closer than this to the one before belong to the same burst.
    static constexpr std::chrono::milliseconds kBurstGap{1000};

private:
    // False when refused.
    bool send(float value);
    bool sendBytes(const uint8_t* bytes, size_t length);
    bool countDrop();

    std::unique_ptr<platform::MidiOutput> output_;
    int port_ = -1;
    bool started_ = false;
    bool blocked_ = false;
    float last_ = 0.0f;
    uint64_t dropped_ = 0;
    std::chrono::steady_clock::time_point lastDrop_{};
};

}  // namespace mididevices
