// Creating and deleting objects and wires. Every change runs on the command
// thread with both workers parked (or inside "_loadon" ... "_loadoff"), and
// every refusal comes before the first change, so a refused request leaves
// the graph as it was.
#include <cstdio>
#include <cstring>

#include "engine/engine.h"
#include "engine/plugins/plugin_host.h"
#include "engine/plugins/vst_wrapper.h"
#include "objects/core/object_registry.h"
#include "objects/core/qel_error.h"
#include "objects/core/table_registry.h"
#include "objects/core/video_link.h"
#include "platform/thread.h"

namespace {

const char kNotFound[] = "Can't add new object: object does not exist or plugin not found.";
const float kObjectGone = 123456792.0f;  // bit pattern 0x4CEB79A3, told to preset managers

// The match is exact and case-sensitive, and a name that is not listed falls through to kOrdinary:
// "movie" gives kVideo, "Movie" gives kOrdinary.
uint16_t kindOfType(const std::string& type) {
    struct Kind { const char* name; uint16_t kind; };
    static const Kind kinds[] = {
        {"getbuffersize", kBufferSizeReader}, {"s_rate", kSampleRateReader},
        {"getinterqual", kInterQualReader},   {"k_rate", kControlRateReader},
        {"presetManager", kPresetManager},    {"table", kTable},
        {"scene", kVideo}, {"effectFilter", kVideo}, {"movie", kVideo}, {"image", kVideo}, {"effectLayer", kVideo},
    };
    for (const Kind& k : kinds)
        if (type == k.name) return k.kind;
    return kOrdinary;
}

// Cuts counts to 0...9; the text of the last count cut above 9, or null.
const char* clampCounts(PatchObject& object) {
    struct Count { int32_t* count; const char* text; };
    const Count counts[] = {
        {&object.ains, "_Plugin error: number of ains greater than 9!!"},
        {&object.aouts, "_Plugin error: number of aouts greater than 9!!"},
        {&object.kins, "_Plugin error: number of kins greater than 9!!"},
        {&object.kouts, "_Plugin error: number of kouts greater than 9!!"},
    };
    const char* reported = nullptr;
    // A limit of 9 keeps the valid port indices at 0 to 8, inside the kMaxPorts arrays of an
    // entry. With ains 12 and kins 11, both become 9 and the kins text is returned; a negative
    // count becomes 0 without any text.
    for (const Count& c : counts) {
        if (*c.count > kMaxCount) {
            *c.count = kMaxCount;
            reported = c.text;
        }
        if (*c.count < 0) *c.count = 0;
    }
    return reported;
}

// A plug-in library's object goes back to its module, never to delete.
void releaseInstance(PatchEntry& entry, std::string* raised) {
    // Other kinds stay in the unique_ptr and are destroyed with the entry. A library's object is
    // taken out of it first, so deleting the entry later cannot delete the object as well.
    if (entry.kind != kDllPlugin || !entry.instance) return;
    PatchObject* object = entry.instance.release();
    if (!plugins::PluginHost::instance().unloadPlugin(object, raised)) {
        // No "delPlug": the object and its module stay, as the library asks.
    }
}

struct WireEnds {
    bool audio;
    // Port indices with the base of the code taken off, 0 to 9. Whether the object really has such
    // a port is not checked in classify.
    int output;
    int input;
};

// Classifies the port codes of a wire command, raising the given texts.
WireEnds classify(int fromPort, int toPort, const char* backwards, const char* never) {
    const bool audioInFirst = fromPort >= 10 && fromPort <= 19 && toPort >= 30 && toPort <= 39;
    const bool controlInFirst = fromPort >= 20 && fromPort <= 29 && toPort >= 40 && toPort <= 49;
    if (audioInFirst || controlInFirst) throw QelError(backwards);
    // Codes 41 and 22 give {false, 1, 2}, control output 1 into control input 2. Pairs that mix
    // audio and control, such as 30 and 20, reach the last throw.
    if (fromPort >= 30 && fromPort <= 39 && toPort >= 10 && toPort <= 19)
        return {true, fromPort - PortCode::kAudioOut, toPort - PortCode::kAudioIn};
    if (fromPort >= 40 && fromPort <= 49 && toPort >= 20 && toPort <= 29)
        return {false, fromPort - PortCode::kControlOut, toPort - PortCode::kControlIn};
    throw QelError(never);
}

// Sums over all outputs because the limit of 14 belongs to the object: three outputs with 5, 5 and
// 4 connections already reach it.
int audioConnectionsOf(const PatchEntry& entry) {
    int total = 0;
    for (const ConnectionBlock& block : entry.audioBlocks) total += block.count;
    return total;
}

}  // namespace

