// What the three device objects share: the kinds of device, the rule for the
// number of device buffers, the 16-bit sample conversion and the selection
// that the command thread changes while the audio thread may start a device.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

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
// audio thread may read it to start the device on its first block. Published
// without waiting: the writer fills the slot that is not published and then
// publishes it; a reader copies the published slot and only copies again if
// two changes overtook it meanwhile, never waiting for the writer.
class SharedSelection {
public:
    SharedSelection() { store(Selection{}); }

    Selection load() const {
        for (;;) {
            const Slot& slot = slots_[published_.load(std::memory_order_acquire)];
            const uint32_t before = slot.sequence.load(std::memory_order_acquire);
            uint64_t words[kWords];
            for (size_t i = 0; i < kWords; ++i) words[i] = slot.words[i].load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if ((before & 1) == 0 && slot.sequence.load(std::memory_order_relaxed) == before) {
                Selection copy;
                std::memcpy(static_cast<void*>(&copy), words, sizeof(Selection));
                return copy;
            }
        }
    }

    // One writer at a time (the command thread).
    void store(const Selection& value) {
        Slot& slot = slots_[published_.load(std::memory_order_relaxed) ^ 1u];
        uint64_t words[kWords] = {};
        std::memcpy(words, static_cast<const void*>(&value), sizeof(Selection));
        slot.sequence.fetch_add(1, std::memory_order_relaxed);  // odd: being written
        std::atomic_thread_fence(std::memory_order_release);
        for (size_t i = 0; i < kWords; ++i) slot.words[i].store(words[i], std::memory_order_relaxed);
        slot.sequence.fetch_add(1, std::memory_order_release);
        published_.store(static_cast<unsigned>(&slot - slots_), std::memory_order_release);
    }

private:
    static_assert(std::is_trivially_copyable_v<Selection>);
    static constexpr size_t kWords = (sizeof(Selection) + 7) / 8;
    struct Slot {
        std::atomic<uint32_t> sequence{0};
        std::atomic<uint64_t> words[kWords] = {};
    };
    Slot slots_[2];
    std::atomic<unsigned> published_{0};
};

}  // namespace audio
