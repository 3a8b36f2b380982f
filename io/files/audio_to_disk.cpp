#include "io/files/audio_to_disk.h"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "objects/core/engine_services.h"
#include "objects/core/qel_error.h"
#include "objects/tables/sound_libraries.h"

namespace files {

namespace {

constexpr const char* kRunning =
    "audioToDisk:: it is not possible to change the number of in- and outputs because the audio is running.";

void put16(std::string& out, int v) {
    out += static_cast<char>(v & 255);
    out += static_cast<char>((v >> 8) & 255);
}
void put32(std::string& out, uint32_t v) {
    put16(out, static_cast<int>(v & 0xFFFF));
    put16(out, static_cast<int>(v >> 16));
}

int16_t toPcm(float v) {
    if (v > 1.0f) return 32767;
    if (v < -1.0f) return -32767;
    if (!(v == v)) return 0;  // NaN
    return static_cast<int16_t>(v * 32767.0f);
}

bool writeAll(int file, const void* bytes, size_t length) {
    const char* at = static_cast<const char*>(bytes);
    while (length > 0) {
        const ssize_t written = ::write(file, at, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        at += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

int truncated(float value) { return std::isfinite(value) && std::fabs(value) < 2e9f ? static_cast<int>(value) : -1000000; }

}  // namespace

std::string wavHeader(int channels, int rate, int64_t frames) {
    const uint32_t data = static_cast<uint32_t>(frames * channels * 2);
    std::string h = "RIFF";
    put32(h, data + 36);
    h += "WAVEfmt ";
    put32(h, 16);
    put16(h, 1);
    put16(h, channels);
    put32(h, static_cast<uint32_t>(rate));
    put32(h, static_cast<uint32_t>(channels * 16 * rate / 8));
    put16(h, channels * 2);
    put16(h, 16);
    h += "data";
    put32(h, data);
    return h;
}

AudioToDisk::AudioToDisk(EngineServices* engine, int id)
    : engine_(engine), id_(id), sndfileAvailable_(soundlib::current().libsnd) {
    ains = 1;
    kins = 3;
    kouts = 0;
    names_.emplace_back(kDefaultName);
    setbuffersize(buffersize);
}

AudioToDisk::~AudioToDisk() { stop(); }

void AudioToDisk::setbuffersize(int samples) {
    buffersize = samples;
    pcm_.assign(static_cast<size_t>(samples) * 2, 0);
    interleaved_.assign(static_cast<size_t>(samples) * 2, 0.0f);
}

void AudioToDisk::start(const std::string& path) {
    failed_ = false;
    frames_ = 0;
    channels_ = ains;
    if (sndfileAvailable_) {
        SF_INFO info{};
        info.samplerate = rate_;
        info.channels = channels_;
        info.format = (saveFormat_ == 3 ? SF_FORMAT_AIFF : SF_FORMAT_WAV) | depthCode_;
        sndfile_ = sf_open(path.c_str(), SFM_WRITE, &info);
        if (!sndfile_) throw QelError("audioToDisk: 1st controlinput:: can't make your output file.");
        // Without this libsndfile wraps samples beyond ±1 around.
        sf_command(sndfile_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    } else {
        file_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const std::string header = wavHeader(channels_, rate_, 0);
        if (file_ < 0 || !writeAll(file_, header.data(), header.size())) {
            if (file_ >= 0) ::close(file_);
            file_ = -1;
            throw QelError("audioToDisk: 1st controlinput:: can't make your .wav output file.");
        }
    }
    stopped_ = false;
}

bool AudioToDisk::stop() {
    if (stopped_) return true;
    stopped_ = true;
    bool ok = !failed_;
    if (sndfile_) {
        ok = sf_close(sndfile_) == 0 && ok;
        sndfile_ = nullptr;
    }
    if (file_ >= 0) {
        // Only whole frames that were written count; the header says exactly that.
        const off_t end = 44 + static_cast<off_t>(frames_) * channels_ * 2;
        const std::string header = wavHeader(channels_, rate_, frames_);
        ok = ftruncate(file_, end) == 0 && ok;
        ok = pwrite(file_, header.data(), header.size(), 0) == static_cast<ssize_t>(header.size()) && ok;
        ok = ::close(file_) == 0 && ok;
        file_ = -1;
    }
    return ok;
}

void AudioToDisk::noteFailure() {
    if (failed_) return;
    failed_ = true;
    if (engine_) engine_->appendError(kWriteFailed, id_);
}

void AudioToDisk::writeOwn(float** ins) {
    const int n = buffersize;
    int16_t* out = pcm_.data();
    if (channels_ == 1) {
        for (int i = 0; i < n; ++i) out[i] = toPcm(ins[0][i]);
    } else {
        for (int i = 0; i < n; ++i) {
            out[2 * i] = toPcm(ins[0][i]);
            out[2 * i + 1] = toPcm(ins[1][i]);
        }
    }
    const size_t bytes = static_cast<size_t>(n) * channels_ * sizeof(int16_t);
    // The header's 32-bit lengths end a WAV file just below 4 GiB.
    const bool fits = 36 + static_cast<uint64_t>(frames_) * channels_ * 2 + bytes <= 0xFFFFFFFFu;
    if (fits && writeAll(file_, out, bytes)) frames_ += n;
    else noteFailure();
}

void AudioToDisk::writeSndfile(float** ins) {
    const int n = buffersize;
    const float* frames = ins[0];
    if (channels_ == 2) {
        float* out = interleaved_.data();
        for (int i = 0; i < n; ++i) {
            out[2 * i] = ins[0][i];
            out[2 * i + 1] = ins[1][i];
        }
        frames = out;
    }
    const sf_count_t written = sf_writef_float(sndfile_, frames, n);
    if (written > 0) frames_ += written;
    if (written != n) noteFailure();
}

void AudioToDisk::process(float** ins, float** /*outs*/) {
    if (stopped_ || failed_) return;
    if (sndfile_) writeSndfile(ins);
    else if (file_ >= 0) writeOwn(ins);
}

bool AudioToDisk::kin(float value, int index) {
    const int number = truncated(value);
    switch (index) {
    case 0: {
        if (number != 0 && (number < 1 || number > static_cast<int>(names_.size())))
            throw QelError("audioToDisk:: that file number does not have a name.");
        const bool complete = stop();
        if (number != 0) start(names_[static_cast<size_t>(number - 1)]);
        if (!complete) throw QelError(kWriteFailed);  // of the recording that just ended
        break;
    }
    case 1:
        if (number < 1 || number > 3) throw QelError("audioToDisk: this save-format does not exist.");
        saveFormat_ = number;
        break;
    case 2:
        if (number == 16) depthCode_ = SF_FORMAT_PCM_16;
        else if (number == 24) depthCode_ = SF_FORMAT_PCM_24;
        else if (number == 32) depthCode_ = SF_FORMAT_PCM_32;
        else throw QelError("This bitdepth is not supported.");
        break;
    default: break;
    }
    return false;
}

bool AudioToDisk::conversate(char* text) {
    if (text[0] == '_') {
        if (!stopped_) throw QelError(kRunning);
        if (std::strcmp(text, "_UP") == 0) ains = 2;
        else if (std::strcmp(text, "_DWN") == 0) ains = 1;
        return false;
    }
    if (std::strcmp(text, "reset") == 0) {
        names_.clear();
        placeholder_ = false;
        return false;
    }
    if (placeholder_) {
        names_.clear();
        placeholder_ = false;
    }
    if (static_cast<int>(names_.size()) >= kMaxNames) throw QelError("audioToDisk: can't handle more than 128 files.");
    names_.emplace_back(text);
    return false;
}

}  // namespace files
