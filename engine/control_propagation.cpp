// Control values: the control thread's cycle, depth-first propagation with
// loop detection, and the audio-time paths that deliver values from inside
// `process` on the audio thread.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <thread>

#include "engine/engine.h"
#include "engine/guarded_call.h"
#include "objects/core/prepared_input.h"
#include "objects/core/qel_error.h"
#include "platform/thread.h"

namespace {

const char kControlLoop[] = "Error: infinite loop detected in control flow.";
const char kAudioControlLoop[] = "Error: infinite loop detected in control flow while using AudioControl!!!";
// A lattice without a loop can still multiply one value without bound.
const char kDeliveryBudgetSpent[] = "Error: control flow stopped here after 1000000 deliveries of one value.";

using engine_detail::guarded;

}  // namespace

void Engine::runControlCycle() {
    onControlThread = true;
    controlThread_.pacedSleep(activity_.exchange(false, std::memory_order_relaxed) ? 1 : 2);
    controlThread_.answerHold();
    if (!controlThread_.running()) return;
    const int wanted = controlPriority_.load(std::memory_order_relaxed);
    if (wanted != appliedControlPriority_) {
        appliedControlPriority_ = wanted;
        platform::setCurrentThreadPriority(platform::Priority(wanted));
    }
    const uint64_t posted = deferredPosted_.load(std::memory_order_acquire);
    runDeferredDeliveries();
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(queueLock_);
            if (queue_.empty()) break;
            queueBatch_.swap(queue_);
        }
        // Entries queued while this batch runs come in the next turn, in order.
        for (PatchEntry* entry : queueBatch_) {
            deliveriesLeft_ = kDeliveryBudget;
            propagate(*entry);
        }
        queueBatch_.clear();
    }
    for (int i = 0; i < polled_.count(); ++i) {
        deliveriesLeft_ = kDeliveryBudget;
        propagate(*polled_[i]);
    }
    claims_.release(ClaimThread::Control);
    deferredDone_.store(posted, std::memory_order_release);
}

bool Engine::deliverOnControlThread(int id, int input, float value) {
    PatchEntry* entry = objects_.at(id);
    if (!entry || !entry->object()) return true;  // nothing to deliver to
    const DeferredDelivery delivery{id, input, value, entry->object()};
    if (!deferred_.push(&delivery, 1)) return false;
    deferredPosted_.fetch_add(1, std::memory_order_release);
    return true;
}

void Engine::runDeferredDeliveries() {
    DeferredDelivery delivery;
    while (deferred_.pop(&delivery, 1) == 1) {
        PatchEntry* entry = objects_.at(delivery.id);
        if (!entry || entry->object() != delivery.object) continue;
        PatchObject* object = entry->object();
        deliveriesLeft_ = kDeliveryBudget;
        claims_.claim(ClaimThread::Control, uint32_t(entry->id));
        const bool fired = guarded([object, delivery] { return object->kin(delivery.value, delivery.input); },
                                   [this, entry](const char* text) { errors_.append(text, entry->id); });
        if (fired) propagate(*entry);
    }
}

// Unpaced renders: what a block handed to the control thread is done before
// the next block starts, so an offline render does not depend on timing.
void Engine::awaitDeferredDeliveries() {
    const uint64_t posted = deferredPosted_.load(std::memory_order_relaxed);
    if (deferredDone_.load(std::memory_order_acquire) >= posted) return;
    claims_.release(ClaimThread::Audio);
    // A graph change asks this thread to park first and the control thread
    // after it, and lets the control thread go last: the wait gives way to a
    // hold of this thread only. The time limit is a guard, not a rule.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (unsigned turn = 1; deferredDone_.load(std::memory_order_acquire) < posted; ++turn) {
        if (!controlThread_.running() || audioThread_.holdPending() || !audioThread_.running()) return;
        if (turn % 1024 == 0 && std::chrono::steady_clock::now() > giveUp) return;
        std::this_thread::yield();
    }
}

