/*
 * Wraps one ALSA PCM behind timed transfers and lists the PCMs found in the name hints. open()
 * negotiates format, period layout and start rule in turn, noting the step in failedStep_ before
 * trying it, so an early return leaves the failing step behind. write() and read() both go through
 * transfer(), which loops over a non-blocking handle against one deadline. transfer() needs the
 * channel count that open() stores on success, and close() resets it.
 */
#include "platform/alsa/alsa_pcm.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace platform::alsa {

namespace {

void ignoreMessage(const char*, int, const char*, int, const char*, ...) {}

int64_t nowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The library returns an allocated string that the caller must free, or null when the hint has no
// such entry; null becomes an empty string here.
std::string hintValue(void* hint, const char* id) {
    char* value = snd_device_name_get_hint(hint, id);
    std::string result = value ? value : "";
    std::free(value);
    return result;
}

}  // namespace

std::vector<PcmName> listPcms(Direction direction) {
    std::vector<PcmName> result;
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0 || !hints) return result;
    const char* unwanted = direction == Direction::Playback ? "Input" : "Output";
    for (void** hint = hints; *hint; ++hint) {
        PcmName pcm{hintValue(*hint, "NAME"), hintValue(*hint, "DESC")};
        // A PCM that works in both directions has no IOID, so its value is empty and it passes for
        // playback and capture alike.
        if (pcm.name.empty() || hintValue(*hint, "IOID") == unwanted) continue;
        for (char& c : pcm.description)
            if (c == '\n') c = ' ';
        if (pcm.description.empty()) pcm.description = pcm.name;
        result.push_back(std::move(pcm));
    }
    snd_device_name_free_hint(hints);
    return result;
}

const char* errorText(int code) {
    if (code == -ETIMEDOUT) return "the device did not take or deliver data in time";
    return snd_strerror(code);
}

void silenceLibraryMessages() {
    static const bool done = [] {
        snd_lib_error_set_handler(&ignoreMessage);
        return true;
    }();
    (void)done;
}

int Pcm::open(const std::string& name, Direction direction, int channels, int rate, int periods) {
    close();
    failedStep_ = OpenStep::Open;
    const snd_pcm_stream_t stream = direction == Direction::Playback ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE;
    // Non-blocking mode makes transfers return -EAGAIN instead of waiting inside the library,
    // which lets transfer() bound the wait itself.
    int error = snd_pcm_open(&pcm_, name.c_str(), stream, SND_PCM_NONBLOCK);
    if (error < 0) {
        pcm_ = nullptr;
        return error;
    }
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    failedStep_ = OpenStep::Format;
    // The final 0 passed with this rate asks for exactly that rate; a configuration that cannot
    // give it fails at the Format step.
    unsigned exactRate = unsigned(rate);
    if ((error = snd_pcm_hw_params_any(pcm_, hw)) < 0 ||
        (error = snd_pcm_hw_params_set_access(pcm_, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
        (error = snd_pcm_hw_params_set_format(pcm_, hw, SND_PCM_FORMAT_S16)) < 0 ||
        (error = snd_pcm_hw_params_set_channels(pcm_, hw, unsigned(channels))) < 0 ||
        (error = snd_pcm_hw_params_set_rate(pcm_, hw, exactRate, 0)) < 0) {
        close();
        return error;
    }
    failedStep_ = OpenStep::Buffers;
    // Both values are in-out: the library writes back the nearest size it accepts, and the start
    // threshold below uses that period, which may differ from kPeriodFrames.
    snd_pcm_uframes_t period = kPeriodFrames;
    unsigned count = unsigned(periods);
    int dir = 0;
    if ((error = snd_pcm_hw_params_set_period_size_near(pcm_, hw, &period, &dir)) < 0 ||
        (error = snd_pcm_hw_params_set_periods_near(pcm_, hw, &count, &dir)) < 0 ||
        (error = snd_pcm_hw_params(pcm_, hw)) < 0) {
        close();
        return error;
    }
    failedStep_ = OpenStep::Start;
    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    // Playback starts with its first period, as a queued wave buffer would.
    if ((error = snd_pcm_sw_params_current(pcm_, sw)) < 0 ||
        (error = snd_pcm_sw_params_set_avail_min(pcm_, sw, period)) < 0 ||
        (error = snd_pcm_sw_params_set_start_threshold(pcm_, sw, period)) < 0 ||
        (error = snd_pcm_sw_params(pcm_, sw)) < 0 || (error = snd_pcm_prepare(pcm_)) < 0 ||
        (direction == Direction::Capture && (error = snd_pcm_start(pcm_)) < 0)) {
        close();
        return error;
    }
    channels_ = channels;
    failedStep_ = OpenStep::None;
    return 0;
}

void Pcm::close() {
    if (!pcm_) return;
    snd_pcm_drop(pcm_);
    snd_pcm_close(pcm_);
    pcm_ = nullptr;
    channels_ = 0;
}

int Pcm::write(const int16_t* samples, int frames, int timeoutMs) {
    return transfer(const_cast<int16_t*>(samples), frames, timeoutMs, false);
}

int Pcm::read(int16_t* samples, int frames, int timeoutMs) {
    if (channels_ > 0) std::memset(samples, 0, size_t(frames) * size_t(channels_) * sizeof(int16_t));
    return transfer(samples, frames, timeoutMs, true);
}

int Pcm::transfer(int16_t* samples, int frames, int timeoutMs, bool capture) {
    if (!pcm_) return -EBADFD;
    // One deadline covers the whole transfer, so several short waits cannot add up to more than
    // the timeout.
    const int64_t deadline = nowMs() + timeoutMs;
    int16_t* at = samples;
    snd_pcm_sframes_t left = frames;
    while (left > 0) {
        const snd_pcm_sframes_t done = capture ? snd_pcm_readi(pcm_, at, snd_pcm_uframes_t(left))
                                               : snd_pcm_writei(pcm_, at, snd_pcm_uframes_t(left));
        if (done > 0) {
            // ALSA counts frames but the pointer counts samples: 256 stereo frames move it by 512.
            at += done * channels_;
            left -= done;
            continue;
        }
        int error = int(done);
        if (done == 0 || error == -EAGAIN) {
            const int64_t remaining = deadline - nowMs();
            if (remaining <= 0) return -ETIMEDOUT;
            error = snd_pcm_wait(pcm_, int(remaining));
            if (error == 0) return -ETIMEDOUT;
            if (error > 0) continue;
        }
        // Under- or overrun, or a suspended device: prepare again and go on.
        error = snd_pcm_recover(pcm_, error, 1);
        if (error < 0) return error;
        // Recovery from an overrun leaves the PCM prepared but not running, so capture is started
        // again as in open(). Playback restarts by itself once a period is queued.
        if (capture && snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED) {
            error = snd_pcm_start(pcm_);
            if (error < 0) return error;
        }
        // Without this check, a device that fails again after each recovery would keep the loop
        // going past the deadline.
        if (nowMs() >= deadline) return -ETIMEDOUT;
    }
    return 0;
}

}  // namespace platform::alsa
