// The engine: owns the patch (object table, entries, wires), the audio and
// control threads, the schedule with its buffer pool, the control queue and
// the error ring. It is itself a PatchObject whose conversate is the request
// dispatcher, and it offers the services engine-made objects call.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/claims.h"
#include "engine/error_ring.h"
#include "engine/holdable_thread.h"
#include "engine/patch_entry.h"
#include "engine/schedule.h"
#include "io/audio/audio_stream.h"
#include "objects/core/engine_services.h"
#include "objects/core/patch_object.h"
#include "objects/core/refusal.h"
#include "objects/core/spsc_ring.h"

class Engine final : public PatchObject, public EngineServices, public audio::CallbackCycle {
public:
    Engine();  // throws QelError when a thread cannot be created
    ~Engine() override;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The request dispatcher: `buffer` (2048 bytes, more may follow for safety)
    // holds a request and receives its reply in place.
    bool Qelxtra(char* buffer);
    bool conversate(char* buffer) override { return Qelxtra(buffer); }

    // "(exit)" was handled: the process must end now, without a reply.
    bool exitRequested() const { return exitRequested_; }

    // Settings, as the commands change them.
    void setbuffersize(int samples) override;
    void setsamplerate(int rate) override;
    void setinterqual(int quality) override;

    // Patch model (command thread). All raise their texts as QelError.
    int newObject(const std::string& type);
    void deleteObject(int id);
    void newWire(int fromId, int fromPort, int toId, int toPort);
    void delWire(int fromId, int fromPort, int toId, int toPort);
    void cleanAll();

    // Audio start and stop.
    void open();
    void close();

    // The device callback's block: the cycle body once over the stream's
    // interleaved buffers (callback thread).
    void runCallbackCycle(const float* input, int inputChannels, float* output, int outputChannels,
                          int frames) override;

    // Control entry points of the command thread.
    void kinn(int id, float value);
    void kon(int id, float value, int input);

    // EngineServices.
    void sendNow(float value, int id, int output) override;
    void sendSamples(const float* samples, int id) override;
    bool deliverOnControlThread(int id, int input, float value) override;
    void pushKin(int id) override;
    void writeKout(int id, float value) override;
    void appendKout(int id, float value) override;
    void appendError(const char* text, int id) override;
    bool dispatch(char* buffer) override { return Qelxtra(buffer); }
    int32_t issuePresetTicket(std::shared_ptr<const PresetList> list, int managerId) override;
    int blockSize() const override { return blockSize_; }
    int sampleRate() const override { return sampleRate_; }
    int interpolationQuality() const override { return interQual_; }

    // Returns once both workers have finished a whole cycle begun after the
    // call: everything queued before it has been delivered (tests, tools).
    void quiesce();

    // Read-outs for tests and tools.
    PatchEntry* entry(int id) const { return objects_.at(id); }
    int objectSlots() const { return objects_.count(); }
    const PtrList<PatchEntry>& roots() const { return roots_; }
    const PtrList<PatchEntry>& polled() const { return polled_; }
    const PtrList<PatchEntry>& devices() const { return devices_; }
    int mixerId() const { return mixerId_; }
    float timeScale() const { return timeScale_; }
    bool audioRunning() const { return audioThread_.running(); }
    bool loading() const { return loading_; }
    const Schedule& schedule() const { return schedule_; }
    uint64_t cyclesRun() const { return cycles_.load(std::memory_order_relaxed); }
    bool callbackMode() const { return callbackMode_; }
    int pendingBlockSize() const { return pendingBlockSize_; }
    uint64_t callbackBlocksSkipped() const { return callbackBlocksSkipped_.load(std::memory_order_relaxed); }
    const std::string& videoFolder() const { return videoFolder_; }

private:
    // Hold rule of graph changes: both workers parked, schedule invalid.
    // The process's real-time permission, and the control thread's priority with it.
    void setRealtime(bool realtime);
    void holdThreads();
    void releaseThreads();
    // The device callback's counterpart of a thread hold (no AudioThread runs then).
    void holdCallback();
    void releaseCallback();
    bool enterCallbackCycle(int frames);
    void holdUnlessLoading() { if (!loading_) holdThreads(); }
    void releaseUnlessLoading() { if (!loading_) releaseThreads(); }
    void invalidateSchedule() { scheduleValid_ = false; }
    void prepareSchedule();

