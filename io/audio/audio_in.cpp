/*
 * Fills a patch's audio blocks either from an ALSA capture device or from the input buffer of a
 * running callback stream. Selecting a port only changes the stored selection. `start` turns that
 * selection into an active mode, which `process` and `stop` follow until the next start. In
 * multimedia mode `process` drains a staging buffer and refills it when it is used up. In ASIO
 * mode it reads through the pointer handed to `attachStreamInput`, and the stream must already run
 * when `start` is called.
 */
#include "io/audio/audio_in.h"

#include <cerrno>
#include <cstring>

#include "io/audio/audio_device_manager.h"
#include "io/audio/device_commands.h"
#include "objects/core/qel_error.h"
#include "objects/core/text.h"
#include "platform/clock.h"

namespace audio {

namespace {


const char* description(const platform::alsa::PcmName* pcm) { return pcm ? pcm->description.c_str() : ""; }
const char* pcmName(const platform::alsa::PcmName* pcm) { return pcm ? pcm->name.c_str() : "default"; }


}  // namespace

AudioIn::AudioIn() {
    aouts = 2;
    AudioDeviceManager::instance().registerIn(this);
    selectPort(0);
    Selection selection = selection_.load();
    // With an ASIO default this gives 0, otherwise 10. `selectPort` leaves the buffer count alone
    // except when port 0 resolves to ASIO.
    selection.buffers = defaultBuffers(selection.mode);
    selection_.store(selection);
}

AudioIn::~AudioIn() {
    try {
        // An exception must not leave a destructor, and the manager has to drop its entry even if
        // stopping fails.
        stop();
    } catch (...) {
    }
    AudioDeviceManager::instance().unregisterIn(this);
}

int AudioIn::portCount() {
    AudioDeviceManager& manager = AudioDeviceManager::instance();
    return manager.waveInCount() + manager.asioCount() + 1;
}

void AudioIn::portName(int port, char* text) {
    AudioDeviceManager& manager = AudioDeviceManager::instance();
    const int waves = manager.waveInCount();
    text[0] = '\0';
    if (port < 0 || port >= portCount()) return;
    // Port 0 is the default, then come the wave inputs, then the ASIO devices. With 3 wave inputs
    // and 2 ASIO devices there are 6 ports: 1 to 3 are waves 0 to 2, and 4 and 5 are ASIO 0 and 1.
    if (port == 0) std::snprintf(text, kPortNameBytes, "Default device");
    else if (port <= waves) std::snprintf(text, kPortNameBytes, "%s", description(manager.waveIn(port - 1)));
    else manager.asioName(port - 1 - waves, text);
}

void AudioIn::selectPort(int port) {
    // The check precedes any change, so a refused port leaves the selection as it was.
    if (port < 0 || port >= portCount())
        throw QelError("audioIn:: the selected port does not exist on this system.");
    AudioDeviceManager& manager = AudioDeviceManager::instance();
    const int waves = manager.waveInCount();
    Selection selection = selection_.load();
    if (port == 0) {
        // The default prefers the first ASIO device and falls back to the "default" PCM when there
        // is none.
        if (manager.asioCount() > 0) {
            selection.mode = DeviceMode::Asio;
            selection.asioDevice = 0;
            selection.buffers = 0;
        } else {
            selection.mode = DeviceMode::Multimedia;
            selection.waveDevice = -1;
            selection.setPcm("default");
        }
    } else if (port <= waves) {
        selection.mode = DeviceMode::Multimedia;
        selection.waveDevice = port - 1;
        selection.setPcm(pcmName(manager.waveIn(port - 1)));
    } else {
        selection.mode = DeviceMode::Asio;
        selection.asioDevice = port - 1 - waves;
    }
    selection_.store(selection);
}

bool AudioIn::conversate(char* text) {
    // A null text is a query for the running state, not a command.
    if (!text) return started_;
    return deviceCommand(*this, selection_, aouts, text, [](DeviceMode mode) { return defaultBuffers(mode); });
}

void AudioIn::start() {
    if (started_) return;
    const Selection selection = selection_.load();
    if (selection.mode == DeviceMode::Asio) {
        // Without a running stream the input stays stopped without an error, and `process` gives
        // silence.
        if (!AudioDeviceManager::instance().streamRunning()) return;
        activeMode_ = DeviceMode::Asio;
        started_ = true;
        return;
    }
    // The first block waits for the first recorded buffer.
    readPosition_ = kStagingSamples;
    // A count of 0 can remain from an ASIO selection, so one below the minimum is replaced by the
    // default of 10.
    const int buffers = selection.buffers >= kMinBuffers ? selection.buffers : defaultBuffers(selection.mode);
    const int error = pcm_.open(selection.pcm, platform::alsa::Direction::Capture, 2, rate_, buffers);
    if (error < 0) throw QelError::format("%.140s", platform::alsa::errorText(error));
    activeMode_ = DeviceMode::Multimedia;
    started_ = true;
}

void AudioIn::stop() {
    if (!started_) return;
    if (activeMode_ == DeviceMode::Asio) {
        AudioDeviceManager::instance().stopStream();
        started_ = false;
        streamInput_ = nullptr;
        streamChannels_ = 0;
        return;
    }
    started_ = false;
    pcm_.close();
}

void AudioIn::setsamplerate(int rate) {
    if (rate == rate_) return;
    rate_ = rate;
    // An open PCM keeps its old rate, so it is reopened. If that fails, `start` throws and the
    // input stays stopped with the new rate stored.
    if (started_ && activeMode_ != DeviceMode::Asio) {
        stop();
        platform::sleepMs(300);
        start();
    }
}

void AudioIn::attachStreamInput(const float* input, int channels) {
    streamInput_ = input;
    streamChannels_ = input ? channels : 0;
}

void AudioIn::silence(float** outs, int from) {
    for (int output = from; output < aouts; ++output) std::memset(outs[output], 0, sizeof(float) * size_t(buffersize));
}

void AudioIn::fetchBuffer() {
    const int error = pcm_.read(staging_, kStagingFrames, kWaitMs);
    // A buffer that did not come in time stays silent; a device that is gone
    // is closed, and the input is silent until the audio is opened again.
    if (error < 0 && error != -ETIMEDOUT) {
        started_ = false;
        pcm_.close();
    }
    // Rewinding after a failed read too makes `process` step through a whole buffer before it
    // tries again.
    readPosition_ = 0;
}

void AudioIn::process(float**, float** outs) {
    if (!started_) {
        silence(outs, 0);
        return;
    }
    if (activeMode_ == DeviceMode::Asio) {
        const int channels = streamChannels_;
        if (!streamInput_) {
            silence(outs, 0);
            return;
        }
        const int outputs = aouts;
        const float* in = streamInput_;
        // The pointer advances by the stream's channel count, even when fewer outputs exist. A
        // mono stream with 2 outputs fills output 0, and output 1 is silenced below.
        for (int frame = 0; frame < buffersize; ++frame, in += channels)
            for (int channel = 0; channel < channels && channel < outputs; ++channel) outs[channel][frame] = in[channel];
        silence(outs, channels);
        return;
    }
    float* left = outs[0];
    float* right = outs[1];
    for (int frame = 0; frame < buffersize; ++frame) {
        // The position counts interleaved samples and survives between calls, so block and buffer
        // sizes may differ: at 256 frames a block, one 512-frame buffer lasts two blocks.
        if (readPosition_ >= kStagingSamples) fetchBuffer();
        left[frame] = float(staging_[readPosition_]) * kInputScale;
        right[frame] = float(staging_[readPosition_ + 1]) * kInputScale;
        readPosition_ += 2;
    }
    silence(outs, 2);
}

}  // namespace audio
