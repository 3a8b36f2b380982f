// How an object's `kin` refuses a value. While the engine delivers values from
// inside an audio block, the text waits in a slot the engine prepared and the
// call returns false: the engine then records it exactly as a caught refusal,
// and the audio thread neither allocates an exception nor unwinds. Anywhere
// else the call throws QelError, so replies to the front end stay as they are.
//
//     if (value < 0.0f) return refusal::refuse("obj:: 1st input: can't be negative.");
//
// The caller must return at once: code after a refusal would have been skipped
// by the throw.
#pragma once

#include "objects/core/qel_error.h"

namespace refusal {

// The first refusal raised during one delivery.
struct Slot {
    bool pending = false;
    char text[QelError::kMaxText + 1] = {};

    void clear() { pending = false; }
};

// Throws QelError(text), or inside an audio-time delivery keeps the text and returns false.
[[nodiscard]] bool refuse(const char* text);
// printf-style; the text is cut to QelError::kMaxText characters either way.
[[nodiscard]] bool refuseFormat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The engine opens one around each audio-time delivery; they nest.
class DeliveryScope {
public:
    explicit DeliveryScope(Slot& slot);
    ~DeliveryScope();
    DeliveryScope(const DeliveryScope&) = delete;
    DeliveryScope& operator=(const DeliveryScope&) = delete;

private:
    Slot* previous_;
};

}  // namespace refusal