int Engine::newObject(const std::string& type) {
    // The hold must be matched by one release, on success as well as before a throw, or the
    // workers stay parked.
    holdUnlessLoading();
    auto entry = std::make_unique<PatchEntry>();
    const int id = objects_.add(entry.get());
    // Ids from 65533 up are thread markers, so 65532 is the last usable one. The unique_ptr still
    // owns the entry here and frees it on the throw.
    if (id >= kMaxObjects) {
        objects_.removeAt(id);
        releaseUnlessLoading();
        throw QelError("Can't add new object: too many objects.");
    }
    entry->id = id;
    // The graph lists keep plain pointers, so from here the entry lives until the failure branch
    // below or deleteObject deletes it.
    PatchEntry* made = entry.release();

    // Construction and the first calls may raise texts; the entry then goes again.
    QelError failure("");
    bool failed = false;
    // The handlers store the failure instead of throwing, so one cleanup serves them all. A null
    // or empty text is replaced by kNotFound.
    auto fail = [&](const char* text) {
        failure = QelError(text && *text ? text : kNotFound);
        failed = true;
    };
    try {
        ObjectContext context{workingFolder_.c_str(), this, id};
        // The registry is asked first, so a plug-in that shares its name with a built-in type is
        // not loaded.
        made->instance = ObjectRegistry::create(type, context);
        if (!made->instance) {
            plugins::PluginHost& host = plugins::PluginHost::instance();
            made->instance.reset(host.loadPlugin(type, workingFolder_));
            if (!made->instance) throw QelError(kNotFound);
            // A VST wrapper occupies no slot in the host, so owns() is false for it and it is
            // deleted like a built-in object.
            if (host.owns(made->instance.get())) made->kind = kDllPlugin;
        }

        PatchObject& object = *made->instance;
        if (const char* clamped = clampCounts(object)) errors_.append(clamped, id);
        if (type == "audioIn") audioInId_ = id;
        if (type == "audioOut") audioOutId_ = id;
        // kDllPlugin has to survive this step: releaseInstance relies on it to send the object
        // back to its module.
        if (made->kind != kDllPlugin) made->kind = kindOfType(type);
        if (auto* vst = dynamic_cast<plugins::VstWrapper*>(&object); vst && vst->hasEditor())
            made->kind = kVstWithEditor;
        if (made->kind == kTable) {
            // Control output 0 delivers the table's handle. Nothing is registered when kout
            // returns false; deletion asks for the handle again in the same way to unregister it.
            float handle = 0.0f;
            if (object.kout(&handle, 0)) TableRegistry::add(handle);
        }
        // The answer is kept in the entry because removeWire needs it later. Only an object that
        // is not a source is asked whether it is polled, so this step puts an entry in one of the
        // two lists at most.
        made->audioSource = object.isAudioSource();
        if (made->audioSource) roots_.add(made);
        else if (object.isPolled()) {
            polled_.add(made);
            // The raised priority lasts as long as polled objects exist; deleteObject sets it back
            // to Normal when the last one goes.
            if (platform::processRealtime()) controlPriority_.store(int(platform::Priority::Control));
        }
        if (type == "audioIn" || type == "audioOut") {
            // This kind also exempts the entry from the changes to roots_ that newWire, removeWire
            // and settleFormChange make when audio wiring changes.
            made->kind = kAudioDevice;
            devices_.add(made);
        }
        // The block size is sent unconditionally, the other two only when they differ from 44100
        // and 0. At 44100 the object gets no setsamplerate call here.
        object.setbuffersize(blockSize_);
        if (sampleRate_ != 44100) object.setsamplerate(sampleRate_);
        if (interQual_ != 0) object.setinterqual(interQual_);
    } catch (const QelError& error) {
        fail(error.text());
    } catch (const char* text) {
        fail(text);
    } catch (const std::bad_alloc&) {
        fail(kNotFound);
    } catch (const std::exception& error) {
        fail(error.what());
    } catch (...) {
        fail(kNotFound);
    }
    if (failed) {
        // The handle has to be read while the instance still exists, so the table is unregistered
        // before anything is released.
        if (made->kind == kTable && made->instance) {
            float handle = 0.0f;
            if (made->instance->kout(&handle, 0)) TableRegistry::remove(handle);
        }
        // This must come before the delete below, whose unique_ptr would otherwise destroy a
        // library's object outside its module. For other kinds it does nothing and that delete
        // destroys the instance.
        releaseInstance(*made, nullptr);
        objects_.removeAt(id);
        roots_.remove(made);
        polled_.remove(made);
        devices_.remove(made);
        if (id == audioInId_) audioInId_ = -1;
        if (id == audioOutId_) audioOutId_ = -1;
        delete made;
        releaseUnlessLoading();
        throw failure;
    }

    // Past the failure branch the object is kept in any case: a device that cannot start is
    // reported under its id, and the caller still receives that id. With the audio thread stopped,
    // no start is tried.
    if (made->kind == kAudioDevice && audioThread_.running()) {
        try {
            startDevice(*made);
        } catch (const QelError& error) {
            errors_.append(error.text(), id);
        } catch (const char* text) {
            errors_.append(text ? text : "", id);
        } catch (...) {
            errors_.append("Error: the device could not be started.", id);
        }
    }
    releaseUnlessLoading();
    return id;
}

