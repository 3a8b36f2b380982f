/*
 * Sends a refusal's text to one of two places, chosen by a per-thread pointer: into the slot of
 * the innermost DeliveryScope open on the calling thread, or out as a QelError when none is open.
 */
#include "objects/core/refusal.h"

#include <cstdarg>
#include <cstdio>

namespace refusal {
namespace {
// Plain static thread storage: the executable links the objects statically,
// so reading it never allocates.
thread_local Slot* activeSlot = nullptr;
}  // namespace

bool refuse(const char* text) {
    Slot* slot = activeSlot;
    if (!slot) throw QelError(text);
    if (!slot->pending) {
        std::snprintf(slot->text, sizeof slot->text, "%s", text ? text : "");
        slot->pending = true;
    }
    return false;
}

bool refuseFormat(const char* fmt, ...) {
    Slot* slot = activeSlot;
    if (!slot) {
        char text[QelError::kMaxText + 1];
        va_list args;
        va_start(args, fmt);
        std::vsnprintf(text, sizeof text, fmt, args);
        va_end(args);
        throw QelError(text);
    }
    if (!slot->pending) {
        va_list args;
        va_start(args, fmt);
        std::vsnprintf(slot->text, sizeof slot->text, fmt, args);
        va_end(args);
        slot->pending = true;
    }
    return false;
}

DeliveryScope::DeliveryScope(Slot& slot) : previous_(activeSlot) { activeSlot = &slot; }
// Restores the outer scope's slot, or null after the outermost, so scopes must end in reverse
// order on the thread that opened them.
DeliveryScope::~DeliveryScope() { activeSlot = previous_; }

}  // namespace refusal
