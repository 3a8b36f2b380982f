// `audioFromDisk`: streams a sound file from a list of up to 128 names to two
// audio outputs, at a variable speed, with looping and chaining. The engine
// makes it, so that it can send its two optional control outputs (frames
// produced, position in seconds) from inside `process`.
// The disk thread decodes the playing file ahead of `process` and opens the
// file that a loop or chain will play next, so `process` only copies samples.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "io/files/read_ahead.h"
#include "io/files/speed_stage.h"
#include "objects/core/disk_thread.h"
#include "objects/core/patch_object.h"

class EngineServices;

namespace files {

class AudioFromDisk : public PatchObject, public disk::Job {
public:
    static constexpr int kMaxNames = 128;
    static constexpr const char* kDry =
        "audioFromDisk:: the disk did not keep up; the playback misses some samples.";

    AudioFromDisk(EngineServices* engine, int id);
    ~AudioFromDisk() override;

    bool kin(float value, int index) override;
    void process(float** ins, float** outs) override;
    void setbuffersize(int samples) override;
    void setsamplerate(int samplesPerSecond) override;
    bool isAudioSource() override { return true; }
    bool conversate(char* text) override;

    const std::vector<std::string>& names() const { return names_; }
    int current() const { return current_.load(std::memory_order_relaxed); }
    const SpeedStage& stage() const { return stage_; }

    void serviceDisk() override;  // disk thread

private:
    // A prefetch slot's state: a file number (1..128) opened and decoding,
    // kFailed + number when it would not open, or one of these.
    static constexpr int kIdle = 0;
    static constexpr int kBusy = -1;
    static constexpr int kPlaying = -2;
    static constexpr int kFailed = 1000;

    // Command thread, with `process` kept out by the claim; under lock_:
    void select(int number);  // input 0; throws
    void seekFraction(double fraction);
    void seekSeconds(double seconds);
    void replaceList(const char* text);
    void advanceIndexLocked();
    void predictionChangedLocked();
    // Audio thread, never throws: true when the next file plays.
    bool endOfFile();
    void reportDry();  // once per start
    int following() const;  // the number a loop or chain plays next, 0 for none
    ReadAhead& playing() { return streams_[playing_.load(std::memory_order_relaxed)]; }

    EngineServices* engine_;
    int id_;
    std::vector<std::string> names_;  // changed under lock_ (the disk thread reads it)
    std::atomic<int> endMode_{0};
    std::atomic<int> current_{-1};
    std::atomic<int> next_{-1};
    bool stalled_ = false;  // the last automatic open failed: no more attempts
    int rate_ = 44100;
    int producedLastBlock_ = 0;
    bool dryReported_ = false;

    // The playing file and the prefetched next one; the disk thread decodes
    // both under lock_, `process` reads the playing one's ring.
    std::mutex lock_;
    ReadAhead streams_[2];
    std::atomic<int> slot_[2] = {kPlaying, kIdle};
    std::atomic<int> playing_{0};
    std::atomic<int> indexSlices_{0};  // MPEG index slices `process` asked for
    bool diskThread_ = false;
    SpeedStage stage_{&streams_[0]};
};

}  // namespace files
