#include "platform/portaudio/pa18.h"

// Taken before the library's header, whose macros carry the same names.
namespace {
constexpr pa18::PaSampleFormat kFloat32 = pa18::paFloat32;
constexpr pa18::PaStreamFlags kClipOff = pa18::paClipOff;
constexpr pa18::PaStreamFlags kDitherOff = pa18::paDitherOff;
constexpr pa18::PaDeviceID kNoDevice = pa18::paNoDevice;
}  // namespace

#include <jack/jack.h>
#include <pa_jack.h>
#include <portaudio.h>

#include <cstdlib>
#include <new>
#include <vector>

namespace pa18 {

const PaError paInvalidSampleRate = ::paInvalidSampleRate;
const PaError paInvalidDevice = ::paInvalidDevice;

struct PortAudioStream {
    PaStream* stream = nullptr;
    PortAudioCallback* callback = nullptr;
    void* userData = nullptr;
};

namespace {

struct JackDevice {
    PaDeviceIndex index;  // in the library's own list
    double rate;          // the one listed rate
    PaDeviceInfo info;
};

std::vector<JackDevice> devices;
bool initialized = false;
bool jackHostActive = false;

void ignoreJackMessage(const char*) {}

int adapt(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
          PaStreamCallbackFlags, void* self) {
    auto* stream = static_cast<PortAudioStream*>(self);
    const int result = stream->callback(const_cast<void*>(input), output, frames,
                                        time ? time->outputBufferDacTime : 0.0, stream->userData);
    return result == 0 ? paContinue : paComplete;
}

const JackDevice* device(PaDeviceID id) {
    if (id < 0 || size_t(id) >= devices.size()) return nullptr;
    return &devices[size_t(id)];
}

PaError parameters(PaDeviceID id, int channels, PaSampleFormat format, double rate, unsigned long frames,
                   unsigned long buffers, bool input, PaStreamParameters& out) {
    const JackDevice* jack = device(id);
    if (!jack) return ::paInvalidDevice;
    const ::PaDeviceInfo* info = ::Pa_GetDeviceInfo(jack->index);
    out.device = jack->index;
    out.channelCount = channels;
    out.sampleFormat = format == kFloat32 ? paFloat32 : ::PaSampleFormat(format);
    out.suggestedLatency = buffers == 0 || rate <= 0.0
                               ? (input ? info->defaultLowInputLatency : info->defaultLowOutputLatency)
                               : double(buffers) * double(frames) / rate;
    out.hostApiSpecificStreamInfo = nullptr;
    return paNoError;
}

bool serverAnswers() {
    jack_status_t status{};
    jack_client_t* check = jack_client_open("QELcheck", JackNoStartServer, &status);
    if (!check) return false;
    jack_client_close(check);
    return true;
}

}  // namespace

void prepareProcess() {
    static const bool done = [] {
        setenv("JACK_NO_START_SERVER", "1", 0);
        jack_set_error_function(&ignoreJackMessage);
        jack_set_info_function(&ignoreJackMessage);
        return true;
    }();
    (void)done;
}

PaError Pa_Initialize() {
    if (initialized) return paNoError;
    prepareProcess();
    PaJack_SetClientName("QEL");
    PaError error = ::Pa_Initialize();
    if (error != paNoError) return error;
    // A busy server (many clients or servers starting at once) can turn the
    // library's client away; while the server is there, ask again.
    PaHostApiIndex jack = ::Pa_HostApiTypeIdToHostApiIndex(paJACK);
    for (int attempt = 0; jack < 0 && attempt < 3 && serverAnswers(); ++attempt) {
        ::Pa_Terminate();
        if ((error = ::Pa_Initialize()) != paNoError) return error;
        jack = ::Pa_HostApiTypeIdToHostApiIndex(paJACK);
    }
    initialized = true;
    devices.clear();
    if (jack < 0) return paNoError;  // no server: no devices
    jackHostActive = true;
    const PaDeviceIndex count = ::Pa_GetDeviceCount();
    for (PaDeviceIndex index = 0; index < count; ++index) {
        const ::PaDeviceInfo* info = ::Pa_GetDeviceInfo(index);
        if (!info || info->hostApi != jack) continue;
        devices.push_back(JackDevice{index, info->defaultSampleRate, {}});
    }
    // The rate pointers point into the vector's final storage.
    for (JackDevice& d : devices) {
        const ::PaDeviceInfo* info = ::Pa_GetDeviceInfo(d.index);
        d.info = PaDeviceInfo{1, info->name, info->maxInputChannels, info->maxOutputChannels, 1, &d.rate,
                              kFloat32};
    }
    return paNoError;
}

PaError Pa_Terminate() {
    if (!initialized) return paNoError;
    devices.clear();
    initialized = false;
    if (jackHostActive) {
        jackHostActive = false;
        // The library aborts when its JACK client cannot be closed because
        // the server has gone; the process then keeps the library as it is.
        if (!serverAnswers()) return paNoError;
    }
    return ::Pa_Terminate();
}

int Pa_CountDevices() { return int(devices.size()); }

const PaDeviceInfo* Pa_GetDeviceInfo(PaDeviceID id) {
    const JackDevice* jack = device(id);
    return jack ? &jack->info : nullptr;
}

PaError Pa_OpenStream(PortAudioStream** stream, PaDeviceID inputDevice, int numInputChannels,
                      PaSampleFormat inputSampleFormat, void*, PaDeviceID outputDevice, int numOutputChannels,
                      PaSampleFormat outputSampleFormat, void*, double sampleRate, unsigned long framesPerBuffer,
                      unsigned long numberOfBuffers, PaStreamFlags streamFlags, PortAudioCallback* callback,
                      void* userData) {
    if (!stream || !callback) return ::paBadStreamPtr;
    *stream = nullptr;
    PaStreamParameters in{}, out{};
    const bool hasInput = inputDevice != kNoDevice && numInputChannels > 0;
    const bool hasOutput = outputDevice != kNoDevice && numOutputChannels > 0;
    PaError error = paNoError;
    if (hasInput && (error = parameters(inputDevice, numInputChannels, inputSampleFormat, sampleRate,
                                        framesPerBuffer, numberOfBuffers, true, in)) != paNoError)
        return error;
    if (hasOutput && (error = parameters(outputDevice, numOutputChannels, outputSampleFormat, sampleRate,
                                         framesPerBuffer, numberOfBuffers, false, out)) != paNoError)
        return error;
    auto* made = new (std::nothrow) PortAudioStream{nullptr, callback, userData};
    if (!made) return ::paInsufficientMemory;
    ::PaStreamFlags flags = paNoFlag;
    if (streamFlags & kClipOff) flags |= paClipOff;
    if (streamFlags & kDitherOff) flags |= paDitherOff;
    error = ::Pa_OpenStream(&made->stream, hasInput ? &in : nullptr, hasOutput ? &out : nullptr, sampleRate,
                            framesPerBuffer, flags, &adapt, made);
    if (error != paNoError) {
        delete made;
        return error;
    }
    *stream = made;
    return paNoError;
}

PaError Pa_StartStream(PortAudioStream* stream) {
    return stream ? ::Pa_StartStream(stream->stream) : ::paBadStreamPtr;
}

PaError Pa_StopStream(PortAudioStream* stream) {
    return stream ? ::Pa_StopStream(stream->stream) : ::paBadStreamPtr;
}

PaError Pa_CloseStream(PortAudioStream* stream) {
    if (!stream) return ::paBadStreamPtr;
    const PaError error = ::Pa_CloseStream(stream->stream);
    delete stream;
    return error;
}

const char* Pa_GetErrorText(PaError error) { return ::Pa_GetErrorText(error); }

}  // namespace pa18

// Only the JACK host is used. The library's ALSA and OSS hosts enumerate
// devices on every initialisation and abort the process on some system
// configurations (an ALSA configuration without any PCM trips an assertion),
// so the process provides their entry points: the library then finds those
// hosts unavailable, as it does when a host reports no representation.
extern "C" {
__attribute__((visibility("default"))) PaError PaAlsa_Initialize(void** hostApi, PaHostApiIndex) {
    *hostApi = nullptr;
    return paNoError;
}
__attribute__((visibility("default"))) PaError PaOSS_Initialize(void** hostApi, PaHostApiIndex) {
    *hostApi = nullptr;
    return paNoError;
}
}
