// `audioToDisk`: records one or two audio inputs into a file, through
// libsndfile (WAV or AIFF, 16, 24 or 32 bits) or, without it, through its own
// 16-bit WAV writer. Samples beyond ±1 are clipped; the header is right after
// every stop, and a failed write is reported instead of passing unnoticed.
// The audio thread only queues the samples; the disk thread writes them and
// refreshes the header about once a second, so a killed engine leaves a file
// that reads back with all but its last moment.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "objects/core/disk_thread.h"
#include "objects/core/patch_object.h"
#include "objects/core/recorders.h"
#include "objects/core/spsc_ring.h"

class EngineServices;
struct sf_private_tag;

namespace files {

// The 44-byte header of a 16-bit PCM WAV file holding `frames` frames.
std::string wavHeader(int channels, int rate, int64_t frames);

class AudioToDisk : public PatchObject, public recorders::Recorder, public disk::Job {
public:
    static constexpr int kMaxNames = 128;
    static constexpr const char* kDefaultName = "../noname.wav";
    static constexpr const char* kWriteFailed =
        "audioToDisk:: writing the file failed (disk full?); it holds what was recorded before.";
    static constexpr const char* kTooManyCommands =
        "audioToDisk:: too many starts and stops in a moment; this one was ignored.";
    static constexpr const char* kOverrun =
        "audioToDisk:: the disk did not keep up; the recording misses some blocks.";
    // Queued frames between the audio thread and the disk thread.
    static constexpr int kRingFrames = 32768;
    static constexpr int kDiskChunkFrames = 4096;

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
    // Writes what is queued on the calling thread at once (tests).
    void drainNow();

    void finishRecording() override;  // signal thread
    void serviceDisk() override;      // disk thread

private:
    using Clock = std::chrono::steady_clock;
    // A start or stop that arrived at audio time, carried out on the disk thread
    // once the samples queued before it are written.
    struct DiskCommand {
        enum Kind { kClose, kOpen } kind;
        int64_t atSample;  // samples queued before the command
        int channels;
        char path[1024];
    };

    void start(const std::string& path);
    void startAtAudioTime(int number);
    bool stop();  // false when a write failed during the recording
    void stopAtAudioTime();
    void stopQuietly() { stop(); }
    // Under fileLock_:
    void openFileLocked(const std::string& path, int channels);  // throws
    void pumpLocked();  // pending commands and queued samples, in their order
    void drainLocked(size_t samples);
    bool closeLocked();
    void refreshHeaderLocked();
    void writeOwn(const float* frames, int count);
    void writeSndfile(const float* frames, int count);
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

    // Audio thread.
    std::vector<float> interleaved_;
    bool overrunReported_ = false;
    bool diskThread_ = false;          // false: the disk thread could not start
    std::atomic<bool> accepting_{false};  // a file is open and not finished
    SpscRing<float> ring_;
    SpscRing<DiskCommand> commands_{8};
    int64_t samplesQueued_ = 0;
    bool commandsFullReported_ = false;

    // The file: whoever writes holds fileLock_ (disk, command or signal thread).
    std::mutex fileLock_;
    int file_ = -1;                  // own writer
    int64_t frames_ = 0;
    int64_t framesInHeader_ = 0;
    int64_t samplesTaken_ = 0;
    int fileChannels_ = 1;
    Clock::time_point headerRefreshed_{};
    std::vector<float> diskFrames_;
    std::vector<int16_t> pcm_;
    sf_private_tag* sndfile_ = nullptr;
    std::atomic<bool> failed_{false};
};

}  // namespace files
