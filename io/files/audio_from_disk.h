// `audioFromDisk`: streams a sound file from a list of up to 128 names to two
// audio outputs, at a variable speed, with looping and chaining. The engine
// makes it, so that it can send its two optional control outputs (frames
// produced, position in seconds) from inside `process`.
// The disk thread decodes the playing file ahead of `process` and opens the
// file that a loop or chain will play next, so `process` only copies samples.
// Starts and seeks are prepared in a spare stream outside the object's claim
// (by the command thread before it claims, else by the disk thread) and are
// swapped in by whoever next holds the claim; `process` plays silence while
// one is on its way (an offline render waits for it instead).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "io/files/read_ahead.h"
#include "io/files/speed_stage.h"
#include "objects/core/disk_thread.h"
#include "objects/core/patch_object.h"
#include "objects/core/prepared_input.h"
#include "objects/core/spsc_ring.h"

class EngineServices;

namespace files {

class AudioFromDisk : public PatchObject, public disk::Job, public PreparedInput {
public:
    static constexpr int kMaxNames = 128;
    static constexpr const char* kDry =
        "audioFromDisk:: the disk did not keep up; the playback misses some samples.";

    AudioFromDisk(EngineServices* engine, int id);
    ~AudioFromDisk() override;

    bool kin(float value, int index) override;
    void prepareInput(float value, int index) override;  // command thread, outside the claim
    bool answerUnclaimed(char* text) override;            // "_getTag"
    void process(float** ins, float** outs) override;
    void setbuffersize(int samples) override;
    void setsamplerate(int samplesPerSecond) override;
    bool isAudioSource() override { return true; }
    bool conversate(char* text) override;

    const std::vector<std::string>& names() const { return names_; }
    int current() const { return current_.load(std::memory_order_relaxed); }
    const SpeedStage& stage() const { return stage_; }

    void serviceDisk() override;  // disk thread

    // Test hook: runs inside every start or seek, outside the claim, before the file is touched.
    static void setOperationHook(void (*hook)());

private:
    // A prefetch slot's state: a file number (1..128) opened and decoding,
    // kFailed + number when it would not open, or one of these.
    static constexpr int kIdle = 0;
    static constexpr int kBusy = -1;
    static constexpr int kPlaying = -2;
    static constexpr int kFailed = 1000;

    static constexpr int kSpare = -3;

    // A start or seek, numbered in the order of the inputs that asked for it.
    struct Request {
        uint32_t seq;
        int input;
        float value;
    };
    enum Outcome { kNothing, kStarted, kFailedStart, kMoved, kStopped };

    // Producer side of a request, outside the claim and never on the audio
    // thread (unless no disk thread runs); publishes its outcome. Rethrows its
    // refusal when `rethrow`, else reports it through the error ring.
    void perform(uint32_t seq, int input, float value, bool rethrow);
    void start(int number);
    bool seek(int input, float value);
    void refused(uint32_t seq, int input, bool prepared);  // false: the position stays
    bool runRequest();  // disk thread: the next posted request, once the last is applied
    // Consumer side, by whoever holds the claim: takes in the published outcomes.
    void applyDone();
    // `process`: true once nothing is on its way (waits for the disk when unpaced).
    bool settled();
    bool pending() const { return posted_.load(std::memory_order_acquire) != applied_.load(std::memory_order_relaxed); }
    void post(int input, float value);

    void stop();
    void replaceList(const char* text);  // throws
    static bool answerTag(char* text);
    void advanceIndexLocked();
    void predictionChanged();
    // Audio thread, never throws: true when the next file plays.
    bool endOfFile();
    void reportDry();  // once per start
    int following() const;  // the number a loop or chain plays next, 0 for none
    int playingSlot() const { return roles_.load(std::memory_order_acquire) & 3; }
    int spareSlot() const { return roles_.load(std::memory_order_acquire) >> 2; }
    ReadAhead& playing() { return streams_[playingSlot()]; }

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

    // The playing file, the prefetched next one and a spare one for starts
    // and seeks. The disk thread decodes under lock_ (a chunk at a time);
    // `process` reads the playing one's ring.
    std::mutex lock_;
    std::mutex operation_;  // one start or seek at a time: they own the spare
    ReadAhead streams_[3];
    std::atomic<int> slot_[3] = {kPlaying, kIdle, kSpare};
    std::atomic<int> roles_{0 | (2 << 2)};  // playing slot | spare slot << 2; the prefetch is the third
    std::atomic<int> indexSlices_{0};  // MPEG index slices `process` and the inputs asked for
    bool diskThread_ = false;

    SpscRing<Request> requests_{64};
    std::atomic<uint32_t> posted_{0};   // requests numbered so far
    std::atomic<uint32_t> done_{0};     // requests whose outcome is published
    std::atomic<uint32_t> applied_{0};  // outcomes taken in
    Outcome outcome_ = kNothing;        // of request done_ - 1
    int outcomeNumber_ = 0;
    SpeedStage stage_{&streams_[0]};
};

}  // namespace files
