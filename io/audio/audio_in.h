// audioIn: the patch's sound-card input. Multimedia ports are ALSA PCMs read
// in 512-frame buffers with a bounded wait; ASIO ports take their samples
// from the callback stream's interleaved input.
#pragma once

#include <atomic>
#include <cstdint>

#include "io/audio/audio_stream.h"
#include "io/audio/device_mode.h"
#include "objects/core/device_object.h"
#include "platform/alsa/alsa_pcm.h"

namespace audio {

class AudioIn final : public DeviceObject, public StreamInput {
public:
    AudioIn();  // throws the one-instance text
    ~AudioIn() override;

    void process(float** ins, float** outs) override;
    void setsamplerate(int rate) override;
    bool isAudioSource() override { return true; }
    bool conversate(char* text) override;

    int portCount() override;
    void start() override;
    void stop() override;
    void portName(int port, char* text) override;
    void selectPort(int port) override;

    void attachStreamInput(const float* input, int channels) override;

    Selection selection() const { return selection_.load(); }
    DeviceMode activeMode() const { return activeMode_.load(); }
    bool started() const { return started_.load(); }
    int sampleRate() const { return rate_; }

    static constexpr int kWaitMs = 500;

private:
    static int defaultBuffers(DeviceMode mode) { return mode == DeviceMode::Asio ? 0 : 10; }
    void silence(float** outs, int from);
    void fetchBuffer();

    SharedSelection selection_;
    std::atomic<DeviceMode> activeMode_{DeviceMode::Multimedia};
    std::atomic<bool> started_{false};
    int rate_ = 44100;

    platform::alsa::Pcm pcm_;
    int16_t staging_[kStagingSamples] = {};
    int readPosition_ = kStagingSamples;

    const float* streamInput_ = nullptr;
    int streamChannels_ = 0;
};

}  // namespace audio