// Shared by delWire, deleteObject and settleFormChange, which see to the hold themselves. The only
// refusal comes before the first change. The Wire is deleted on the way, so callers must not touch
// it afterwards.
void Engine::removeWire(PatchEntry& from, PatchEntry& to, bool audio, int output, int input) {
    PtrList<Wire>& outgoing = audio ? from.outgoingAudio : from.outgoingControl;
    Wire* wire = nullptr;
    for (Wire* candidate : outgoing) {
        if (candidate->toId == to.id && candidate->fromId == from.id && candidate->fromOutput == output &&
            candidate->toInput == input) {
            wire = candidate;
            break;
        }
    }
    if (!wire) throw QelError("Engine::del wire:: wire does not exist.");
    outgoing.remove(wire);
    to.incoming.remove(wire);
    delete wire;

    if (audio) {
        // Cleared in all entries, as newWire does too, so that no bit recorded under the old
        // wiring remains. Slots of the table can be null.
        for (PatchEntry* entry : objects_)
            if (entry) entry->inputsFilledMask = 0;
        from.audioBlocks[output].erase(to.id, input);
    } else {
        from.controlBlocks[output].erase(to.id, input);
    }
    // After a form change the input may lie beyond the new kins, and then there is no port left to
    // tell.
    if (from.kind == kTable && input < to.object()->kins) {
        // 0.0 at a table input means that no table is connected.
        try {
            to.object()->kin(0.0f, input);
        } catch (...) {
        }
    }
    // Input 0 carries no video link; newWire makes the same exception when it links.
    if (from.kind == kVideo && to.kind == kVideo && input != 0) {
        try {
            linkVideo(from, to, false);
        } catch (...) {
            // The wire is gone whatever the video process says.
        }
    }
    if (audio) {
        // Pool index 0 is silence, so the input no longer reads the buffer of the sender.
        to.inputBuffer[input] = 0;
        --from.outgoingAudioCount;
        --to.incomingAudioCount;
        // The counts are already lowered here. In a chain A to B to C, cutting A to B leaves B
        // with no audio input and one output, so B becomes a root, while A, now without audio
        // wires, leaves the list unless it is a source.
        if (to.kind != kAudioDevice && to.outgoingAudioCount > 0 && to.incomingAudioCount == 0 &&
            !roots_.contains(&to))
            roots_.add(&to);
        // An audio source keeps running without wires: it may send control values.
        if (from.kind != kAudioDevice && from.incomingAudioCount == 0 && from.outgoingAudioCount == 0 &&
            !from.audioSource)
            roots_.remove(&from);
    }
}

