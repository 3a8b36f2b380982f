// `midiIn`: one MIDI input port; messages come out of the polled output 0 as
// packed values (system-exclusive messages as the object's own table), their
// time since the start on output 1.
//
// The port's callback only copies: short messages into a ring of 256 events,
// system-exclusive messages into one of the byte slots allocated with the
// object (4096 bytes each). A full ring keeps what it holds; what it drops is
// counted and reported once through the error list. Selecting, opening and
// closing the port wait for the MIDI server, so at audio time they go to a
// helper thread, in order.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "objects/core/deferred_operations.h"
#include "objects/core/device_object.h"
#include "objects/core/helper_thread.h"
#include "objects/core/spsc_ring.h"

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
    static constexpr size_t kQueuedOperations = 64;  // selections, starts and stops waiting for the helper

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

    bool started() const { return started_.load(std::memory_order_acquire); }
    float sysexTable() const;
    uint32_t dropped() const { return dropped_.load(); }

private:
    struct Operation {
        float value;
        int index;  // 0 select, 1 start or stop
    };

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
    void selectNow(int port);
    void startNow();
    void stopNow();
    void kinNow(float value, int index);
    bool defer(const Operation& op);  // audio thread
    void runQueued();                 // the helper's pass
    void settle();                    // waits until the helper ran what is queued

    EngineServices* engine_;
    int id_;
    std::unique_ptr<platform::MidiInput> input_;
    int port_ = 0;
    std::atomic<bool> started_{false};
    std::atomic<bool> ignoreClock_{true};
    std::atomic<bool> wrongMidi_{false};
    int64_t startUs_ = 0;

    std::array<Event, kRing> ring_{};
    std::atomic<uint32_t> write_{0}, read_{0};
    std::atomic<uint32_t> dropped_{0};
    bool dropsReported_ = false;
    // A start discards what came before it: the reader skips to this point.
    std::atomic<uint32_t> discardTo_{0};
    std::atomic<bool> discard_{false};

    std::array<std::array<uint8_t, kSysexBytes>, kSysexSlots> sysex_{};
    std::array<uint32_t, kSysexSlots> sysexLength_{};
    std::array<std::atomic<bool>, kSysexSlots> slotBusy_{};

    bool haveCurrent_ = false;
    Event current_{};
    std::unique_ptr<TableRecord> table_;

    DeferredOperations<Operation> operations_{kQueuedOperations};
    std::unique_ptr<HelperThread> helper_;
};

}  // namespace mididevices
