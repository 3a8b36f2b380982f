/*
 * Turns the patch's float blocks into sound on one of two routes. On the PCM route process gathers
 * 16-bit stereo frames in staging_ and handOver writes each full buffer, waiting for the device;
 * on the stream route processStream copies the block into a buffer lent through
 * attachStreamOutput. selectPort turns a port number into selection_, which start or the next
 * block reads to open a PCM. activeMode_ keeps the mode that was started, so stop, process and
 * handOver follow the open device even after a new selection. start reports a failed open by
 * throwing, while process drops the block.
 */
#include "io/audio/audio_out.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "io/audio/audio_device_manager.h"
#include "io/audio/device_commands.h"
#include "objects/core/qel_error.h"
#include "objects/core/text.h"
#include "platform/clock.h"

namespace audio {

namespace {

// An output written 500 ms ago still counts as active, one written 501 ms ago does not.
constexpr uint32_t kActiveWithinMs = 501;

const char* description(const platform::alsa::PcmName* pcm) { return pcm ? pcm->description.c_str() : ""; }
const char* pcmName(const platform::alsa::PcmName* pcm) { return pcm ? pcm->name.c_str() : "default"; }


// A DirectSound hand-over gives up after 22 waits of about one block each.
int directSoundWaitMs(int rate) { return 22 * (kStagingFrames * 1000 / (rate > 0 ? rate : 44100) + 1); }

// The error number matters for the Open step alone, where a busy device gets its own text.
const char* directSoundText(platform::alsa::OpenStep step, int error) {
    using platform::alsa::OpenStep;
    switch (step) {
        case OpenStep::Open:
            return error == -EBUSY ? "audioOut:: DirectX: could not lock that device."
                                   : "audioOut:: DirectX: could not open that device.";
        case OpenStep::Format:
            return "audioOut:: DirectX: could not set the samplerate and bitlength for this device.";
        case OpenStep::Buffers:
            return "audioOut:: DirectX: could not initialise this device correctly.";
        default:
            return "audioOut:: DirectX: could not open this device correctly.";
    }
}

bool osIsWindowsNt() {
    // The match is case-sensitive and may lie anywhere in the value, so Windows_NT counts; an
    // unset variable means no.
    const char* os = std::getenv("OS");
    return os && std::strstr(os, "NT");
}

}  // namespace

AudioOut::AudioOut() : AudioOut(osIsWindowsNt()) {}

AudioOut::AudioOut(bool windowsNt) : windowsNt_(windowsNt) {
    ains = 2;
    // Throws when an output already exists. The new object is then incomplete, so its destructor
    // does not run and the first output stays registered.
    AudioDeviceManager::instance().registerOut(this);
    selectPort(0);  // port 0 always exists and never warns
    // Without stream devices port 0 may leave the count untouched, so the mode's default is stored
    // here: 20 for a PCM, 9 on NT.
    Selection selection = selection_.load();
    selection.buffers = defaultBuffers(selection.mode);
    selection_.store(selection);
}

AudioOut::~AudioOut() {
    // An exception leaving a destructor would end the program, so a failure of stop is swallowed
    // and the output still unregisters.
    try {
        stop();
    } catch (...) {
    }
    AudioDeviceManager::instance().unregisterOut(this);
}

int AudioOut::defaultBuffers(DeviceMode mode) const {
    switch (mode) {
        case DeviceMode::DirectSound: return 9;
        case DeviceMode::Multimedia: return windowsNt_ ? 9 : 20;
        case DeviceMode::Asio: return 0;
    }
    return 0;
}

int AudioOut::portCount() {
    AudioDeviceManager& manager = AudioDeviceManager::instance();
    // The DirectSound term accounts for port 0: 6 PCMs, 1 entry and 5 stream devices give 12, so
    // ports 0 to 11.
    return manager.waveOutCount() + AudioDeviceManager::kDirectSoundEntries + manager.asioCount();
}

void AudioOut::portName(int port, char* text) {
    AudioDeviceManager& manager = AudioDeviceManager::instance();
    const int waves = manager.waveOutCount();
    text[0] = '\0';
    if (port < 0 || port >= portCount()) return;
    if (port == 0) {
        std::snprintf(text, kPortNameBytes, "Default device");
    } else if (port <= waves) {
        std::snprintf(text, kPortNameBytes, "%s", description(manager.waveOut(port - 1)));
    } else {
        // Only the primary DirectSound entry exists, and port 0 stands for it.
        manager.asioName(port - waves - AudioDeviceManager::kDirectSoundEntries, text);
    }
}

void AudioOut::selectPort(int port) {
    if (port < 0 || port >= portCount())
        throw QelError("audioOut:: the selected port does not exist on this system.");
    AudioDeviceManager& manager = AudioDeviceManager::instance();
    const int waves = manager.waveOutCount();
    Selection selection = selection_.load();  // the number of buffers stays
    if (port == 0) {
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
        selection.setPcm(pcmName(manager.waveOut(port - 1)));
    } else {
        const int entry = port - waves;
        if (entry < AudioDeviceManager::kDirectSoundEntries) {
            selection.mode = DeviceMode::DirectSound;
            selection.setPcm("default");
        } else {
            selection.mode = DeviceMode::Asio;
            selection.asioDevice = entry - AudioDeviceManager::kDirectSoundEntries;
        }
    }
    bool warn = false;
    if (windowsNt_ && selection.mode == DeviceMode::Multimedia) {
        selection.mode = DeviceMode::DirectSound;
        selection.setPcm("default");  // the primary DirectSound device
        selection.buffers = 9;
        // Port 0 changes without a warning; otherwise the constructor could throw on NT.
        warn = port != 0;
    }
    // Stored before the throw, so the replacement is in force although the caller sees an
    // exception.
    selection_.store(selection);
    if (warn)
        throw QelError(
            "audioOut:: warning: you have selected a multimedia output port, which is disabled in Windows NT based "
            "systems in QEL - select a DirectSound (DS:) or ASIO (ASIO) driver instead.");
}

bool AudioOut::conversate(char* text) {
    if (!text) {
        // Activity poll: a device that has not been fed for half a second is closed.
        if (everWritten_ && platform::msSince(platform::msClock(), lastWrite_) < kActiveWithinMs) return true;
        if (started_) {
            try {
                stop();
            } catch (...) {
            }
        }
        return false;
    }
    return deviceCommand(*this, selection_, ains, text, [this](DeviceMode mode) { return defaultBuffers(mode); });
}

void AudioOut::start() {
    if (started_) return;
    const Selection selection = selection_.load();
    if (selection.mode == DeviceMode::Asio) {
        // The stream is the manager's; the object only takes part in it.
        if (!AudioDeviceManager::instance().streamRunning()) return;
        // Set before started_, as process tests started_ first and then relies on the mode.
        activeMode_ = DeviceMode::Asio;
        started_ = true;
        return;
    }
    startPcm(selection);
}

void AudioOut::startPcm(const Selection& selection) {
    const bool directSound = selection.mode == DeviceMode::DirectSound;
    if (directSound && rate_ != 44100)
        throw QelError(
            "audioOut:: warning: you have selected a DirectSound device; currently only 44100 kHz is supported for "
            "DirectSound.");
    // After an ASIO selection the count may be 0; a PCM needs at least two.
    const int error = openPcm(selection);
    if (error < 0) {
        if (directSound) throw QelError(directSoundText(pcm_.failedStep(), error));
        throw QelError::format("audioOut:: %.256s", platform::alsa::errorText(error));
    }
}

int AudioOut::openPcm(const Selection& selection) {
    const int buffers = selection.buffers >= kMinBuffers ? selection.buffers : defaultBuffers(selection.mode);
    ++openAttempts_;
    const int error = pcm_.open(selection.pcm, platform::alsa::Direction::Playback, 2, rate_, buffers);
    if (error < 0) return error;
    writePosition_ = 0;
    activeMode_ = selection.mode;
    started_ = true;
    return 0;
}

void AudioOut::stop() {
    if (!started_) return;
    if (activeMode_ == DeviceMode::Asio) {
        // The callbacks end before the object counts as stopped.
        AudioDeviceManager::instance().stopStream();
        started_ = false;
        // Cleared after stopStream, because a callback still running could write through it.
        streamOutput_ = nullptr;
        streamChannels_ = 0;
        return;
    }
    // Frames in a partly filled staging_ are not written, so up to 511 are lost.
    started_ = false;
    pcm_.close();
}

void AudioOut::setsamplerate(int rate) {
    if (rate == rate_) return;
    rate_ = rate;
    // A running PCM restarts at the new rate; the stream is restarted by the engine.
    if (started_ && activeMode_ != DeviceMode::Asio) {
        stop();
        platform::sleepMs(50);
        // Can throw, for instance for DirectSound at a rate other than 44100; the device then
        // stays closed and the new rate is kept.
        start();
    }
}

void AudioOut::attachStreamOutput(float* output, int channels) {
    streamOutput_ = output;
    // A null output sets 0 channels, and processStream then writes nothing. notWritten_ stays true
    // until processStream has run.
    streamChannels_ = output ? channels : 0;
    notWritten_ = true;
}

void AudioOut::process(float** ins, float**) {
    if (started_ && activeMode_ == DeviceMode::Asio) {
        processStream(ins);
        return;
    }
    if (!started_) {
        writePosition_ = 0;
        const Selection selection = selection_.load();
        if (selection.mode == DeviceMode::Asio) return;  // only the stream starts an ASIO output
        if (selection.mode == DeviceMode::DirectSound && rate_ != 44100) return;
        // A missing device is tried again at most once a second, and a failure
        // is not reported from here: no exception on the audio thread.
        const uint32_t now = platform::msClock();
        // After a failure at 0 ms, blocks are dropped up to 999 ms and one at 1000 ms tries again.
        // The first attempt is not delayed, as openFailed_ is still false.
        if (openFailed_ && platform::msSince(now, lastOpenAttempt_) < kReopenIntervalMs) return;
        lastOpenAttempt_ = now;
        openFailed_ = openPcm(selection) < 0;
        if (openFailed_ || !started_) return;
    }
    lastWrite_ = platform::msClock();
    everWritten_ = true;
    const float* left = ins[0];
    const float* right = ins[1];
    for (int frame = 0; frame < buffersize; ++frame) {
        staging_[writePosition_] = toSample16(left[frame]);
        staging_[writePosition_ + 1] = toSample16(right[frame]);
        writePosition_ += 2;
        // Blocks need not match the buffer: with 300-frame blocks the second one fills it after
        // 212 frames and leaves 88 for the next.
        if (writePosition_ == kStagingSamples) {
            writePosition_ = 0;
            handOver();
            // handOver may have closed the device; the rest of the block is then dropped.
            if (!started_) return;
        }
    }
}

void AudioOut::handOver() {
    if (activeMode_ == DeviceMode::DirectSound) {
        // A block the device does not take in time is skipped, not reported.
        pcm_.write(staging_, kStagingFrames, directSoundWaitMs(rate_));
        return;
    }
    const int error = pcm_.write(staging_, kStagingFrames, kMultimediaWaitMs);
    // A time-out loses this buffer but keeps the device open.
    if (error < 0 && error != -ETIMEDOUT) {
        // The device is gone: closed here, reopened by the next block if it can be.
        started_ = false;
        pcm_.close();
    }
}

void AudioOut::processStream(float** ins) {
    notWritten_ = false;
    if (!streamOutput_) return;
    const int channels = streamChannels_;
    const int inputs = ains;
    const bool extraPresent = AudioDeviceManager::instance().hasExtra();
    float* out = streamOutput_;
    for (int frame = 0; frame < buffersize; ++frame) {
        for (int channel = 0; channel < channels; ++channel, ++out) {
            // With 4 channels and 2 inputs, channels 2 and 3 are silenced, or left untouched while
            // an extra output is registered. `out` advances either way, as the buffer is
            // interleaved.
            if (channel < inputs) *out = ins[channel][frame];
            else if (!extraPresent) *out = 0.0f;
        }
    }
}

}  // namespace audio