// Expects the object to show its new port counts already, and drops the wires whose port index is
// no longer below them. It does not park the workers itself.
void Engine::settleFormChange(PatchEntry& entry) {
    PatchObject& object = *entry.object();
    std::string removed;
    auto drop = [&](PatchEntry& from, PatchEntry& to, bool audio, const Wire& wire) {
        // The numbers are copied first because removeWire deletes the wire they are read from.
        const int fromId = wire.fromId, output = wire.fromOutput, toId = wire.toId, input = wire.toInput;
        removeWire(from, to, audio, output, input);
        char text[64];
        // Writes the wire with its command codes: control output 0 of object 3 into input 1 of
        // object 7 becomes "3,40,7,21". Later wires are preceded by "; ".
        std::snprintf(text, sizeof text, "%s%d,%d,%d,%d", removed.empty() ? "" : "; ", fromId,
                      output + (audio ? PortCode::kAudioOut : PortCode::kControlOut), toId,
                      input + (audio ? PortCode::kAudioIn : PortCode::kControlIn));
        removed += text;
    };
    // Walking from the end keeps the indices still to be visited valid while drop takes wires out
    // of the list.
    for (int i = entry.incoming.count() - 1; i >= 0; --i) {
        Wire* wire = entry.incoming[i];
        PatchEntry& from = *objects_[wire->fromId];
        // The incoming list mixes audio and control wires; membership in the sender's audio list
        // tells them apart.
        const bool audio = from.outgoingAudio.contains(wire);
        if (wire->toInput >= (audio ? object.ains : object.kins)) drop(from, entry, audio, *wire);
    }
    for (int i = entry.outgoingAudio.count() - 1; i >= 0; --i) {
        Wire* wire = entry.outgoingAudio[i];
        if (wire->fromOutput >= object.aouts) drop(entry, *objects_[wire->toId], true, *wire);
    }
    for (int i = entry.outgoingControl.count() - 1; i >= 0; --i) {
        Wire* wire = entry.outgoingControl[i];
        if (wire->fromOutput >= object.kouts) drop(entry, *objects_[wire->toId], false, *wire);
    }
    if (entry.kind != kAudioDevice) {
        // The new form decides whether the object starts blocks: a source
        // without audio outputs has no buffers to write into.
        entry.audioSource = object.isAudioSource();
        // A source whose aouts falls from 2 to 0 leaves the roots even though isAudioSource is
        // still true.
        const bool root = entry.incomingAudioCount == 0 && object.aouts > 0 &&
                          (entry.audioSource || entry.outgoingAudioCount > 0);
        if (!root) roots_.remove(&entry);
        else if (!roots_.contains(&entry)) roots_.add(&entry);
    }
    if (!removed.empty()) {
        std::string text = "Engine:: form change removed wires on ports that no longer exist: " + removed + ".";
        // Cut to one byte less than the size of a ring text, which leaves room for the terminating
        // zero.
        if (text.size() > size_t(ErrorRing::kTextBytes) - 1) text.resize(size_t(ErrorRing::kTextBytes) - 1);
        errors_.append(text.c_str(), entry.id);
    }
}

