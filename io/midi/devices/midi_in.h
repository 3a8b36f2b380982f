// `midiIn`: one MIDI input port; messages come out of the polled output 0 as
// packed values (system-exclusive messages as the object's own table), their
// time since the start on output 1.
//
// The port's callback only copies: short messages into a ring of 256 events,
// system-exclusive messages into one of the byte slots allocated with the
// object (4096 bytes each). A full ring keeps what it holds; what it drops is
// counted and reported once through the error list.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "objects/core/device_object.h"

class EngineServices;
class TableRecord;

namespace platform {
class MidiInput;
}

namespace mididevices {

class MidiIn : public DeviceObject {
public:
    static constexpr int kRing = 256;
    static constexpr int kSysexSlots = 8;
    static constexpr int kSysexBytes = 4096;

    MidiIn(EngineServices* engine, int id);
    ~MidiIn() override;

    bool kin(float value, int index) override;
    bool kout(float* value, int index) override;
    bool isPolled() override { return true; }
    bool conversate(char* text) override;

    int portCount() override;
    void start() override;
    void stop() override;
    void portName(int port, char* text) override;
    void selectPort(int port) override;

    bool started() const { return started_; }
    float sysexTable() const;
    uint32_t dropped() const { return dropped_.load(); }

private:
    struct Event {
        uint32_t message;  // packed; for sysex the slot number
        uint32_t ms;
        bool sysex;
    };

    static void received(const uint8_t* bytes, size_t length, void* self);
    static void failed(void* self);
    void push(const Event& e);
    bool take(Event* e);
    float deliver(const Event& e);  // the value of output 0
    void checkWrongMidi(const char* text);
    void reportDrops();

    EngineServices* engine_;
    int id_;
    std::unique_ptr<platform::MidiInput> input_;
    int port_ = 0;
    bool started_ = false;
    std::atomic<bool> ignoreClock_{true};
    std::atomic<bool> wrongMidi_{false};
    int64_t startUs_ = 0;

    std::array<Event, kRing> ring_{};
    std::atomic<uint32_t> write_{0}, read_{0};
    std::atomic<uint32_t> dropped_{0};
    bool dropsReported_ = false;

    std::array<std::array<uint8_t, kSysexBytes>, kSysexSlots> sysex_{};
    std::array<uint32_t, kSysexSlots> sysexLength_{};
    std::array<std::atomic<bool>, kSysexSlots> slotBusy_{};

    bool haveCurrent_ = false;
    Event current_{};
    std::unique_ptr<TableRecord> table_;
};

}  // namespace mididevices
