#include "engine/engine.h"
#include "engine/guarded_call.h"

#include "engine/plugins/plugin_host.h"
#include "engine/plugins/vst_editor.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "io/audio/audio_device_manager.h"
#include "objects/core/buffer_limits.h"
#include "objects/core/kout_ring.h"
#include "objects/core/object_registry.h"
#include "objects/core/qel_error.h"
#include "objects/core/table_registry.h"
#include "platform/thread.h"

namespace {

// QEL_TIMESCALE (read once) is the initial pacing factor; 0 renders as fast
// as the machine allows when no device paces the cycle.
float initialTimeScale() {
    const char* setting = std::getenv("QEL_TIMESCALE");
    if (!setting || !*setting) return 1.0f;
    char* end = nullptr;
    const float value = std::strtof(setting, &end);
    return end != setting && value >= 0.0f ? value : 1.0f;
}

}  // namespace

Engine::Engine()
    : audioThread_("blockschange", [this] { runCycle(); }),
      controlThread_("blockschange2", [this] { runControlCycle(); }) {
    ObjectRegistry::registerAllFamilies();
    if (!controlFrames_ || !audioFrames_) throw std::bad_alloc();
    timeScale_ = initialTimeScale();
    queue_.reserve(256);
    queueBatch_.reserve(256);
    // The audio thread starts normal and raises itself while a device is active;
    // the control thread runs ten below it whenever real time is granted.
    audioThread_.setIdentity("qel-audio", platform::Priority::Normal);
    setRealtime(timeScale_ == 1.0f);
    controlThread_.setIdentity("qel-control", platform::Priority(controlPriority_.load()));
    appliedControlPriority_ = controlPriority_.load();
    try {
        controlThread_.start();
    } catch (const QelError&) {
        throw QelError("Error: not enough system resources available to run QEL. Please restart.");
    }
}

void Engine::setRealtime(bool realtime) {
    // No real-time class while a plug-in editor window is open.
    platform::setProcessRealtime(realtime && plugins::openEditorWindows() == 0);
    controlPriority_.store(int(realtime ? platform::Priority::Control : platform::Priority::Normal));
}

Engine::~Engine() {
    audioThread_.stop();
    stopDevices();
    controlThread_.stop();
    deleteAllEntries();
}

void Engine::deleteAllEntries() {
    // Every wire is listed in exactly one incoming list: delete it there.
    for (PatchEntry* entry : objects_) {
        if (!entry) continue;
        for (Wire* wire : entry->incoming) delete wire;
        entry->incoming.clear();
        entry->outgoingAudio.clear();
        entry->outgoingControl.clear();
    }
    for (int id = 0; id < objects_.count(); ++id) {
        PatchEntry* entry = objects_[id];
        if (!entry) continue;
        if (entry->kind == kTable) {
            float handle = 0.0f;
            try {
                if (entry->object()->kout(&handle, 0)) TableRegistry::remove(handle);
            } catch (...) {
            }
        }
        if (entry->kind == kDllPlugin && entry->instance)
            plugins::PluginHost::instance().unloadPlugin(entry->instance.release());
        objects_.removeAt(id);
        delete entry;
    }
    roots_.clear();
    polled_.clear();
    devices_.clear();
    mixerId_ = audioInId_ = audioOutId_ = -1;
    std::lock_guard<std::mutex> guard(queueLock_);
    queue_.clear();
}

void Engine::holdThreads() {
    // Both workers are asked first, so they park at the same time.
    audioThread_.requestHold();
    controlThread_.requestHold();
    audioThread_.awaitHold();
    holdCallback();
    controlThread_.awaitHold();
    invalidateSchedule();
}

void Engine::quiesce() {
    if (loading_) return;
    for (int round = 0; round < 2; ++round) {
        holdThreads();
        releaseThreads();
    }
}

void Engine::releaseThreads() {
    prepareSchedule();
    invalidateSchedule();
    audioThread_.hold();
    releaseCallback();
    controlThread_.hold();
}

void Engine::walkObjects(const std::function<void(PatchObject&)>& operation) {
    for (int id = 0; id < objects_.count(); ++id) {
        PatchEntry* entry = objects_[id];
        if (!entry || !entry->object()) continue;
        // Claimed: the control thread may be delivering values meanwhile.
        claims_.claim(ClaimThread::Command, uint32_t(id));
        recordingErrors(id, [&] { operation(*entry->object()); });
    }
    claims_.release(ClaimThread::Command);
}

void Engine::recordingErrors(int id, const std::function<void()>& call) {
    engine_detail::guarded([&] {
        call();
        return false;
    }, [&](const char* text) { errors_.append(text, id); });
}

void Engine::setbuffersize(int samples) {
    if (samples < 5) return;
    if (samples > 65536) throw QelError("setbuffersize():: the block size can't be larger than 65536 samples.");
    // The running stream keeps its block size; "_close" applies the last one asked for.
    pendingBlockSize_ = samples;
    if (audio::AudioDeviceManager::instance().streamRunning()) return;
    if (samples == blockSize_) return;
    holdUnlessLoading();
    // Buffers only grow: a smaller block runs in the longer buffers without reallocation.
    if (samples > schedule_.pool.length()) schedule_.pool.setLength(samples);
    blockSize_ = samples;
    buffersize = samples;
    // No error handler here: an object that cannot take the new size keeps going.
    walkObjects([samples](PatchObject& object) { object.setbuffersize(samples); });
    queueEntriesOfKind(kBufferSizeReader, kControlRateReader);
    releaseUnlessLoading();
}

void Engine::setsamplerate(int rate) {
    if (rate == 0) throw QelError("setsamplerate():: can't have a samplerate of zero");
    if (rate < 0) throw QelError("setsamplerate():: can't have a negative samplerate");
    if (rate < kLowestSampleRate || rate > kHighestSampleRate)
        throw QelError("setsamplerate():: the samplerate must lie between 1000 and 768000 Hz.");
    if (rate == sampleRate_) return;
    close();
    holdUnlessLoading();
    sampleRate_ = rate;
    walkObjects([rate](PatchObject& object) { object.setsamplerate(rate); });
    queueEntriesOfKind(kSampleRateReader, kControlRateReader);
    releaseUnlessLoading();
}

void Engine::setinterqual(int quality) {
    if (quality < 0 || quality > 64)
        throw QelError("setinterqual():: the interpolation quality must lie between 0 and 64.");
    if (quality == interQual_) return;
    holdUnlessLoading();
    interQual_ = quality;
    walkObjects([quality](PatchObject& object) { object.setinterqual(quality); });
    queueEntriesOfKind(kInterQualReader, kInterQualReader);
    releaseUnlessLoading();
}

void Engine::queueEntriesOfKind(uint16_t kindA, uint16_t kindB) {
    for (PatchEntry* entry : objects_)
        if (entry && (entry->kind == kindA || entry->kind == kindB)) queueEntry(entry);
}

void Engine::queueEntry(PatchEntry* entry) {
    std::lock_guard<std::mutex> guard(queueLock_);
    queue_.push_back(entry);
}

void Engine::pushKin(int id) {
    PatchEntry* entry = objects_.at(id);
    if (!entry) throw QelError("pushKin():: object does not exist!");
    queueEntry(entry);
}

void Engine::writeKout(int id, float value) { KoutRing::instance().write(id, value); }

void Engine::appendKout(int id, float value) { KoutRing::instance().append(id, value); }

void Engine::appendError(const char* text, int id) { errors_.append(text, id); }

void Engine::appendErrorFromWorker(const char* text, int id) { errors_.append(text, id); }