void Engine::deleteObject(int id) {
    PatchEntry* entry = objects_.at(id);
    if (!entry) throw QelError("Engine:: deleting object: object not found.");
    // Held for the whole deletion: no worker sees a half-removed entry.
    holdUnlessLoading();
    // Wires go before the table slot, because the entry at the other end is looked up by id. A
    // wire from the object to itself is removed in this first loop and is gone from the outgoing
    // lists too.
    while (!entry->incoming.empty()) {
        Wire* wire = entry->incoming[entry->incoming.count() - 1];
        const bool audio = objects_[wire->fromId]->outgoingAudio.contains(wire);
        removeWire(*objects_[wire->fromId], *entry, audio, wire->fromOutput, wire->toInput);
    }
    while (!entry->outgoingAudio.empty()) {
        Wire* wire = entry->outgoingAudio[entry->outgoingAudio.count() - 1];
        removeWire(*entry, *objects_[wire->toId], true, wire->fromOutput, wire->toInput);
    }
    while (!entry->outgoingControl.empty()) {
        Wire* wire = entry->outgoingControl[entry->outgoingControl.count() - 1];
        removeWire(*entry, *objects_[wire->toId], false, wire->fromOutput, wire->toInput);
    }
    objects_.removeAt(id);

    // The deleted object's own slot is already emptied, so a preset manager is not told of its own
    // deletion. An exception from one manager must not stop the deletion halfway.
    for (PatchEntry* other : objects_) {
        if (other && other->kind == kPresetManager) {
            try {
                other->object()->kin(kObjectGone, id);
            } catch (...) {
            }
        }
    }
    if (entry->kind == kTable) {
        float handle = 0.0f;
        try {
            if (entry->object()->kout(&handle, 0)) TableRegistry::remove(handle);
        } catch (...) {
        }
    }
    // The device is stopped while its object still exists, before the instance can be handed back.
    if (entry->kind == kAudioDevice && audioThread_.running()) stopDevice(*entry);
    std::string raised;
    releaseInstance(*entry, &raised);
    if (!raised.empty()) errors_.append(raised.c_str(), id);
    entry->kind = kOrdinary;
    // This has to follow the wire removal: losing its last audio input while outputs remain can
    // have put the entry into roots_.
    roots_.remove(entry);
    polled_.remove(entry);
    devices_.remove(entry);
    if (polled_.empty()) controlPriority_.store(int(platform::Priority::Normal));
    {
        // A queued entry must not be propagated after it is gone.
        std::lock_guard<std::mutex> guard(queueLock_);
        std::erase(queue_, entry);
    }
    if (id == audioInId_) audioInId_ = -1;
    if (id == audioOutId_) audioOutId_ = -1;
    if (id == mixerId_) mixerId_ = -1;
    releaseUnlessLoading();
    // The graph lists and the queue have let go of the entry, so its destructor can run with the
    // workers released.
    delete entry;
}

