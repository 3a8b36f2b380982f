// serialPort: a serial line, byte-wise or as a 4-byte value link. A reader
// thread of its own moves received bytes into a small ring; the control
// thread takes them from there.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "objects/core/helper_thread.h"
#include "objects/core/patch_object.h"
#include "objects/core/spsc_ring.h"
#include "platform/serial_line.h"
#include "platform/reader_thread.h"

class EngineServices;

namespace devices {

class SerialPort : public PatchObject {
public:
    static constexpr int kRingSize = 32;
    static constexpr int kWriteWaitMs = 500;  // longest wait for a line that does not take bytes
    static constexpr int kQuietMs = 100;      // a pause this long ends a flood: its losses are reported
    static constexpr size_t kQueuedBytes = 4096;  // values sent at audio time, waiting for the writer
    static constexpr uint8_t kOpenRecord = 0xFE;   // queued records other than a value's byte count
    static constexpr uint8_t kCloseRecord = 0xFF;

    SerialPort(EngineServices* engine, int id);
    ~SerialPort() override;

    bool kin(float value, int index) override;
    bool kout(float* value, int index) override;
    bool isPolled() override { return true; }
    bool conversate(char* text) override;
    void help(char* text) override;
    void inf(char* text, int kind, int index) override;

    // For tests.
    const platform::LineSettings& settings() const { return settings_; }
    const std::string& portName() const { return portName_; }
    bool isOpen() const { return fd_ >= 0; }
    bool valueLink() const { return valueLink_; }

private:
    void open();
    void close();
    // Under writeLock_.
    void openLocked();
    void closeLocked();
    void reopenIfOpenLocked();
    void queueOpenOrClose(bool open);  // audio thread
    void send(float value);
    // Under writeLock_.
    void writeBytes(const uint8_t* bytes, size_t count);
    void writeQueuedLocked();
    void readLoop();
    void report(const char* text);
    void reportDrop();  // once until the ring drained

    EngineServices* engine_;
    int id_;
    std::string portName_ = "COM1";
    platform::LineSettings settings_;
    bool valueLink_ = false;

    int fd_ = -1;
    platform::ReaderThread reader_;

    std::mutex ringLock_;  // the ring, its indices and the loss count
    uint8_t ring_[kRingSize] = {};
    int writeIndex_ = 0;
    int readIndex_ = 0;
    int filled_ = 0;
    uint64_t lost_ = 0;          // bytes the full ring could not take in the flood under way
    uint64_t lostToReport_ = 0;  // of a flood that has ended
    bool peerClosed_ = false;

    // The audio thread never writes to the line: it queues each value (its
    // byte count, then its bytes) for the writer thread. Every other thread
    // writes under writeLock_, after what is queued, so the order stays.
    std::mutex writeLock_;  // fd_ and the writes
    SpscRing<uint8_t> queued_{kQueuedBytes};
    std::atomic<bool> dropReported_{false};
    HelperThread writer_;  // last: it stops before the rest goes
};

}  // namespace devices
