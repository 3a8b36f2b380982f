// audioOut: the patch's sound-card output. Multimedia ports are ALSA PCMs,
// the DirectSound mode plays through ALSA "default" in 2048-byte blocks, and
// ASIO ports are the JACK devices of the callback stream. With a PCM the
// object blocks the audio thread until the device has room, so the device
// sets the pace of the engine.
#pragma once

#include <atomic>
#include <cstdint>

#include "io/audio/audio_stream.h"
#include "io/audio/device_mode.h"
#include "objects/core/device_object.h"
#include "platform/alsa/alsa_pcm.h"

namespace audio {

class AudioOut final : public DeviceObject, public StreamOutput {
public:
    AudioOut();  // throws the one-instance text; Windows NT when "OS" contains "NT"
    explicit AudioOut(bool windowsNt);
    ~AudioOut() override;

    void process(float** ins, float** outs) override;
    void setsamplerate(int rate) override;
    bool conversate(char* text) override;

    int portCount() override;
    void start() override;
    void stop() override;
    void portName(int port, char* text) override;
    void selectPort(int port) override;

    void attachStreamOutput(float* output, int channels) override;
    bool notWrittenYet() const override { return notWritten_; }

    // Read-outs for tests.
    Selection selection() const { return selection_.load(); }
    DeviceMode activeMode() const { return activeMode_.load(); }
    bool started() const { return started_.load(); }
    int sampleRate() const { return rate_; }
    // Device opens tried so far (tests check how often a missing device is retried).
    unsigned long openAttempts() const { return openAttempts_; }

    // How long a hand-over may wait for the device before the buffer is given up.
    static constexpr int kMultimediaWaitMs = 500;

private:
    int defaultBuffers(DeviceMode mode) const;
    void startPcm(const Selection& selection);
    int openPcm(const Selection& selection);  // the ALSA error, or 0 when started
    void handOver();
    void processStream(float** ins);

    SharedSelection selection_;
    std::atomic<DeviceMode> activeMode_{DeviceMode::Multimedia};
    std::atomic<bool> started_{false};
    bool windowsNt_ = false;
    int rate_ = 44100;

    platform::alsa::Pcm pcm_;
    int16_t staging_[kStagingSamples] = {};
    int writePosition_ = 0;
    uint32_t lastWrite_ = 0;
    bool everWritten_ = false;
    static constexpr uint32_t kReopenIntervalMs = 1000;
    uint32_t lastOpenAttempt_ = 0;  // audio thread: reopening a missing device
    bool openFailed_ = false;
    unsigned long openAttempts_ = 0;

    float* streamOutput_ = nullptr;
    int streamChannels_ = 0;
    bool notWritten_ = false;
};

}  // namespace audio
