// The calls of the older PortAudio programming interface that the audio
// device manager uses, offered over the PortAudio library of the system and
// restricted to its JACK host: the device list is the JACK devices only, and
// each device lists exactly one sample rate, its default rate.
//
// Nothing here ever starts a JACK server: Pa_Initialize sets
// JACK_NO_START_SERVER unless the environment already sets it, and a process
// without a running server simply sees no devices.
#pragma once

namespace pa18 {

typedef int PaError;
typedef int PaDeviceID;
typedef unsigned long PaSampleFormat;
typedef unsigned long PaStreamFlags;
typedef double PaTimestamp;
struct PortAudioStream;

constexpr PaError paNoError = 0;
constexpr PaDeviceID paNoDevice = -1;
constexpr PaSampleFormat paFloat32 = 1ul << 0;
constexpr PaStreamFlags paNoFlag = 0;
constexpr PaStreamFlags paClipOff = 1ul << 0;
constexpr PaStreamFlags paDitherOff = 1ul << 1;

// Error codes are the library's own; these two are named because callers
// choose texts by them.
extern const PaError paInvalidSampleRate;
extern const PaError paInvalidDevice;

struct PaDeviceInfo {
    int structVersion;
    const char* name;
    int maxInputChannels;
    int maxOutputChannels;
    int numSampleRates;  // -1 would mean a range; always 1 here
    const double* sampleRates;
    PaSampleFormat nativeSampleFormats;
};

// Runs on the library's callback thread. Interleaved buffers; `input` is null
// when the stream has no input. Return 0 to go on, anything else to end.
typedef int(PortAudioCallback)(void* input, void* output, unsigned long framesPerBuffer, PaTimestamp outTime,
                               void* userData);

// Sets JACK_NO_START_SERVER (unless set) and routes the JACK library's
// messages away from standard error. Call it before other threads run: it
// changes the environment. Pa_Initialize calls it too.
void prepareProcess();

PaError Pa_Initialize();
PaError Pa_Terminate();
int Pa_CountDevices();
const PaDeviceInfo* Pa_GetDeviceInfo(PaDeviceID device);  // null when out of range

// `numberOfBuffers` 0 lets the library choose the latency.
PaError Pa_OpenStream(PortAudioStream** stream, PaDeviceID inputDevice, int numInputChannels,
                      PaSampleFormat inputSampleFormat, void* inputDriverInfo, PaDeviceID outputDevice,
                      int numOutputChannels, PaSampleFormat outputSampleFormat, void* outputDriverInfo,
                      double sampleRate, unsigned long framesPerBuffer, unsigned long numberOfBuffers,
                      PaStreamFlags streamFlags, PortAudioCallback* callback, void* userData);
PaError Pa_StartStream(PortAudioStream* stream);
PaError Pa_StopStream(PortAudioStream* stream);
PaError Pa_CloseStream(PortAudioStream* stream);
const char* Pa_GetErrorText(PaError error);

}  // namespace pa18
