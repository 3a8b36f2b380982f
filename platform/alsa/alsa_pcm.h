// ALSA PCM access for the sound-card device objects: the list of PCMs that
// the configuration offers, and one interleaved 16-bit PCM opened with fixed
// 512-frame periods. Transfers block with a bounded wait, so a device that
// stops taking data can never hang the audio thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

typedef struct _snd_pcm snd_pcm_t;

namespace platform::alsa {

enum class Direction { Playback, Capture };

struct PcmName {
    std::string name;         // what snd_pcm_open takes
    std::string description;  // the hint's description, lines joined with blanks
};

// The PCMs of the configuration's name hints usable in `direction`, in hint order.
std::vector<PcmName> listPcms(Direction direction);

// snd_strerror of a negative error code; also knows -ETIMEDOUT.
const char* errorText(int code);

// Routes alsa-lib's own diagnostics away from standard error (once, process-wide).
void silenceLibraryMessages();

// The step of an open that failed, so callers can choose their own texts.
enum class OpenStep { None, Open, Format, Buffers, Start };

class Pcm {
public:
    static constexpr int kPeriodFrames = 512;

    Pcm() = default;
    ~Pcm() { close(); }
    Pcm(const Pcm&) = delete;
    Pcm& operator=(const Pcm&) = delete;

    // Opens `name` with S16 interleaved samples, `channels`, `rate`, 512-frame
    // periods and `periods` of them. 0 or a negative error code; failedStep()
    // tells where it failed. A capture PCM is started at once.
    int open(const std::string& name, Direction direction, int channels, int rate, int periods);
    void close();  // drops what is queued
    bool isOpen() const { return pcm_ != nullptr; }
    OpenStep failedStep() const { return failedStep_; }

    // Transfers `frames` whole frames, waiting at most `timeoutMs` in all for
    // the device; recovers from under- and overruns. 0, -ETIMEDOUT or another
    // negative error code. Capture clears `samples` first: some PCMs deliver
    // nothing into the caller's buffer.
    int write(const int16_t* samples, int frames, int timeoutMs);
    int read(int16_t* samples, int frames, int timeoutMs);

    int channels() const { return channels_; }

private:
    int transfer(int16_t* samples, int frames, int timeoutMs, bool capture);

    snd_pcm_t* pcm_ = nullptr;
    int channels_ = 0;
    OpenStep failedStep_ = OpenStep::None;
};

}  // namespace platform::alsa
