// A control the user moves on the front end's screen ("button", "numberField",
// "fader", "constant", "comment", "horizontalFader", "checkBox"): one value
// shared by the screen and the patch.
#pragma once

#include "objects/core/patch_object.h"

class EngineServices;

class FrontEndControl : public PatchObject {
public:
    // `engine` may be null (objects made alone); nothing is reported then.
    FrontEndControl(EngineServices* engine, int id, bool constant);

    bool kin(float value, int index) override;
    bool kout(float* value, int index) override;
    bool conversate(char* text) override;

    // A stored value applied from outside the patch (the "P" message, which
    // preset recall sends): it is propagated and shown on the screen.
    void recall(float value);

    float value() const { return value_; }

private:
    bool replyValue(char* text) const;

    EngineServices* engine_;
    int id_;
    bool constant_;
    float value_ = 0.0f;
    bool newValue_ = false;
    bool watched_ = false;
};
