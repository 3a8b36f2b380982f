// The block cycle: replaying the schedule, rebuilding it after a graph change,
// pacing, and starting and stopping the audio.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "engine/engine.h"
#include "io/audio/audio_device_manager.h"
#include "objects/core/device_object.h"
#include "objects/core/qel_error.h"
#include "objects/core/disk_thread.h"
#include "platform/thread.h"

namespace {

constexpr const char* kDropout =
    "Audio dropout: a block was computed more than one block late; the pacing starts again from now.";

// Sums two buffers when a build must mix while the patch has no mixer object
// (after "_cleanAll" without a new "_open"); the build never makes objects.
class FallbackMixer final : public PatchObject {
public:
    void process(float** ins, float** outs) override {
        for (int i = 0; i < buffersize; ++i) outs[0][i] = ins[0][i] + ins[1][i];
    }
};

constexpr size_t kPreallocatedPoolBytes = 16u << 20;

void applyPriority(std::atomic<int>& wanted, int& applied) {
    const int now = wanted.load(std::memory_order_relaxed);
    if (now == applied) return;
    applied = now;
    platform::setCurrentThreadPriority(platform::Priority(now));
}

}  // namespace

void Engine::prepareSchedule() {
    // Reserve on the command thread what the next build will use, so the audio
    // thread normally allocates nothing while it rebuilds.
    size_t entries = 0, outputs = 0, wires = 0;
    for (PatchEntry* entry : objects_) {
        if (!entry || !entry->object()) continue;
        ++entries;
        outputs += size_t(std::min(entry->object()->aouts, kMaxCount));
        wires += entry->incomingAudioCount;
    }
    schedule_.steps.reserve(entries + wires + 1);
    schedule_.ready.reserve(entries + 1);
    const size_t bufferBytes = size_t(schedule_.pool.length()) * sizeof(float);
    const size_t wanted = std::min(1 + outputs + wires, kPreallocatedPoolBytes / bufferBytes);
    schedule_.pool.reserve(int(std::max<size_t>(wanted, 2)));
    if (!fallbackMixer_) fallbackMixer_ = std::make_unique<FallbackMixer>();
    fallbackMixer_->buffersize = blockSize_;
}

void Engine::runCycle() {
    platform::markAudioThread(true);
    claims_.release(ClaimThread::Audio);
    applyPriority(audioPriority_, appliedAudioPriority_);
    const bool unpaced = timeScale_ == 0.0f && devicePollResult_ == 0;
    disk::setUnpaced(unpaced);
    if (!flowing_) {
        audioThread_.pacedSleep(40);
        pacing_ = false;
    } else if (devicePollResult_ == 0 && !unpaced) {
        paceBlock();
    } else {
        pacing_ = false;
    }
    // A parked cycle has lost its time to the graph change, not to a dropout.
    if (audioThread_.answerHold()) resumedFromHold_ = true;
    if (!audioThread_.running()) return;
    runScheduleBody();
    if (unpaced) awaitDeferredDeliveries();
    if (++cycleCounter_ >= 20) {
        pollDevices();
        cycleCounter_ = 0;
    }
    cycles_.fetch_add(1, std::memory_order_relaxed);
}

// Software pacing: every block starts one block duration (times the time
// scale) after the deadline of the one before, on the monotonic clock, so
// the rounding of one sleep never adds up. A block that starts less than one
// block late keeps the schedule (the next sleeps make the time up); a later
// one starts it again from now, so no burst of blocks follows.
void Engine::paceBlock() {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point now = Clock::now();
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(double(blockSize_) * double(timeScale_) / double(std::max(sampleRate_, 1))));
    if (!pacing_) {
        pacing_ = true;
        resumedFromHold_ = false;
        deadline_ = now + period;
    } else {
        deadline_ += period;
        if (now - deadline_ >= period) {
            if (!resumedFromHold_ && !dropoutReported_) {
                dropoutReported_ = true;
                appendErrorFromWorker(kDropout, audioOutId_ >= 0 ? audioOutId_ : 0);
            }
            deadline_ = now;
        }
        resumedFromHold_ = false;
    }
    // A graph change parks the thread here, at the cycle boundary; the block
    // still waits for its deadline afterwards, so edits never speed the clock up.
    while (audioThread_.running()) {
        if (audioThread_.holdPending()) {
            if (audioThread_.answerHold()) resumedFromHold_ = true;
            continue;
        }
        if (Clock::now() >= deadline_) break;
        audioThread_.sleepUntil(deadline_);
    }
}