// Depth first, as a recursion would: each output in turn, its connections
// from the last to the first, and a target that fires is followed to the end
// before the next connection. The walk keeps its own small frames in a table
// made once per thread that walks (an entry is visited at most twice, so no
// walk is deeper than twice the table of objects): a long chain then stays in
// the nearest caches instead of leaving a frame of the machine stack per hop,
// which each claim's store would wait for, and no chain can run the thread out
// of stack.
template <uint16_t PatchEntry::*Visits, class Output, class Deliver>
bool Engine::walk(ControlFrame* const bottom, PatchEntry& first, Output output, Deliver deliver) {
    const auto outputsOf = [](const PatchObject& object) { return uint8_t(std::min(object.kouts, kMaxCount)); };
    ControlFrame* top = bottom;
    ++(first.*Visits);
    *top = ControlFrame{&first, 0.0f, 0, outputsOf(*first.object()), -1};
    for (;;) {
        ControlFrame& frame = *top;
        PatchEntry& entry = *frame.entry;
        int c = frame.next;
        float value = frame.value;
        if (c < 0) {
            // The connections of this output are done: the next output, or back.
            if (frame.output >= frame.outputs) {
                --(entry.*Visits);
                if (top == bottom) return true;
                --top;
                continue;
            }
            const int f = frame.output++;
            // A slot of its own for the output's value: `value` stays in a register.
            float sent;
            const int count = output(entry, f, sent);
            if (count == 0) continue;
            value = sent;
            c = count - 1;
        }
        // The frame is written only when a target fires and the walk goes down.
        const ConnectionBlock& block = entry.controlBlocks[frame.output - 1];
        for (; c >= 0; --c) {
            PatchEntry* target = block.targets[c];
            PatchObject* targetObject = target->object();
            if (!targetObject) continue;
            // The object's first line is on its way while the claim's store drains.
            __builtin_prefetch(targetObject);
            const WalkStep step = deliver(*target, *targetObject, value, int(block.pairs[c].input));
            if (step == WalkStep::Fire) {
                frame.value = value;
                frame.next = int8_t(c - 1);
                ++(target->*Visits);
                *++top = ControlFrame{target, 0.0f, 0, outputsOf(*targetObject), -1};
                break;
            }
            if (step == WalkStep::Stop) return false;
            if (step == WalkStep::EndOutput) {
                c = -1;
                break;
            }
        }
        if (c < 0) frame.next = -1;
    }
}

void Engine::propagate(PatchEntry& first) {
    if (!first.object()) return;
    walk<&PatchEntry::controlVisits>(
        controlFrames_.get(), first,
        [this](PatchEntry& entry, int f, float& value) {
            claims_.claim(ClaimThread::Control, uint32_t(entry.id));
            PatchObject* object = entry.object();
            value = 0.0f;
            const bool hasValue = guarded([object, &value, f] { return object->kout(&value, f); },
                                          [this, &entry](const char* text) { errors_.append(text, entry.id); });
            if (!hasValue) return 0;
            const int count = entry.controlBlocks[f].count;
            if (count == 0) return 0;
            if (!activity_.load(std::memory_order_relaxed)) activity_.store(true, std::memory_order_relaxed);
            return count;
        },
        [this](PatchEntry& target, PatchObject& object, float value, int input) {
            if (target.controlVisits == 2) {
                errors_.append(kControlLoop, target.id);
                return WalkStep::Skip;
            }
            // A spent budget ends the connections of this output.
            if (deliveriesLeft_ <= 0) {
                if (deliveriesLeft_-- == 0) errors_.append(kDeliveryBudgetSpent, target.id);
                return WalkStep::EndOutput;
            }
            --deliveriesLeft_;
            claims_.claim(ClaimThread::Control, uint32_t(target.id));
            PatchObject* targetObject = &object;
            PatchEntry* charged = &target;
            // Captured by value: a reference would keep them in memory for every delivery.
            const bool fired = guarded([targetObject, value, input] { return targetObject->kin(value, input); },
                                       [this, charged](const char* text) { errors_.append(text, charged->id); });
            return fired ? WalkStep::Fire : WalkStep::Skip;
        });
}

void Engine::kinn(int id, float value) {
    PatchEntry* entry = objects_.at(id);
    if (!entry || !entry->object()) throw QelError("QelEngine::kinn(): object does not exist.");
    claims_.claim(ClaimThread::Command, uint32_t(id));
    try {
        entry->object()->kin(value, 1);
    } catch (...) {
        claims_.release(ClaimThread::Command);
        throw;
    }
    claims_.release(ClaimThread::Command);
    queueEntry(entry);
    controlThread_.wake();
}

void Engine::kon(int id, float value, int input) {
    PatchEntry* entry = objects_.at(id);
    if (!entry || !entry->object()) throw QelError("kon(): object does not exist");
    if (input < 0 || input >= kMaxPorts) throw QelError("kon(): that control input does not exist.");
    // Plug-in libraries may be built without type information.
    if (entry->kind != kDllPlugin)
        if (auto* prepared = dynamic_cast<PreparedInput*>(entry->object())) prepared->prepareInput(value, input);
    claims_.claim(ClaimThread::Command, uint32_t(id));
    bool fired;
    try {
        fired = entry->object()->kin(value, input);
    } catch (...) {
        claims_.release(ClaimThread::Command);
        throw;
    }
    claims_.release(ClaimThread::Command);
    if (fired) {
        queueEntry(entry);
        controlThread_.wake();
    }
}

