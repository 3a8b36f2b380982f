// `midiOut`: one MIDI output port (-1: a port of our own that peers connect
// to); packed values and system-exclusive tables at input 2 go out as
// messages. Sending only queues: it never waits for the peer or the audio.
// What the port cannot take in time is dropped and reported, once per burst.
// Selecting, opening and closing the port wait for the MIDI server, so at
// audio time they go to a helper thread, and sends made while one is pending
// queue behind it in order.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "objects/core/device_object.h"
#include "objects/core/helper_thread.h"
#include "objects/core/spsc_ring.h"

class EngineServices;

namespace platform {
class MidiOutput;
}

namespace mididevices {

class MidiOut : public DeviceObject {
public:
    explicit MidiOut(EngineServices* engine = nullptr, int id = -1);
    ~MidiOut() override;

    bool kin(float value, int index) override;
    bool conversate(char* text) override;

    int portCount() override;
    void start() override;
    void stop() override;
    void portName(int port, char* text) override;
    void selectPort(int port) override;

    bool started() const { return started_.load(std::memory_order_acquire); }
    bool blocked() const { return blocked_.load(std::memory_order_acquire); }
    uint64_t dropped() const { return dropped_; }

    // Drops closer than this to the one before belong to the same burst.
    static constexpr std::chrono::milliseconds kBurstGap{1000};
    // What may wait for the helper at once: operations, and the bytes of
    // system-exclusive tables among them.
    static constexpr size_t kQueuedOperations = 1024;
    static constexpr size_t kQueuedBytes = 65536;

private:
    struct Operation {
        enum Kind : uint8_t { select, reset, message, table } kind;
        uint8_t bytes[3];
        uint32_t length;  // of `message`, or of `table` (bytes in the byte queue)
        float value;      // the port of `select`
    };

    void selectNow(int port);
    void startNow();
    void stopNow();
    // False when refused.
    bool send(float value);
    bool sendShort(float value);
    // The first send opens the port: `go` false when the send is left out.
    bool openForSend(bool* go);
    bool sendBytes(const uint8_t* bytes, size_t length);
    bool countDrop();
    bool kinNow(float value, int index);

    // Audio thread: queues `op` (and `length` table bytes) for the helper.
    bool defer(const Operation& op, const uint8_t* bytes = nullptr, size_t length = 0);
    bool deferSend(float value);
    bool dropQueued();  // a full queue in a paced cycle: reported once per backlog
    void runQueued();      // the helper's pass
    void settle();         // waits until the helper ran what is queued

    EngineServices* engine_;
    int id_;
    std::unique_ptr<platform::MidiOutput> output_;
    int port_ = -1;
    std::atomic<bool> started_{false};
    std::atomic<bool> blocked_{false};
    uint64_t dropped_ = 0;
    std::chrono::steady_clock::time_point lastDrop_{};

    SpscRing<Operation> operations_{kQueuedOperations};
    SpscRing<uint8_t> tableBytes_{kQueuedBytes};
    std::atomic<int> pending_{0};  // queued and not yet run
    bool queueFullReported_ = false;  // audio thread
    std::vector<uint8_t> scratch_;    // helper
    std::unique_ptr<HelperThread> helper_;
};

}  // namespace mididevices
