// Mouse and key events of the patch window ("mouseMoved" with two outputs,
// "mousePressed", "keyPressed", "keyReleased" with one). The front end sends
// each event as an object message; the control thread polls the outputs.
#pragma once

#include "objects/core/patch_object.h"

class FrontEndEvent : public PatchObject {
public:
    static constexpr float kEmpty = -1.0f;  // marks a slot without a value
    static constexpr int kSlots = 3;
    static constexpr int kPending = 16;

    explicit FrontEndEvent(int outputs);

    bool isPolled() override { return true; }
    bool kout(float* value, int index) override;
    bool conversate(char* text) override;

private:
    struct Event {
        float slot[kSlots] = {kEmpty, kEmpty, kEmpty};
    };

    bool delivered() const;

    // Events wait here so that one poll hands out one whole event: a second
    // event before the poll, or one arriving between two outputs of a poll,
    // neither overwrites nor mixes with the one being delivered.
    Event current_;
    Event pending_[kPending];
    int head_ = 0;
    int count_ = 0;
};
