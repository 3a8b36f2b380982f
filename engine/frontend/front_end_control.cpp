#include "engine/frontend/front_end_control.h"

#include <cstring>

#include "objects/core/engine_services.h"
#include "objects/core/text.h"

namespace {
constexpr int kWireInput = 0;  // "_kin=" delivers the front end's own values on input 1
}

FrontEndControl::FrontEndControl(EngineServices* engine, int id, bool constant)
    : engine_(engine), id_(id), constant_(constant) {
    kins = 1;
    kouts = 1;
}

bool FrontEndControl::kin(float value, int index) {
    newValue_ = true;
    const bool fromWire = index == kWireInput;
    if (constant_) {
        // A wire only triggers a constant; its value comes from the front end.
        if (!fromWire) value_ = value;
        return true;
    }
    value_ = value;
    // The screen already shows what the front end itself sent.
    if (fromWire && watched_ && engine_) engine_->writeKout(id_, value_);
    return true;
}

bool FrontEndControl::kout(float* value, int index) {
    if (index != 0 || !newValue_) return false;
    *value = value_;
    newValue_ = false;
    return true;
}

void FrontEndControl::recall(float value) {
    value_ = value;
    newValue_ = true;
    if (engine_) engine_->writeKout(id_, value_);
}

bool FrontEndControl::replyValue(char* text) const {
    text::reply(text, "%f", double(value_));
    return true;
}

bool FrontEndControl::conversate(char* text) {
    switch (text[0]) {
    case 'A':
        watched_ = true;
        return replyValue(text);
    case 'U':
        watched_ = false;
        return false;
    case 'P':
        recall(text::readControlValue(text + 1));
        return false;
    case 'R':
        value_ = text::readFloat(text + 1);
        return false;
    case 'D':
        return replyValue(text);
    default:
        return std::strcmp(text, "get") == 0 && replyValue(text);
    }
}
