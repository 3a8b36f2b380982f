/*
 * Stores numbered lists of messages for other objects and, on a recall, hands one list to the
 * engine to be sent. Text commands come in through conversate() and numbers through kin(). A
 * recall passes admit(), which checks range and timing, then apply(), which gets a ticket,
 * dispatches it and shows the number; at audio time the two steps run on different threads. Live
 * tickets share the lists, so entries are edited through writable(), and storedBytes_ has to
 * follow each change.
 */
#include "engine/presets/preset_manager.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "objects/core/engine_services.h"
#include "objects/core/qel_error.h"
#include "objects/core/refusal.h"
#include "objects/core/text.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace {

constexpr uint32_t kObjectGoneBits = 0x4CEB79A3;  // 123456792.0: the engine's deletion notice

const char kNoSuchPreset[] = "presetManager: this preset does not exist.";
const char kTooManyRecalls[] = "presetManager: too many presets are being recalled at once.";
const char kNoSuchObject[] = "presetManager:: error while creating preset: this object does not exist!";

int refuseRecall(const char* text) {
    static_cast<void>(refusal::refuse(text));
    return -1;
}

const char* skipBlanks(const char* at) {
    while (*at == ' ') ++at;
    return at;
}

const char* skipToken(const char* at) {
    while (*at && *at != ' ') ++at;
    return at;
}

// The start of token `index` (0 = the command), or null when there are fewer.
const char* token(const char* text, int index) {
    const char* at = skipBlanks(text);
    for (int i = 0; i < index && *at; ++i) at = skipBlanks(skipToken(at));
    return *at ? at : nullptr;
}

// A missing token reads as 0, so "N 5" defines preset 5 with no room for entries.
int tokenInt(const char* text, int index) {
    const char* at = token(text, index);
    return at ? text::readInt(at) : 0;
}

// A whole token of digits with an optional sign.
bool isIntegerToken(const char* at) {
    // "-3" passes here and is left to the engine's answer; "5x" fails because x is neither a
    // digit, a blank nor the end.
    if (*at == '-' || *at == '+') ++at;
    if (*at < '0' || *at > '9') return false;
    while (*at >= '0' && *at <= '9') ++at;
    return *at == '\0' || *at == ' ';
}

bool inRange(int number) { return number >= 0 && number < PresetManager::kPresets; }

// The id an entry names: its first token.
int entryTarget(const std::string& entry) { return text::readInt(entry.c_str()); }

}  // namespace

PresetManager::PresetManager(EngineServices* engine, int id) : engine_(engine), id_(id) { kins = 2; }

const PresetList* PresetManager::preset(int number) const {
    return inRange(number) ? presets_[size_t(number)].get() : nullptr;
}

// Copy on write: a list the engine is applying right now stays as it was.
PresetList& PresetManager::writable(int number) {
    std::shared_ptr<PresetList>& list = presets_[size_t(number)];
    // A count above 1 means that a ticket or a running recall holds the list too. The manager's
    // slot gets the copy and the other holder keeps the old list.
    if (list.use_count() > 1) list = std::make_shared<PresetList>(*list);
    return *list;
}

bool PresetManager::conversate(char* text) {
    switch (text[0]) {
    case 'N':
        define(tokenInt(text, 1), tokenInt(text, 2));
        break;
    case 'A': {
        // Token 2 runs to the end of the text, so "A 3 5 gain 2" hands over "5 gain 2".
        const char* entry = token(text, 2);
        add(tokenInt(text, 1), entry ? entry : "");
        break;
    }
    case 'D':
        discard(tokenInt(text, 1));
        break;
    case 'T':
        for (int number = 0; number < kPresets; ++number) discard(number);
        break;
    case 'I':
        recall(text::readFloat(text + 1));
        break;
    default:
        break;
    }
    return false;
}

void PresetManager::define(int number, int room) {
    if (!inRange(number)) return;
    // Checked before discard(), so a refused size leaves the old preset in place.
    if (room > kMaxRoom) throw QelError("presetManager:: a preset holds at most 4096 entries.");
    discard(number);
    auto list = std::make_shared<PresetList>();
    list->room = room < 0 ? 0 : room;
    list->entries.reserve(size_t(list->room));
    presets_[size_t(number)] = std::move(list);
}

void PresetManager::add(int number, const char* entry) {
    if (!inRange(number) || !presets_[size_t(number)]) return;
    const PresetList& current = *presets_[size_t(number)];
    if (int(current.entries.size()) >= current.room) return;  // full

    const size_t length = std::strlen(entry);
    if (length >= kEntryBytes)
        throw QelError("presetManager:: error while creating preset: an entry holds at most 2047 characters.");
    if (!isIntegerToken(entry)) throw QelError(kNoSuchObject);
    const char* message = token(entry, 1);
    if (!message)
        throw QelError("presetManager:: error while creating preset: the entry holds no message for the object.");
    // Engine::applyPreset() turns "4 _ 1065353216" into "P1065353216"; without a value only the
    // "P" would be left.
    if (message[0] == '_' && !token(message, 1))
        throw QelError("presetManager:: error while creating preset: a value entry needs its value.");
    if (storedBytes_ + length > kMaxStoredBytes)
        throw QelError("presetManager:: error while creating preset: the presets are full (32 MiB of entries).");

    if (engine_) {
        char request[text::kBufferSize];
        // Asks the engine whether the id exists before anything is stored, so a refusal leaves the
        // list and the byte count unchanged.
        std::snprintf(request, sizeof request, "_prx %i", text::readInt(entry));
        if (!engine_->dispatch(request)) throw QelError(kNoSuchObject);
    }
    writable(number).entries.emplace_back(entry, length);
    storedBytes_ += length;
}