    // Dispatcher pieces.
    bool dispatchCommand(char* buffer);
    void objectMessage(char* buffer);
    void newObjectAndVariants(char* buffer);
    void describePort(char* buffer);
    void exitProcess();
    void applyPreset(const char* line);  // "_pr "
    static ClaimThread currentClaimThread();
    void deleteAllEntries();  // workers stopped or held

    // Patch model pieces.
    void removeWire(PatchEntry& from, PatchEntry& to, bool audio, int output, int input);
    // Mirrors a control wire between two video objects in the video process.
    void linkVideo(PatchEntry& from, PatchEntry& to, bool make);
    // After "_UP"/"_DWN" (workers held): removes the wires on ports the new form
    // lacks, telling the front end through the error ring, and sets the
    // object's place among the roots from its new ports.
    void settleFormChange(PatchEntry& entry);
    void queueEntry(PatchEntry* entry);
    void queueEntriesOfKind(uint16_t kindA, uint16_t kindB);
    // Calls `operation` on every object in id order; texts go to the error ring.
    void walkObjects(const std::function<void(PatchObject&)>& operation);
    // Runs `call`; a text it raises goes to the error ring under `id`.
    void recordingErrors(int id, const std::function<void()>& call);

    // Audio thread.
    void runCycle();
    void paceBlock();
    void runScheduleBody();
    void buildSchedule();
    void scheduleObject(PatchEntry& entry);
    void deliver(PatchEntry& target, int input, uint16_t buffer);
    void pollDevices();
    void startDevices();
    void stopDevices();
    void startDevice(PatchEntry& entry);
    void stopDevice(PatchEntry& entry);

    // Control thread.
    void runControlCycle();
    void propagate(PatchEntry& entry);
    bool deliverNowFrom(PatchEntry& target, int input, float value);
    bool propagateNow(PatchEntry& entry);
    bool stopDelivery(const char* text);
    void recordRefusal(const char* text);
    void clearAudioControlVisits();
    void appendErrorFromWorker(const char* text, int id);
    void runDeferredDeliveries();
    void awaitDeferredDeliveries();  // audio thread, unpaced

    // Patch.
    PtrList<PatchEntry> objects_{true};
    PtrList<PatchEntry> roots_;
    PtrList<PatchEntry> polled_;
    PtrList<PatchEntry> devices_;
    int audioInId_ = -1;
    int audioOutId_ = -1;
    int mixerId_ = -1;

    // Settings.
    int blockSize_ = 512;
    int sampleRate_ = 44100;
    int interQual_ = 0;
    float timeScale_ = 1.0f;
    std::string workingFolder_ = ".";
    std::string videoFolder_;
    bool loading_ = false;
    bool exitRequested_ = false;

    // Threads and claims.
    Claims claims_;
    HoldableThread audioThread_;
    HoldableThread controlThread_;

    // Schedule (built and replayed on the audio thread).
    Schedule schedule_;
    std::atomic<bool> scheduleValid_{false};
    bool flowing_ = false;
    int devicePollResult_ = 0;
    // Software pacing (audio thread).
    bool pacing_ = false;
    bool resumedFromHold_ = false;
    bool dropoutReported_ = false;
    std::chrono::steady_clock::time_point deadline_{};
    int cycleCounter_ = 0;
    bool resetDone_ = false;
    std::atomic<uint64_t> cycles_{0};
    std::unique_ptr<PatchObject> fallbackMixer_;
    uint32_t buildNumber_ = 0;
    std::atomic<int> audioPriority_{0};  // applied by the audio thread itself
    int appliedAudioPriority_ = 0;

