// What the three device objects share: the kinds of device, the rule for the
// number of device buffers, the 16-bit sample conversion and the selection
// that the command thread changes while the audio thread may start a device.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

namespace audio {

enum class DeviceMode { DirectSound = 0, Multimedia = 1, Asio = 2 };

constexpr int kStagingFrames = 512;          // device buffers: 512 stereo frames (2048 bytes)
constexpr int kStagingSamples = 2 * kStagingFrames;
constexpr int kMinBuffers = 2;
constexpr int kMaxBuffers = 40;

// "setbuf " N: negative adds |N| to the mode's default, 0 is the default,
// positive is taken as given; outside ASIO the result lies in 2 ... 40.
inline int bufferCount(int requested, int modeDefault, DeviceMode mode) {
    const long long wanted = requested < 0 ? (long long)modeDefault - requested : requested == 0 ? modeDefault : requested;
    if (mode == DeviceMode::Asio) return wanted > INT32_MAX ? INT32_MAX : int(wanted);
    return wanted < kMinBuffers ? kMinBuffers : wanted > kMaxBuffers ? kMaxBuffers : int(wanted);
}

// One output sample for a 16-bit device: clipped to +-32767 (never -32768),
// otherwise truncated toward zero. NaN, which no device can play, gives 0.
inline int16_t toSample16(float x) {
    if (x > 1.0f) return 32767;
    if (x < -1.0f) return -32767;
    if (x != x) return 0;
    return int16_t(x * 32767.0f);
}

constexpr float kInputScale = 1.0f / 32767.0f;

// The device a device object has selected. Plain data, so a copy is cheap.
struct Selection {
    DeviceMode mode = DeviceMode::Multimedia;
    int waveDevice = -1;    // -1: the default PCM
    int asioDevice = 0;
    int buffers = 0;
    char pcm[128] = "default";  // the PCM a Multimedia or DirectSound start opens

    void setPcm(const std::string& name) { std::snprintf(pcm, sizeof pcm, "%s", name.c_str()); }
};

// The command thread changes the selection ("setport ", "setbuf ") while the
// audio thread may read it to start the device on its first block. Both
// sides only copy the few bytes under this flag, never wait on anything else.
class SharedSelection {
public:
    Selection load() const {
        lock();
        Selection copy = value_;
        unlock();
        return copy;
    }
    void store(const Selection& value) {
        lock();
        value_ = value;
        unlock();
    }

private:
    void lock() const {
        while (busy_.exchange(true, std::memory_order_acquire)) __builtin_ia32_pause();
    }
    void unlock() const { busy_.store(false, std::memory_order_release); }

    mutable std::atomic<bool> busy_{false};
    Selection value_;
};

}  // namespace audio