// The audio-time paths. A text raised anywhere in one delivery is charged to
// the object being delivered to at that moment, and the rest of that delivery
// is dropped; the visiting counts start over. Refusals made through `refusal`
// come back as a false return instead of an exception.

void Engine::clearAudioControlVisits() {
    for (PatchEntry* entry : objects_)
        if (entry) entry->audioControlVisits = 0;
}

bool Engine::stopDelivery(const char* text) {
    if (!refused_.pending) {
        std::snprintf(refused_.text, sizeof refused_.text, "%s", text);
        refused_.pending = true;
    }
    return false;
}

void Engine::recordRefusal(const char* text) {
    // A refusal kept before something threw came first.
    errors_.append(refused_.pending ? refused_.text : text, currentObject_);
    refused_.clear();
    clearAudioControlVisits();
}

// False when a refusal stopped the delivery; the visit counts are then left
// for recordRefusal to clear. Texts thrown by kout and kin pass through.
bool Engine::propagateNow(PatchEntry& first) {
    return walk<&PatchEntry::audioControlVisits>(
        audioFrames_.get(), first,
        [this](PatchEntry& entry, int g, float& value) {
            const int count = entry.controlBlocks[g].count;
            if (count == 0) return 0;
            claims_.claim(ClaimThread::Audio, uint32_t(entry.id));
            value = 0.0f;
            return entry.object()->kout(&value, g) ? count : 0;
        },
        [this](PatchEntry& target, PatchObject& object, float value, int input) {
            currentObject_ = target.id;
            if (target.audioControlVisits == 2) {
                stopDelivery(kAudioControlLoop);
                return WalkStep::Stop;
            }
            if (--audioDeliveriesLeft_ < 0) {
                stopDelivery(kDeliveryBudgetSpent);
                return WalkStep::Stop;
            }
            claims_.claim(ClaimThread::Audio, uint32_t(target.id));
            const bool fired = object.kin(value, input);
            if (refused_.pending) return WalkStep::Stop;
            return fired ? WalkStep::Fire : WalkStep::Skip;
        });
}

// Delivers one value into one input and follows what it fires (no catching).
bool Engine::deliverNowFrom(PatchEntry& target, int input, float value) {
    audioDeliveriesLeft_ = kDeliveryBudget;
    currentObject_ = target.id;
    claims_.claim(ClaimThread::Audio, uint32_t(target.id));
    const bool fired = target.object()->kin(value, input);
    if (refused_.pending) return false;
    return !fired || propagateNow(target);
}

void Engine::sendNow(float value, int id, int output) {
    PatchEntry* source = objects_.at(id);
    if (!source || output < 0 || output >= kMaxPorts) return;
    claims_.holdOuter(uint32_t(id));
    const refusal::DeliveryScope scope(refused_);
    const ConnectionBlock& block = source->controlBlocks[output];
    for (int c = block.count - 1; c >= 0; --c) {
        PatchEntry* target = block.targets[c];
        if (!target->object()) continue;
        const bool delivered = guarded([&] { return deliverNowFrom(*target, block.pairs[c].input, value); },
                                       [&](const char* text) { recordRefusal(text); });
        if (!delivered && refused_.pending) recordRefusal(refused_.text);
    }
    claims_.claim(ClaimThread::Audio, uint32_t(id));
    claims_.releaseOuter();
}

void Engine::sendSamples(const float* samples, int id) {
    PatchEntry* source = objects_.at(id);
    if (!source) return;
    const ConnectionBlock& block = source->controlBlocks[0];
    if (block.count == 0) return;
    claims_.holdOuter(uint32_t(id));
    const refusal::DeliveryScope scope(refused_);
    // A refusal drops the rest of the block.
    const bool delivered = guarded(
        [&] {
            for (int i = 0; i < blockSize_; ++i) {
                for (int c = block.count - 1; c >= 0; --c) {
                    PatchEntry* target = block.targets[c];
                    if (target->object() && !deliverNowFrom(*target, block.pairs[c].input, samples[i])) return false;
                }
            }
            return true;
        },
        [&](const char* text) { recordRefusal(text); });
    if (!delivered && refused_.pending) recordRefusal(refused_.text);
    claims_.claim(ClaimThread::Audio, uint32_t(id));
    claims_.releaseOuter();
}
