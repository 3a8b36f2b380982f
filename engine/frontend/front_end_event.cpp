/*
 * Parses a blank-led text message into an Event, queues it in a ring and hands it out slot by slot
 * through kout.
 */
#include "engine/frontend/front_end_event.h"

#include <string>
#include <vector>

#include "objects/core/text.h"

// `outputs` must not exceed kSlots, because kout and delivered() index the slots by it.
FrontEndEvent::FrontEndEvent(int outputs) { kouts = outputs; }

bool FrontEndEvent::delivered() const {
    for (int f = 0; f < kouts; ++f)
        if (current_.slot[f] != kEmpty) return false;
    return true;
}

bool FrontEndEvent::kout(float* value, int index) {
    if (index < 0 || index >= kouts) return false;
    // Output 0 opens every poll: the next event is taken only there.
    if (index == 0 && count_ > 0 && delivered()) {
        current_ = pending_[head_];
        head_ = (head_ + 1) % kPending;
        --count_;
    }
    float& slot = current_.slot[index];
    if (slot == kEmpty) return false;
    *value = slot;
    // Emptying the slot makes a value leave once. An output left unread keeps delivered() false
    // and so holds back the next event.
    slot = kEmpty;
    return true;
}

bool FrontEndEvent::conversate(char* text) {
    if (text[0] != ' ') return false;
    const std::vector<std::string> numbers = text::words(text);
    Event event;
    bool any = false;
    for (int n = 0; n < kSlots && n < int(numbers.size()); ++n) {
        event.slot[n] = text::readFloat(numbers[n].c_str());
        if (n < kouts && event.slot[n] != kEmpty) any = true;
    }
    // An event with nothing for an existing output, such as " -1", would only cost an empty poll,
    // so it is not queued.
    if (!any) return false;
    if (count_ == kPending) {
        // Full: the newest pending event gives way, so the latest state arrives.
        pending_[(head_ + count_ - 1) % kPending] = event;
    } else {
        pending_[(head_ + count_) % kPending] = event;
        ++count_;
    }
    return false;
}