void Engine::newWire(int fromId, int fromPort, int toId, int toPort) {
    const WireEnds ends = classify(fromPort, toPort, "Engine:: new wire: wire provided backwards...",
                                   "Engine:: new wire: wire can never exist according to the numbers.");
    PatchEntry* from = objects_.at(fromId);
    if (!from) throw QelError("Engine:: new wire: 'from' object does not exist.");
    PatchEntry* to = objects_.at(toId);
    if (!to) throw QelError("Engine:: new wire: 'to' object does not exist.");

    holdUnlessLoading();
    // Once the workers are parked, a refusal has to go through here; a plain throw would leave
    // them held.
    auto refuse = [&](const char* text) {
        releaseUnlessLoading();
        throw QelError(text);
    };
    ConnectionBlock* block;
    if (ends.audio) {
        if (ends.output >= from->object()->aouts || ends.input >= to->object()->ains)
            refuse("Error while making a new wire: the number of audio inputs/outputs is not right.");
        if (audioConnectionsOf(*from) >= kMaxAudioConnections)
            refuse("You can not have more than 14 outputs fromout one audio object.");
        block = &from->audioBlocks[ends.output];
    } else {
        if (ends.output >= from->object()->kouts || ends.input >= to->object()->kins)
            refuse("Error while making a new wire: the number of control inputs/outputs is not right.");
        block = &from->controlBlocks[ends.output];
    }
    // ConnectionBlock::insert does not check for room, so a full block must be refused before it
    // is called.
    if (block->count >= kMaxLinesPerOutput)
        refuse("You can't have more than 5 lines out of one output (connections into objects in subpatches also "
               "count). Remove this wire (press CTRL+Z) and use an 'order' to use more.");
    if (block->holds(toId, ends.input)) refuse("That wire already exists!");

    if (ends.audio)
        for (PatchEntry* entry : objects_)
            if (entry) entry->inputsFilledMask = 0;
    // One Wire is shared by the receiver's incoming list and the sender's outgoing list;
    // removeWire takes it out of both and deletes it once.
    Wire* wire = new Wire{toId, fromId, ends.output, ends.input};
    to->incoming.add(wire);
    (ends.audio ? from->outgoingAudio : from->outgoingControl).add(wire);
    if (ends.audio) {
        ++to->incomingAudioCount;
        ++from->outgoingAudioCount;
        // A sender without audio inputs must start the block, while a receiver now waits for its
        // input and stops being a root, even if it is a source.
        if (from->kind != kAudioDevice && from->incomingAudioCount == 0 && !roots_.contains(from)) roots_.add(from);
        if (to->kind != kAudioDevice) roots_.remove(to);
    }
    block->insert(toId, ends.input, to);
    // Queues the table for propagation so the new target learns of it; removeWire is the
    // counterpart and sends 0.0.
    if (from->kind == kTable) queueEntry(from);
    releaseUnlessLoading();
    // After the release: the workers never wait for the video process here.
    if (from->kind == kVideo && to->kind == kVideo && ends.input != 0) linkVideo(*from, *to, true);
}

void Engine::linkVideo(PatchEntry& from, PatchEntry& to, bool make) {
    // The cast goes sideways from PatchObject to the link interface. If either object does not
    // implement it, nothing happens.
    auto* source = dynamic_cast<VideoLinkable*>(from.object());
    auto* target = dynamic_cast<VideoLinkable*>(to.object());
    if (source && target) source->videoLink(*target, make);
}

void Engine::delWire(int fromId, int fromPort, int toId, int toPort) {
    const WireEnds ends = classify(fromPort, toPort, "Engine:: del wire: wire provided backwards...",
                                   "Engine:: del wire: wire can never exist.");
    PatchEntry* from = objects_.at(fromId);
    if (!from) throw QelError("Engine:: del wire: 'from' object does not exist.");
    PatchEntry* to = objects_.at(toId);
    if (!to) throw QelError("Engine:: del wire: 'to' object does not exist.");
    holdUnlessLoading();
    // removeWire throws when no such wire exists, and the workers must be released before that
    // text travels on.
    try {
        removeWire(*from, *to, ends.audio, ends.output, ends.input);
    } catch (...) {
        releaseUnlessLoading();
        throw;
    }
    releaseUnlessLoading();
}

void Engine::cleanAll() {
    // Counting down from the highest id stays valid whether or not the table shrinks. The mixer is
    // passed over and goes last, after the objects that may be wired to it.
    for (int id = objects_.count() - 1; id >= 0; --id)
        if (id != mixerId_ && objects_.at(id)) deleteObject(id);
    if (mixerId_ >= 0 && objects_.at(mixerId_)) deleteObject(mixerId_);
    mixerId_ = -1;
}
