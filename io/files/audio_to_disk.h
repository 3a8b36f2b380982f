// `audioToDisk`: records one or two audio inputs into a file, through
// libsndfile (WAV or AIFF, 16, 24 or 32 bits) or, without it, through its own
// 16-bit WAV writer. Samples beyond ±1 are clipped; the header is right after
// every stop, and a failed write is reported instead of passing unnoticed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "objects/core/patch_object.h"

class EngineServices;
struct sf_private_tag;

namespace files {

// The 44-byte header of a 16-bit PCM WAV file holding `frames` frames.
std::string wavHeader(int channels, int rate, int64_t frames);

class AudioToDisk : public PatchObject {
public:
    static constexpr int kMaxNames = 128;
    static constexpr const char* kDefaultName = "../noname.wav";
    static constexpr const char* kWriteFailed =
        "audioToDisk:: writing the file failed (disk full?); it holds what was recorded before.";

    AudioToDisk(EngineServices* engine, int id);
    ~AudioToDisk() override;

    bool kin(float value, int index) override;
    void process(float** ins, float** outs) override;
    void setbuffersize(int samples) override;
    void setsamplerate(int samplesPerSecond) override { rate_ = samplesPerSecond; }
    void reset() override { stopQuietly(); }
    bool conversate(char* text) override;

    bool recording() const { return !stopped_; }
    bool usesSndfile() const { return sndfileAvailable_; }
    const std::vector<std::string>& names() const { return names_; }
    int64_t framesWritten() const { return frames_; }

private:
    void start(const std::string& path);
    bool stop();  // false when a write failed during the recording
    void stopQuietly() { stop(); }
    void writeOwn(float** ins);
    void writeSndfile(float** ins);
    void noteFailure();

    EngineServices* engine_;
    int id_;
    bool sndfileAvailable_;
    std::vector<std::string> names_;
    bool placeholder_ = true;
    bool stopped_ = true;
    int saveFormat_ = 1;
    int depthCode_ = 2;
    int rate_ = 44100;
    int channels_ = 1;

    int file_ = -1;                  // own writer
    int64_t frames_ = 0;
    std::vector<int16_t> pcm_;
    sf_private_tag* sndfile_ = nullptr;
    std::vector<float> interleaved_;
    bool failed_ = false;
};

}  // namespace files
