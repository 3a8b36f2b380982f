/*
 * Keeps the device lists, the registered input, output and extra output, and the one callback
 * stream that serves them. Registration stores plain pointers; usesAsio reads the selections
 * behind them and decides whether a stream may open, and startStream relies on that verdict when
 * it indexes the device list and fills setup_. From then on the library's thread enters callback,
 * which hands each buffer to the installed cycle with the channel counts from setup_. stopStream
 * ends the stream first and the objects after it. The ALSA lists are cached briefly, while the
 * ASIO list is read once.
 */
#include "io/audio/audio_device_manager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "io/audio/audio_in.h"
#include "io/audio/audio_out.h"
#include "io/audio/audio_out_extra.h"
#include "objects/core/qel_error.h"
#include "platform/clock.h"

namespace audio {

namespace {

// Long enough for a caller that walks port after port to work on one listing, short enough for a
// changed configuration to show up soon.
constexpr uint32_t kPcmListMaxAgeMs = 1000;
// asioName writes up to this many bytes, terminator included, so its caller must hand over a
// buffer at least this big; longer names are cut.
constexpr int kPortNameBytes = 256;

}  // namespace

// Two listed rates are tried as exact values first and then as the ends of a range, in either
// order: {48000, 8000} accepts 44100, while {8000, 22050, 48000} does not, because three entries
// are a plain list. An empty list accepts nothing.
bool rateAccepted(const pa18::PaDeviceInfo& device, double rate) {
    if (device.numSampleRates == -1) return true;
    for (int i = 0; i < device.numSampleRates; ++i)
        if (device.sampleRates[i] == rate) return true;
    if (device.numSampleRates == 2) {
        const double low = std::min(device.sampleRates[0], device.sampleRates[1]);
        const double high = std::max(device.sampleRates[0], device.sampleRates[1]);
        return rate >= low && rate <= high;
    }
    return false;
}

AudioDeviceManager& AudioDeviceManager::instance() {
    static AudioDeviceManager manager;
    return manager;
}

AudioDeviceManager::AudioDeviceManager() {
    platform::alsa::silenceLibraryMessages();
    pa18::prepareProcess();
}

// The stream has to be closed before the library that runs it is terminated.
AudioDeviceManager::~AudioDeviceManager() {
    stopStream();
    if (libraryReady_) pa18::Pa_Terminate();
}

void AudioDeviceManager::initialiseLibrary() {
    if (libraryReady_) return;
    libraryReady_ = true;  // a library that fails to start offers no devices; it is not retried
    // On failure nAsio_ stays 0 and asio_ empty, so asioCount gives 0 and asioDevice gives null
    // for every index.
    if (pa18::Pa_Initialize() != pa18::paNoError) return;
    nAsio_ = pa18::Pa_CountDevices();
    for (int device = 0; device < nAsio_; ++device) asio_.push_back(pa18::Pa_GetDeviceInfo(device));
}

void AudioDeviceManager::refreshPcms() {
    const uint32_t now = platform::msClock();
    // pcmsRead_ is kept apart from the time because 0 is a possible clock reading too. A list read
    // at 5000 is kept by a call at 5999 and read again by one at 6000.
    if (pcmsRead_ && platform::msSince(now, pcmsReadAt_) < kPcmListMaxAgeMs) return;
    pcmOut_ = platform::alsa::listPcms(platform::alsa::Direction::Playback);
    pcmIn_ = platform::alsa::listPcms(platform::alsa::Direction::Capture);
    pcmsRead_ = true;
    pcmsReadAt_ = now;
}

int AudioDeviceManager::waveOutCount() {
    refreshPcms();
    return int(pcmOut_.size());
}

int AudioDeviceManager::waveInCount() {
    refreshPcms();
    return int(pcmIn_.size());
}

// Looks into the list as last read and does not refresh it, so waveOutCount comes first; until a
// list is read every index gives null. The pointer is lost when a later count call, for either
// direction, replaces the lists.
const platform::alsa::PcmName* AudioDeviceManager::waveOut(int index) {
    return index >= 0 && size_t(index) < pcmOut_.size() ? &pcmOut_[size_t(index)] : nullptr;
}

const platform::alsa::PcmName* AudioDeviceManager::waveIn(int index) {
    return index >= 0 && size_t(index) < pcmIn_.size() ? &pcmIn_[size_t(index)] : nullptr;
}

int AudioDeviceManager::asioCount() {
    initialiseLibrary();
    return nAsio_;
}

const pa18::PaDeviceInfo* AudioDeviceManager::asioDevice(int index) {
    initialiseLibrary();
    return index >= 0 && index < nAsio_ ? asio_[size_t(index)] : nullptr;
}

void AudioDeviceManager::asioName(int index, char* text) {
    text[0] = '\0';
    const pa18::PaDeviceInfo* device = asioDevice(index);
    if (!device) return;
    const char* name = device->name ? device->name : "";
    // A device called "system" becomes "ASIO: system"; a name that already starts with "ASIO" is
    // not prefixed twice.
    if (std::strncmp(name, "ASIO", 4) == 0) std::snprintf(text, kPortNameBytes, "%s", name);
    else std::snprintf(text, kPortNameBytes, "ASIO: %s", name);
}

void AudioDeviceManager::selectPort(int port) {
    if (port < 0 || port >= asioCount()) throw QelError("ASIO: this port does not exist.");
    selectedAsio_ = port;
}

void AudioDeviceManager::registerIn(AudioIn* in) {
    // Thrown before in_ is touched, so the existing registration survives the refusal.
    if (in_)
        throw QelError(
            "you can only have one audioIn - doubleclick on the existing audioIn to select an ASIO driver and select "
            "this object and press PAGE_UP to get more outputs.");
    in_ = in;
}

void AudioDeviceManager::registerOut(AudioOut* out) {
    if (out_)
        throw QelError("you can only have one audioOut - select the existing object and press PAGE_UP to get more inputs.");
    out_ = out;
}

void AudioDeviceManager::unregisterIn(AudioIn* in) {
    // The comparison keeps an object that was never registered from removing the one that is.
    if (in_ == in) in_ = nullptr;
}

void AudioDeviceManager::unregisterOut(AudioOut* out) {
    if (out_ == out) out_ = nullptr;
}

void AudioDeviceManager::unregisterExtra(AudioOutExtra* extra) {
    // Compare and clear are one atomic step: if a newer extra has registered meanwhile, it stays.
    // The copy is needed because a failed exchange overwrites its first argument.
    AudioOutExtra* expected = extra;
    extra_.compare_exchange_strong(expected, nullptr);
}

// With one object registered its own mode decides; with two, both must have selected ASIO, and a
// mixed choice throws instead of falling back. A true result also means that the device indexes
// exist and have channels in the needed direction.
bool AudioDeviceManager::usesAsio() {
    AudioIn* in = in_;
    AudioOut* out = out_;
    if (!in && !out) return false;
    const Selection inSelection = in ? in->selection() : Selection{};
    const Selection outSelection = out ? out->selection() : Selection{};
    const bool inAsio = in && inSelection.mode == DeviceMode::Asio;
    const bool outAsio = out && outSelection.mode == DeviceMode::Asio;
    if (in && out) {
        if (!inAsio && !outAsio) return false;
        if (!outAsio)
            throw QelError(
                "Warning: ASIO can only be started when as well audioIn as audioOut have selected ASIO. Doubleclick on "
                "audioOut to select an ASIO driver.");
        if (!inAsio)
            throw QelError(
                "Warning: ASIO can only be used when as well audioIn as audioOut have selected ASIO. Doubleclick on "
                "audioIn to select an ASIO driver.");
        // One stream carries both directions, so there can be only one rate and one buffer size.
        if (in->sampleRate() != out->sampleRate())
            throw QelError("Warning (ASIO): audioIn and audioOut do not have the same samplerate.");
        if (in->buffersize != out->buffersize)
            throw QelError("Warning (ASIO): audioIn and audioOut do not have the same buffersize.");
    } else if (!inAsio && !outAsio) {
        return false;
    }
    initialiseLibrary();
    if (in) {
        const pa18::PaDeviceInfo* device = asioDevice(inSelection.asioDevice);
        if (!device) throw QelError("audioIn:: error: the audioIn object has selected a port which does not exist.");
        if (device->maxInputChannels <= 0)
            throw QelError(
                "audioIn:: the selected device does not have any audio inputs at all. Doubleclick on audioIn and select "
                "an other device.");
    }
    if (out) {
        const pa18::PaDeviceInfo* device = asioDevice(outSelection.asioDevice);
        if (!device) throw QelError("audioOut:: error: the audioOut object has selected a port which does not exist.");
        if (device->maxOutputChannels <= 0)
            throw QelError(
                "audioOut:: the selected device does not have any audio outputs at all. Doubleclick on audioOut and "
                "select an other device.");
    }
    // The two rates are equal by now, so one check is made, against the output's device when there
    // is an output.
    const pa18::PaDeviceInfo* device = asioDevice(out ? outSelection.asioDevice : inSelection.asioDevice);
    const int rate = out ? out->sampleRate() : in->sampleRate();
    if (!rateAccepted(*device, double(rate)))
        throw QelError(
            "audio:: the selected samplerate is not supported by your hardware. Please select a valid samplerate in "
            "the 'Options' menu.");
    return true;
}

void AudioDeviceManager::startStream() {
    // usesAsio runs before any state changes, so its exceptions leave the manager stopped.
    if (streamRunning() || !usesAsio()) return;
    running_.store(true, std::memory_order_release);
    setup_ = StreamSetup{};
    AudioIn* in = in_;
    AudioOut* out = out_;
    if (in) {
        const Selection selection = in->selection();
        // An object may have more ports than the device has channels: 8 outputs on audioIn with a
        // 2-input device open 2 channels. usesAsio has already checked the index used here.
        setup_.inputChannels = std::min(in->aouts, asio_[size_t(selection.asioDevice)]->maxInputChannels);
        setup_.inputDevice = selection.asioDevice;
        setup_.sampleRate = in->sampleRate();
        setup_.framesPerBuffer = in->buffersize;
        setup_.buffers = selection.buffers;
    }
    if (out) {
        const Selection selection = out->selection();
        const AudioOutExtra* extra = extra_.load();
        // The extra object's inputs follow audioOut's own in the same stream: 2 + 2 inputs open 4
        // channels, or 2 if the device has no more.
        setup_.outputChannels =
            std::min(out->ains + (extra ? extra->ains : 0), asio_[size_t(selection.asioDevice)]->maxOutputChannels);
        setup_.outputDevice = selection.asioDevice;
        // With both objects present this rewrites equal values; the buffer count is the one that
        // can differ, and there the output's choice wins.
        setup_.sampleRate = out->sampleRate();
        setup_.framesPerBuffer = out->buffersize;
        setup_.buffers = selection.buffers;
    }
    // A side without an object keeps device -1 and 0 channels, which opens the stream in one
    // direction only. A negative buffer count becomes 0, since the cast would turn it into a huge
    // unsigned number.
    pa18::PaError error = pa18::Pa_OpenStream(
        &stream_, setup_.inputDevice, setup_.inputChannels, pa18::paFloat32, nullptr, setup_.outputDevice,
        setup_.outputChannels, pa18::paFloat32, nullptr, double(setup_.sampleRate),
        (unsigned long)setup_.framesPerBuffer, (unsigned long)std::max(setup_.buffers, 0), pa18::paDitherOff,
        &AudioDeviceManager::callback, this);
    if (error == pa18::paNoError) {
        // Marked started before the first callback can reach them.
        if (out) out->start();
        if (in) in->start();
        error = pa18::Pa_StartStream(stream_);
        // The stream is open but not running, so it is closed here; the shared failure path below
        // only drops the pointer.
        if (error != pa18::paNoError) {
            pa18::Pa_CloseStream(stream_);
            stream_ = nullptr;
        }
    }
    if (error == pa18::paNoError) return;
    // Reached by a failed open as well as a failed start, so stop() may be called on objects whose
    // start() never ran.
    running_.store(false, std::memory_order_release);
    stream_ = nullptr;
    if (out) out->stop();
    if (in) in->stop();
    // The device's listed rates passed usesAsio, yet the open or start was refused for the rate,
    // hence a text of its own.
    if (error == pa18::paInvalidSampleRate)
        throw QelError(
            "audio:: your hardware is capable of this samplerate, but you have to select it first in the options panel "
            "of your hardware.");
    throw QelError::format("audio:: an error occured while initialising the audio: %s", pa18::Pa_GetErrorText(error));
}

void AudioDeviceManager::stopStream() {
    // The exchange lets one caller through; a second call, or one after a failed start, finds
    // false and does nothing.
    if (!running_.exchange(false, std::memory_order_acq_rel)) return;
    if (stream_) {
        // The stream ends before the objects are stopped, so no callback reaches an object that
        // has already been stopped.
        pa18::Pa_StopStream(stream_);
        pa18::Pa_CloseStream(stream_);
        stream_ = nullptr;
    }
    if (out_) out_->stop();
    if (in_) in_->stop();
}

// Static because the library takes a plain function pointer; self is the manager given to
// Pa_OpenStream. The return value 0 keeps the stream running, also while no cycle is installed.
int AudioDeviceManager::callback(void* input, void* output, unsigned long frames, pa18::PaTimestamp, void* self) {
    auto* manager = static_cast<AudioDeviceManager*>(self);
    CallbackCycle* cycle = manager->cycle_.load(std::memory_order_acquire);
    if (!cycle) return 0;
    cycle->runCallbackCycle(static_cast<const float*>(input), manager->setup_.inputChannels,
                            static_cast<float*>(output), manager->setup_.outputChannels, int(frames));
    return 0;
}

}  // namespace audio