void Engine::runScheduleBody() {
    if (scheduleValid_.load(std::memory_order_acquire)) {
        flowing_ = true;
        const size_t count = schedule_.steps.size();
        const ProcessStep* steps = schedule_.steps.data();
        for (size_t i = 0; i < count; ++i) {
            const ProcessStep& step = steps[i];
            // Objects lie apart in memory: the one two steps on is fetched meanwhile.
            if (i + 2 < count) __builtin_prefetch(steps[i + 2].object);
            claims_.claim(ClaimThread::Audio, uint32_t(step.id));
            step.object->process(const_cast<float**>(step.ins), const_cast<float**>(step.outs));
        }
    } else {
        buildSchedule();
    }
}

void Engine::buildSchedule() {
    flowing_ = false;
    schedule_.steps.clear();
    schedule_.ready.clear();
    schedule_.mixingSteps = 0;
    schedule_.pool.resetUsers();
    ++buildNumber_;
    // Stale marks of entries a previous build never reached (an audio loop, a
    // source that is gone) must not leak into this build.
    for (PatchEntry* entry : objects_) {
        if (!entry) continue;
        entry->inputsFilledMask = 0;
        entry->inputsFilled = 0;
        std::memset(entry->inputBuffer, 0, sizeof entry->inputBuffer);
    }
    for (PatchEntry* root : roots_) scheduleObject(*root);
    while (!schedule_.ready.empty()) {
        PatchEntry* next = schedule_.ready.back();
        schedule_.ready.pop_back();
        scheduleObject(*next);
    }
    if (flowing_) scheduleValid_.store(true, std::memory_order_release);
}

void Engine::scheduleObject(PatchEntry& entry) {
    PatchObject* object = entry.object();
    if (!object || entry.scheduledInBuild == buildNumber_) return;
    entry.scheduledInBuild = buildNumber_;
    entry.inputsFilledMask = 0;
    entry.inputsFilled = 0;
    BufferPool& pool = schedule_.pool;
    const int inputs = std::clamp(object->ains, 0, kMaxCount);
    const int outputs = std::clamp(object->aouts, 0, kMaxCount);
    const int inPlace = std::min(inputs, outputs);

    for (int k = 0; k < inPlace; ++k) {
        const uint16_t buffer = entry.inputBuffer[k];
        if (buffer != 0 && pool.users(buffer) == 1) {
            entry.outputBuffer[k] = buffer;
            pool.users(buffer) = 2;
        } else {
            entry.outputBuffer[k] = pool.takeFree();
        }
    }
    for (int k = inPlace; k < outputs; ++k) entry.outputBuffer[k] = pool.takeFree();

    ProcessStep step;
    step.id = entry.id;
    step.object = object;
    for (int k = 0; k < inputs; ++k) step.ins[k] = pool.data(entry.inputBuffer[k]);
    for (int k = 0; k < outputs; ++k) step.outs[k] = pool.data(entry.outputBuffer[k]);
    schedule_.steps.push_back(step);
    claims_.claim(ClaimThread::Audio, uint32_t(entry.id));
    object->process(step.ins, step.outs);

    for (int k = 0; k < inputs; ++k)
        if (entry.inputBuffer[k] != 0) --pool.users(entry.inputBuffer[k]);
    for (int k = outputs - 1; k >= 0; --k) {
        const uint16_t buffer = entry.outputBuffer[k];
        --pool.users(buffer);
        const ConnectionBlock& block = entry.audioBlocks[k];
        for (int c = 0; c < block.count; ++c) deliver(*block.targets[c], block.pairs[c].input, buffer);
    }
}

