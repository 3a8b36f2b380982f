// The one AudioDeviceManager of the process: the device lists (ALSA PCMs for
// the Multimedia ports, the one primary DirectSound entry, the JACK devices
// for the ASIO ports), the registrations of audioIn, audioOut and the current
// audioOutExtra, and the callback stream that drives the block cycle when
// ASIO is selected. Its own port list is the ASIO list.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "io/audio/audio_stream.h"
#include "objects/core/device_object.h"
#include "platform/alsa/alsa_pcm.h"
#include "platform/portaudio/pa18.h"

namespace audio {

class AudioIn;
class AudioOut;
class AudioOutExtra;

// The ASIO rate rule: a device listing -1 rates takes every rate; otherwise a
// listed rate, or with exactly two listed, any rate between them.
bool rateAccepted(const pa18::PaDeviceInfo& device, double rate);

class AudioDeviceManager final : public DeviceObject {
public:
    // Built once, at program start (the audio family's registration); the
    // device library itself is initialised when a device list is first needed.
    static AudioDeviceManager& instance();

    ~AudioDeviceManager() override;

    // The port lists (command thread). PCM lists are re-read when older than a second.
    int waveOutCount();
    int waveInCount();
    const platform::alsa::PcmName* waveOut(int index);
    const platform::alsa::PcmName* waveIn(int index);
    static constexpr int kDirectSoundEntries = 1;  // the primary driver only
    int asioCount();
    const pa18::PaDeviceInfo* asioDevice(int index);
    void asioName(int index, char* text);  // "ASIO: " and the name; empty when out of range

    // Registrations; the one-instance rules live here.
    void registerIn(AudioIn* in);
    void registerOut(AudioOut* out);
    void unregisterIn(AudioIn* in);
    void unregisterOut(AudioOut* out);
    void registerExtra(AudioOutExtra* extra) { extra_.store(extra); }
    void unregisterExtra(AudioOutExtra* extra);
    AudioIn* in() const { return in_; }
    AudioOut* out() const { return out_; }
    bool hasExtra() const { return extra_.load(std::memory_order_acquire) != nullptr; }
    bool isCurrentExtra(const AudioOutExtra* extra) const { return extra_.load(std::memory_order_acquire) == extra; }

    // Engine side. usesAsio throws the validation texts.
    bool usesAsio();
    void startStream();  // throws; nothing while running or when usesAsio is false
    void stopStream();   // nothing when not running
    bool streamRunning() const { return running_.load(std::memory_order_acquire); }
    void setCallbackCycle(CallbackCycle* cycle) { cycle_.store(cycle, std::memory_order_release); }

    // The callback thread, around one block: the output that audioOutExtra
    // fills, its channel count and the channels audioOut keeps for itself.
    void handExtraOutput(float* output, int channels, int offset) {
        extraOutput_ = output;
        extraChannels_ = channels;
        extraOffset_ = offset;
    }
    float* extraOutput() const { return extraOutput_; }
    int extraChannels() const { return extraChannels_; }
    int extraOffset() const { return extraOffset_; }

    // The open stream, for tests and diagnostics.
    struct StreamSetup {
        int inputChannels = 0, outputChannels = 0;
        int sampleRate = 0;
        int framesPerBuffer = 0, buffers = 0;
        int inputDevice = -1, outputDevice = -1;
    };
    const StreamSetup& streamSetup() const { return setup_; }

    // DeviceObject: the ASIO list.
    int portCount() override { return asioCount(); }
    void start() override { startStream(); }
    void stop() override { stopStream(); }
    void portName(int port, char* text) override { asioName(port, text); }
    void selectPort(int port) override;

private:
    AudioDeviceManager();
    void initialiseLibrary();
    void refreshPcms();
    static int callback(void* input, void* output, unsigned long frames, pa18::PaTimestamp, void* self);

    bool libraryReady_ = false;
    int nAsio_ = 0;
    std::vector<const pa18::PaDeviceInfo*> asio_;
    int selectedAsio_ = 0;

    std::vector<platform::alsa::PcmName> pcmOut_, pcmIn_;
    uint32_t pcmsReadAt_ = 0;
    bool pcmsRead_ = false;

    AudioIn* in_ = nullptr;
    AudioOut* out_ = nullptr;
    std::atomic<AudioOutExtra*> extra_{nullptr};

    std::atomic<CallbackCycle*> cycle_{nullptr};
    pa18::PortAudioStream* stream_ = nullptr;
    std::atomic<bool> running_{false};
    StreamSetup setup_;

    // Written and read on the callback thread only, within one block.
    float* extraOutput_ = nullptr;
    int extraChannels_ = 0;
    int extraOffset_ = 0;
};

}  // namespace audio
