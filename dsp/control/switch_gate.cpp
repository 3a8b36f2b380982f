/*
 * Routes one signal to chosen outputs (switch) or lets one of several inputs through (gate), in a
 * control or an audio form. Text reaches conversate: a step changes the form and applyForm sets
 * the port counts from it, while other text is read as a case list. Input 0 takes the selector,
 * which is compared with the cases; after that kin and kout carry control values and process
 * carries audio blocks. The switch works out its audio target again whenever selector, cases or
 * ports change, whereas the gate looks up its input only when a selector arrives.
 */
#include <cstring>

#include "dsp/control/routing.h"
#include "objects/core/qel_error.h"
#include "objects/core/text.h"

namespace control {

// Within a form a step adds a port (at most 9); against it a step takes one
// away, and from 2 ports it changes the form instead.
void RoutingForm::stepToward(bool towardAudio) {
    if (audio == towardAudio) {
        if (ports < 9) ++ports;
    } else if (ports == 2) {
        // The count stays 2 across the change. Control form with 3 ports stepped toward audio goes
        // to control 2, audio 2, then audio 3.
        audio = towardAudio;
    } else {
        --ports;
    }
}

// Returns true for a step text even at the 9-port limit, so callers never go on to read it as a
// case list.
bool RoutingForm::step(const char* text) {
    if (std::strcmp(text, "_UP") == 0) {
        stepToward(false);
        return true;
    }
    if (std::strcmp(text, "_DWN") == 0) {
        stepToward(true);
        return true;
    }
    return false;
}

// Collects the values locally and copies them only once the whole text is read, so a refused list
// leaves the cases untouched. The capacity must not exceed 9, the size of the local array. Entries
// past the last value read keep their old case.
void readCaseList(const char* text, float* cases, int capacity, const char* tooManyText) {
    float read[9];
    int count = 0;
    const char* at = text;
    for (;;) {
        while (*at == ' ' || *at == ',' || *at == '\t' || *at == '\r' || *at == '\n') ++at;
        if (!*at) break;
        // Checked only when a further item begins, so separators after a full list do no harm.
        if (count == capacity) throw QelError(tooManyText);
        read[count++] = text::readFloat(at);
        while (*at && *at != ' ' && *at != ',' && *at != '\t' && *at != '\r' && *at != '\n') ++at;
    }
    for (int i = 0; i < count; ++i) cases[i] = read[i];
}

// ---- switch ----

Switch::Switch() {
    // A case list doesn't set the ports, so applyForm has to follow.
    char definition[text::kBufferSize] = "0 1 2 3 4 5 6 7";
    conversate(definition);
    applyForm();
}

void Switch::applyForm() {
    if (form_.audio) {
        ains = 1;
        aouts = form_.ports;
        kins = 1;
        kouts = 0;
    } else {
        ains = 0;
        aouts = 0;
        kins = 2;
        kouts = form_.ports;
    }
    // A new port count moves the fallback: with 4 outputs and selector 5 the target is 3, and
    // after a step down to 3 outputs it must be 2.
    chooseAudioTarget();
}

// The highest output whose case matches; the last output when none does.
void Switch::chooseAudioTarget() {
    const int outputs = form_.ports;
    audioTarget_ = outputs - 1;
    // With 9 outputs the search starts at 7, since output 8 has no case. A NaN selector equals no
    // case and so leaves the last output chosen.
    for (int j = (outputs < kCases ? outputs : kCases) - 1; j >= 0; --j) {
        if (cases_[j] == selector_) {
            audioTarget_ = j;
            break;
        }
    }
}

bool Switch::kin(float value, int index) {
    if (index == 0) {
        selector_ = value;
        chooseAudioTarget();
        return false;
    }
    if (index == 1 && !form_.audio) {
        value_ = value;
        // Each new value starts a fresh round; without this the last output would stay blocked
        // after an earlier match.
        sent_ = false;
        return true;
    }
    return false;
}

// Every output before the last sends when its case matches; the last sends
// only when none of them did. The engine asks the outputs in order.
bool Switch::kout(float* value, int index) {
    if (form_.audio || index < 0 || index >= kouts) return false;
    if (index < kouts - 1) {
        if (index >= kCases || cases_[index] != selector_) return false;
        *value = value_;
        sent_ = true;
        return true;
    }
    if (sent_) return false;
    *value = value_;
    return true;
}

void Switch::process(float** ins, float** outs) {
    const float* in = ins[0];
    const size_t bytes = sizeof(float) * size_t(buffersize);
    // The target first: output 0 may be the input buffer itself.
    if (outs[audioTarget_] != in) std::memcpy(outs[audioTarget_], in, bytes);
    // Clearing comes after the copy, because one of these outputs may be the input buffer.
    for (int j = 0; j < aouts; ++j)
        if (j != audioTarget_) std::memset(outs[j], 0, bytes);
}

bool Switch::conversate(char* text) {
    if (!text) return false;
    if (form_.step(text)) {
        applyForm();
        return false;
    }
    readCaseList(text, cases_, kCases, "switch: can't have more than 8 switch value's.");
    // The selector already held is matched against the new cases at once. A refused list throws
    // before this, with cases and target both unchanged.
    chooseAudioTarget();
    return false;
}

// ---- gate ----

Gate::Gate() {
    char definition[text::kBufferSize] = "0 1 2 3 4 5 6 7 8";
    conversate(definition);
    applyForm();
}

void Gate::applyForm() {
    if (form_.audio) {
        ains = form_.ports;
        aouts = 1;
        kins = 1;
        kouts = 0;
    } else {
        ains = 0;
        aouts = 0;
        kins = form_.ports;
        kouts = 1;
    }
}

bool Gate::kin(float value, int index) {
    if (index == 0) {
        // Stays -1 when no case matches, which blocks both forms.
        selected_ = -1;
        for (int i = 0; i < kCases; ++i) {
            if (cases_[i] == value) {
                selected_ = i;
                break;
            }
        }
        return false;
    }
    // Input 0 has returned above, so a selection of 0 lets nothing through in control form.
    if (form_.audio || index != selected_) return false;
    passed_ = value;
    return true;
}

bool Gate::kout(float* value, int index) {
    if (form_.audio || index != 0) return false;
    *value = passed_;
    return true;
}

void Gate::process(float** ins, float** outs) {
    const size_t bytes = sizeof(float) * size_t(buffersize);
    // The selection can reach 8 whatever the number of inputs: with 3 inputs, case 5 gives index
    // 5, which must yield silence and not a read past the input array.
    if (selected_ >= 0 && selected_ < ains) {
        if (ins[selected_] != outs[0]) std::memcpy(outs[0], ins[selected_], bytes);
    } else {
        std::memset(outs[0], 0, bytes);
    }
}

bool Gate::conversate(char* text) {
    if (!text) return false;
    if (form_.step(text)) {
        applyForm();
        return false;
    }
    readCaseList(text, cases_, kCases, "gate: can't have more than 9 switch value's.");
    return false;
}

}  // namespace control