void Engine::deliver(PatchEntry& target, int input, uint16_t buffer) {
    BufferPool& pool = schedule_.pool;
    flowing_ = true;
    const uint16_t bit = uint16_t(1u << input);
    if (!(target.inputsFilledMask & bit)) {
        target.inputBuffer[input] = buffer;
        ++pool.users(buffer);
        target.inputsFilledMask |= bit;
    } else {
        // Two signals meet at one input: a mixing step sums them, in place
        // where a buffer has no other reader.
        const uint16_t current = target.inputBuffer[input];
        uint16_t sum;
        if (current != 0 && pool.users(current) == 1) {
            sum = current;
        } else if (pool.users(buffer) == 0) {
            sum = buffer;
            if (current != 0) --pool.users(current);
            ++pool.users(buffer);
        } else {
            sum = pool.takeFree();
            if (current != 0) --pool.users(current);
        }
        PatchEntry* mixer = objects_.at(mixerId_);
        // The mixer is an ordinary object a request can change: only its
        // two-input form fits the step's buffers.
        if (mixer && (!mixer->object() || mixer->object()->ains != 2 || mixer->object()->aouts != 1)) mixer = nullptr;
        ProcessStep step;
        step.id = mixer ? mixer->id : -1;
        step.object = mixer ? mixer->object() : fallbackMixer_.get();
        step.ins[0] = pool.data(current);
        step.ins[1] = pool.data(buffer);
        step.outs[0] = pool.data(sum);
        schedule_.steps.push_back(step);
        ++schedule_.mixingSteps;
        if (step.id >= 0) claims_.claim(ClaimThread::Audio, uint32_t(step.id));
        step.object->process(step.ins, step.outs);
        target.inputBuffer[input] = sum;
    }
    if (++target.inputsFilled == target.incomingAudioCount && target.scheduledInBuild != buildNumber_)
        schedule_.ready.push_back(&target);
}

void Engine::pollDevices() {
    int active = 0;
    for (PatchEntry* device : devices_) {
        claims_.claim(ClaimThread::Audio, uint32_t(device->id));
        if (device->object()->conversate(nullptr)) ++active;
    }
    claims_.release(ClaimThread::Audio);
    devicePollResult_ = active;
    const bool timeCritical = active != 0 && timeScale_ == 1.0f;
    audioPriority_.store(int(timeCritical ? platform::Priority::TimeCritical : platform::Priority::Normal));
}

void Engine::startDevice(PatchEntry& entry) {
    if (auto* device = dynamic_cast<DeviceObject*>(entry.object())) device->start();
}

void Engine::stopDevice(PatchEntry& entry) {
    if (auto* device = dynamic_cast<DeviceObject*>(entry.object())) {
        try {
            device->stop();
        } catch (const QelError& error) {
            errors_.append(error.text(), entry.id);
        } catch (...) {
        }
    }
}

void Engine::startDevices() {
    for (PatchEntry* device : devices_) {
        try {
            startDevice(*device);
        } catch (const QelError& error) {
            errors_.append(error.text(), device->id);
        } catch (const char* text) {
            errors_.append(text ? text : "", device->id);
        } catch (...) {
            errors_.append("Error: the device could not be started.", device->id);
        }
    }
}

void Engine::stopDevices() {
    for (PatchEntry* device : devices_) stopDevice(*device);
}

void Engine::open() {
    resetDone_ = false;
    if (mixerId_ < 0 || !objects_.at(mixerId_)) {
        try {
            mixerId_ = newObject("+");
            char command[16] = "_UP";
            objects_[mixerId_]->object()->conversate(command);
            invalidateSchedule();
        } catch (...) {
            mixerId_ = -1;  // the build then sums with its own fallback
        }
    }
    if (audioThread_.running()) return;
    audio::AudioDeviceManager& devices = audio::AudioDeviceManager::instance();
    if (devices.streamRunning()) return;  // the callback drives the cycle already
    // ASIO selected: the stream's callback runs the cycle instead of the AudioThread.
    // When the selection or the stream fails, the text is reported and the
    // AudioThread runs the patch on software pacing.
    try {
        if (devices.usesAsio()) {
            setRealtime(false);
            pendingBlockSize_ = blockSize_;
            devices.setCallbackCycle(this);
            invalidateSchedule();
            devices.startStream();
            callbackMode_ = true;
            return;
        }
    } catch (const QelError& error) {
        errors_.append(error.text(), audioOutId_ >= 0 ? audioOutId_ : audioInId_);
    } catch (const char* text) {
        errors_.append(text ? text : "", audioOutId_ >= 0 ? audioOutId_ : audioInId_);
    }
    dropoutReported_ = false;
    pacing_ = false;
    audioThread_.start();
    const bool timeCritical = timeScale_ == 1.0f;
    if (timeCritical) setRealtime(true);
    // While loading, the new audio thread parks with the control thread until "_loadoff".
    audioThread_.hold();
    if (!loading_) controlThread_.hold();
    invalidateSchedule();
    startDevices();
    if (!loading_) releaseThreads();
    audioPriority_.store(int(!roots_.empty() && timeCritical ? platform::Priority::TimeCritical
                                                             : platform::Priority::Normal));
}