void PresetManager::discard(int number) {
    if (!inRange(number)) return;
    std::shared_ptr<PresetList>& list = presets_[size_t(number)];
    if (!list) return;
    // Emptied entries have size 0, so bytes already given back by removeEntriesOf() are not
    // subtracted twice.
    for (const std::string& entry : list->entries) storedBytes_ -= entry.size();
    // Drops only the manager's share; a list that a ticket still holds lives on with it.
    list.reset();
}

void PresetManager::removeEntriesOf(int objectId) {
    for (int number = 0; number < kPresets; ++number) {
        const std::shared_ptr<PresetList>& list = presets_[size_t(number)];
        if (!list) continue;
        bool names = false;
        // This pass only reads, so a shared list that does not name the object is never copied by
        // writable().
        for (const std::string& entry : list->entries) names = names || (!entry.empty() && entryTarget(entry) == objectId);
        if (!names) continue;
        for (std::string& entry : writable(number).entries) {
            if (entry.empty() || entryTarget(entry) != objectId) continue;
            storedBytes_ -= entry.size();
            std::string().swap(entry);  // freed; the place stays, recalls skip it
        }
    }
}

bool PresetManager::kin(float value, int index) {
    // The deletion notice carries the deleted object's id as the input number,
    // so it is recognised by its value whatever that number is (ids 0 and 1 too).
    if (std::bit_cast<uint32_t>(value) == kObjectGoneBits) {
        removeEntriesOf(index);
        return false;
    }
    if (index == 1) {
        if (engine_) engine_->writeKout(id_, -1.0f);  // no preset is current
    } else if (index == 0) {
        if (engine_ && platform::onAudioThread()) {
            // Applying sends every entry to its object, work that may be
            // anything: the audio thread admits the recall, the control
            // thread applies it.
            const int number = admit(value);
            if (number >= 0 && !engine_->deliverOnControlThread(id_, kAdmittedRecall, float(number)))
                return refusal::refuse(kTooManyRecalls);
        } else {
            recall(value);
        }
    } else if (index == kAdmittedRecall) {
        // Goes straight to apply(): admit() has already run and started the gap, so running it
        // again could drop this same recall as too early.
        apply(int(value));
    }
    return false;
}

void PresetManager::recall(float value) {
    const int number = admit(value);
    if (number >= 0) apply(number);
}

// -1 when there is nothing to recall: within the gap, or refused (thrown, or
// kept inside an audio-time delivery).
int PresetManager::admit(float value) {
    if (value < 0.0f) return refuseRecall("presetManager: there are no negative preset numbers.");
    // Negated so that NaN, for which the comparison is false, is refused too and never reaches
    // int(value).
    if (!(value < float(kPresets))) return refuseRecall("presetManager: there are only 256 presets, 0 to 255.");
    const uint32_t now = platform::msClock();
    // After a recall taken at 1000 ms, one at 1399 is dropped and one at 1400 passes. A dropped
    // recall does not move lastRecallMs_, so fast steady input still gets through once per gap.
    if (recalledOnce_ && platform::msSince(now, lastRecallMs_) < kRecallGapMs) return -1;
    recalledOnce_ = true;
    lastRecallMs_ = now;
    const int number = int(value);
    lastRecalled_ = number;
    // Tested after the time is noted, so an undefined number also starts the gap; an out-of-range
    // one does not.
    if (!presets_[size_t(number)]) return refuseRecall(kNoSuchPreset);
    return number;
}

void PresetManager::apply(int number) {
    if (!inRange(number)) return;
    const std::shared_ptr<PresetList>& list = presets_[size_t(number)];
    if (!list) throw QelError(kNoSuchPreset);  // discarded since it was admitted
    if (!engine_) return;

    // The ticket shares ownership of the list, so discarding the preset during the recall does not
    // free it. A ticket of 0 means that no slot was free.
    const int32_t ticket = engine_->issuePresetTicket(list, id_);
    if (ticket == 0) throw QelError(kTooManyRecalls);
    char request[text::kBufferSize];
    std::snprintf(request, sizeof request, "_pr %i %i", int(ticket), int(list->entries.size()));
    if (!engine_->dispatch(request)) {
        const std::string refusal = request[0] == '_' ? request + 1 : request;  // the reply's "_" goes
        throw QelError(refusal.c_str());
    }
    // Reached only when the dispatch succeeded, so a failed recall does not change the number
    // shown.
    engine_->writeKout(id_, float(number));
}
