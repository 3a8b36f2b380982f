/*
 * Two objects hold a value and hand it to several outputs: `order` fires on its input and serves
 * them all, while `float` stores silently and sends only to outputs that were requested.
 */
#include <cstring>

#include "dsp/control/routing.h"

namespace control {

// ---- order ----

Order::Order() { applyForm(); }

void Order::applyForm() {
    if (form_.audio) {
        ains = 1;
        aouts = form_.ports;
        kins = 0;
        kouts = 0;
    } else {
        ains = 0;
        aouts = 0;
        kins = 1;
        kouts = form_.ports;
    }
}

bool Order::kin(float value, int index) {
    if (form_.audio || index != 0) return false;
    value_ = value;
    return true;
}

// The engine asks outputs in ascending order, so output 0 is served first.
bool Order::kout(float* value, int index) {
    if (form_.audio || index < 0 || index >= kouts) return false;
    *value = value_;
    return true;
}

void Order::process(float** ins, float** outs) {
    const size_t bytes = sizeof(float) * size_t(buffersize);
    // An output may share the input's buffer; it then already holds the signal, and memcpy must
    // not be given overlapping ranges.
    for (int j = 0; j < aouts; ++j)
        if (outs[j] != ins[0]) std::memcpy(outs[j], ins[0], bytes);
}

bool Order::conversate(char* text) {
    if (text && form_.step(text)) applyForm();
    return false;
}

// ---- float ----

FloatStore::FloatStore() {
    kins = 2;
    kouts = 1;
}

bool FloatStore::kin(float value, int index) {
    if (index == 0) {
        stored_ = value;
        return false;
    }
    if (index < 1 || index >= kins) return false;
    // Input 2 arms output 1, and kout disarms it, so one request sends one value.
    ready_[index - 1] = true;
    return true;
}

bool FloatStore::kout(float* value, int index) {
    if (index < 0 || index >= kouts || !ready_[index]) return false;
    ready_[index] = false;
    *value = stored_;
    return true;
}

bool FloatStore::conversate(char* text) {
    if (!text) return false;
    if (std::strcmp(text, "_UP") == 0 && kins < 9) {
        ++kins;
        ++kouts;
    } else if (std::strcmp(text, "_DWN") == 0 && kins > 2) {
        --kins;
        --kouts;
        // After the decrement kouts is the index of the removed output; clearing its flag keeps an
        // old request from returning with a later "_UP".
        ready_[kouts] = false;
    }
    return false;
}

}  // namespace control