void Engine::close() {
    audio::AudioDeviceManager& devices = audio::AudioDeviceManager::instance();
    if (callbackMode_ || devices.streamRunning()) {
        devices.stopStream();  // returns once the last callback has ended
        callbackMode_ = false;
        if (pendingBlockSize_ != blockSize_) setbuffersize(pendingBlockSize_);
        setRealtime(timeScale_ == 1.0f);
    } else if (audioThread_.running()) {
        if (!audioThread_.held()) audioThread_.hold();
        audioThread_.stop();
        const bool controlWasHeld = controlThread_.held();
        if (!controlWasHeld) controlThread_.hold();
        stopDevices();
        if (!controlWasHeld) controlThread_.hold();
    }
    if (!resetDone_) {
        walkObjects([](PatchObject& object) { object.reset(); });
        resetDone_ = true;
    }
    claims_.release(ClaimThread::Audio);
}

// The callback's hold. A JACK client whose callback blocks for long is thrown
// out by the server, so a held callback does not park until the release: it
// waits at most a quarter of a block, outside every object, and then gives
// the block up as silence. A graph change takes microseconds, so the block is
// normally computed late rather than lost; "_loadon" keeps the callback silent
// until "_loadoff".
void Engine::holdCallback() {
    callbackHolds_.fetch_add(1, std::memory_order_seq_cst);
    int tries = 0;
    while (callbackInCycle_.load(std::memory_order_seq_cst)) {
        if (++tries < 64) __builtin_ia32_pause();
        else std::this_thread::yield();
    }
}

void Engine::releaseCallback() { callbackHolds_.fetch_sub(1, std::memory_order_seq_cst); }

bool Engine::enterCallbackCycle(int frames) {
    using Clock = std::chrono::steady_clock;
    const auto limit = std::chrono::microseconds(int64_t(frames) * 250000 / std::max(sampleRate_, 1));
    Clock::time_point deadline{};
    for (;;) {
        // Announce first, then look: the holder either sees this cycle or it is seen here.
        callbackInCycle_.store(true, std::memory_order_seq_cst);
        if (callbackHolds_.load(std::memory_order_seq_cst) == 0) return true;
        callbackInCycle_.store(false, std::memory_order_seq_cst);
        const Clock::time_point now = Clock::now();
        if (deadline == Clock::time_point{}) deadline = now + limit;
        else if (now >= deadline) return false;
        // A hold lasts microseconds: spin and yield, never sleep on the callback.
        __builtin_ia32_pause();
        std::this_thread::yield();
    }
}

void Engine::runCallbackCycle(const float* input, int inputChannels, float* output, int outputChannels,
                              int frames) {
    platform::markAudioThread(true);
    disk::setUnpaced(false);  // the device paces
    const size_t outputSamples = output ? size_t(std::max(frames, 0)) * size_t(std::max(outputChannels, 0)) : 0;
    // Silence unless something writes: also for channels that no object covers.
    if (outputSamples) std::memset(output, 0, outputSamples * sizeof(float));
    if (!enterCallbackCycle(frames)) {
        callbackBlocksSkipped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // The stream runs at the block size it was opened with; another frame
    // count cannot be run without new buffers, which this thread must not make.
    if (frames != blockSize_) {
        callbackBlocksSkipped_.fetch_add(1, std::memory_order_relaxed);
        callbackInCycle_.store(false, std::memory_order_seq_cst);
        return;
    }
    audio::AudioDeviceManager& devices = audio::AudioDeviceManager::instance();
    if (PatchEntry* in = objects_.at(audioInId_)) {
        claims_.claim(ClaimThread::Audio, uint32_t(in->id));
        if (auto* stream = dynamic_cast<audio::StreamInput*>(in->object())) stream->attachStreamInput(input, inputChannels);
    }
    audio::StreamOutput* out = nullptr;
    int outChannelsTaken = 0;
    if (PatchEntry* entry = objects_.at(audioOutId_)) {
        claims_.claim(ClaimThread::Audio, uint32_t(entry->id));
        out = dynamic_cast<audio::StreamOutput*>(entry->object());
        if (out) out->attachStreamOutput(output, outputChannels);
        outChannelsTaken = entry->object()->ains;
    }
    devices.handExtraOutput(output, outputChannels, outChannelsTaken);
    claims_.release(ClaimThread::Audio);
    runScheduleBody();
    claims_.release(ClaimThread::Audio);
    devices.handExtraOutput(nullptr, 0, 0);
    if (out && out->notWrittenYet() && outputSamples) std::memset(output, 0, outputSamples * sizeof(float));
    cycles_.fetch_add(1, std::memory_order_relaxed);
    callbackInCycle_.store(false, std::memory_order_seq_cst);
}