    // Callback mode: the device stream runs the cycle body instead of the AudioThread.
    bool callbackMode_ = false;
    int pendingBlockSize_ = 512;  // "_setbuffersize " while the stream runs, applied by "_close"
    std::atomic<int> callbackHolds_{0};
    std::atomic<bool> callbackInCycle_{false};
    std::atomic<uint64_t> callbackBlocksSkipped_{0};

    // Control propagation.
    std::mutex queueLock_;
    std::vector<PatchEntry*> queue_;
    std::vector<PatchEntry*> queueBatch_;  // control thread only
    // One frame of a depth-first walk: the entry, the value of its current
    // output, the next output to run, how many it has, and the next connection
    // of the current output (-1: none left).
    struct ControlFrame {
        PatchEntry* entry;
        float value;
        uint8_t output;
        uint8_t outputs;
        int8_t next;
    };
    static_assert(sizeof(ControlFrame) == 16);
    struct FreeFrames {
        void operator()(ControlFrame* frames) const { std::free(frames); }
    };
    using FrameTable = std::unique_ptr<ControlFrame[], FreeFrames>;
    // Room for the deepest walk, 2 visits of every id; pages never reached stay untouched.
    static FrameTable makeFrameTable() {
        return FrameTable(static_cast<ControlFrame*>(std::calloc(2 * size_t(kMaxObjects) + 1, sizeof(ControlFrame))));
    }
    // What a walk does at one step of its target's delivery.
    enum class WalkStep { Skip, Fire, EndOutput, Stop };
    // Walks from `first` (already delivered to), calling `output(entry, index,
    // value)` for each output in turn (it returns how many connections take
    // `value`, 0 for none) and `deliver(target, object, value, input)` for each
    // of them. False when a delivery said Stop.
    template <uint16_t PatchEntry::*Visits, class Output, class Deliver>
    static bool walk(ControlFrame* frames, PatchEntry& first, Output output, Deliver deliver);
    FrameTable controlFrames_ = makeFrameTable();  // control thread
    FrameTable audioFrames_ = makeFrameTable();    // audio-time paths, made here ahead of any block
    alignas(64) std::atomic<bool> activity_{false};  // control thread only, apart from the queue's lock
    std::atomic<int> controlPriority_{0};  // applied by the control thread itself
    int appliedControlPriority_ = 0;
    int currentObject_ = -1;  // audio-time paths: the object errors are charged to
    // Deliveries one value may still make before its propagation stops.
    static constexpr int kDeliveryBudget = 1000000;
    int deliveriesLeft_ = kDeliveryBudget;       // control thread
    int audioDeliveriesLeft_ = kDeliveryBudget;  // audio-time paths
    refusal::Slot refused_;                      // audio-time paths: a refusal on its way out

    // Deliveries the audio thread handed to the control thread.
    struct DeferredDelivery {
        int id;
        int input;
        float value;
        const PatchObject* object;  // a delivery to an object deleted meanwhile is dropped
    };
    static constexpr size_t kDeferredDeliveries = 256;
    SpscRing<DeferredDelivery> deferred_{kDeferredDeliveries};
    std::atomic<uint64_t> deferredPosted_{0};  // audio thread
    std::atomic<uint64_t> deferredDone_{0};    // control thread: delivered and propagated

    ErrorRing errors_;

    // Preset recall: lists handed over by preset managers, each named by a
    // ticket number that "_pr " must bring back once.
    struct PresetTicket {
        int32_t number = 0;
        int managerId = -1;
        std::shared_ptr<const PresetList> list;
    };
    static constexpr int kPresetTickets = 8;
    static constexpr int kMaxPresetNesting = 8;  // presets that recall presets, per thread
    std::mutex ticketLock_;
    PresetTicket tickets_[kPresetTickets];
    int32_t lastTicket_ = 0;
    int presetNesting_[3] = {0, 0, 0};  // per ClaimThread, each touched by its own thread
    static thread_local bool onControlThread;  // set by the control thread for itself
};
