// Applying a preset ("_pr "): the preset manager hands over the entry list
// and gets a ticket; "_pr ticket count" applies the list the ticket names.
// A number that is no live ticket is refused, so nothing from outside the
// engine is ever taken for a list.
#include <algorithm>
#include <cstring>

#include "engine/engine.h"
#include "objects/core/qel_error.h"
#include "objects/core/text.h"
#include "platform/thread.h"

namespace {

const char* skipBlanks(const char* at) {
    while (*at == ' ') ++at;
    return at;
}

const char* nextToken(const char* at) {
    while (*at && *at != ' ') ++at;
    return skipBlanks(at);
}

}  // namespace

thread_local bool Engine::onControlThread = false;

int32_t Engine::issuePresetTicket(std::shared_ptr<const PresetList> list, int managerId) {
    std::lock_guard<std::mutex> guard(ticketLock_);
    for (PresetTicket& ticket : tickets_) {
        if (ticket.list) continue;
        lastTicket_ = lastTicket_ == INT32_MAX ? 1 : lastTicket_ + 1;
        ticket = {lastTicket_, managerId, std::move(list)};
        return ticket.number;
    }
    return 0;
}

// The claim word of the calling thread. Told by the thread itself, not by
// whose word names the preset manager: while one thread is inside the manager
// another may have published the same id and be waiting for it.
ClaimThread Engine::currentClaimThread() {
    if (platform::onAudioThread()) return ClaimThread::Audio;
    if (onControlThread) return ClaimThread::Control;
    return ClaimThread::Command;
}

void Engine::applyPreset(const char* line) {
    const char* at = nextToken(line);  // past "_pr"
    const int32_t number = text::readInt(at);
    const int32_t count = text::readInt(nextToken(at));

    PresetTicket ticket;
    {
        std::lock_guard<std::mutex> guard(ticketLock_);
        for (PresetTicket& live : tickets_) {
            if (live.list && live.number == number && number != 0) {
                ticket = std::move(live);
                live = PresetTicket();
                break;
            }
        }
    }
    if (!ticket.list) throw QelError("Engine:: applying preset: this is no entry list of a preset manager.");

    const ClaimThread thread = currentClaimThread();
    int& nesting = presetNesting_[int(thread)];
    if (nesting >= kMaxPresetNesting)
        throw QelError("Engine:: applying preset: presets recall each other too deeply.");
    const uint32_t callerClaim = claims_.word(thread);
    ++nesting;

    const PresetList& list = *ticket.list;
    const size_t entries = size_t(std::clamp<int32_t>(count, 0, int32_t(list.entries.size())));
    char message[text::kBufferSize];
    for (size_t i = 0; i < entries; ++i) {
        const std::string& entry = list.entries[i];
        if (entry.empty()) continue;  // its object was deleted
        const int id = text::readInt(entry.c_str());
        PatchEntry* target = objects_.at(id);
        if (!target || !target->object()) continue;
        const char* second = nextToken(entry.c_str());
        const bool valueEntry = second[0] == '_';
        if (valueEntry) std::snprintf(message, sizeof message, "P%s", nextToken(second));
        else std::snprintf(message, sizeof message, "%s", second);

        const bool claim = target->kind != kAudioDevice;
        if (claim) claims_.claim(thread, uint32_t(id));
        recordingErrors(id, [&] { target->object()->conversate(message); });
        if (valueEntry) {
            queueEntry(target);
            controlThread_.wake();
        }
    }
    --nesting;
    claims_.claim(thread, callerClaim);  // the preset manager is entered again
}
