// Routing utilities: `switch` (one value or signal to the outputs whose case
// matches a selector), `gate` (one of several inputs by a selector), `order`
// (one value to every output, output 0 first) and `float` (a stored value sent
// on request). `switch`, `gate` and `order` have a control and an audio form.
#pragma once

#include "objects/core/patch_object.h"

namespace control {

// The form of a routing object: control or audio, and its number of switched
// ports (2 ... 9). "_UP" adds a port in control form and removes one in audio
// form; at two ports, "_DWN" (control) and "_UP" (audio) cross to the other form.
struct RoutingForm {
    bool audio = false;
    int ports = 2;

    // Applies "_UP" or "_DWN"; false for any other text.
    bool step(const char* text);

private:
    void stepToward(bool towardAudio);
};

// Reads a list of case values (numbers separated by blanks or commas) into
// the first entries of `cases`; throws `tooManyText`, writing nothing, when
// there are more than `capacity` (at most 9).
void readCaseList(const char* text, float* cases, int capacity, const char* tooManyText);

class Switch : public PatchObject {
public:
    Switch();
    bool kin(float value, int index) override;
    bool kout(float* value, int index) override;
    void process(float** ins, float** outs) override;
    bool conversate(char* text) override;

private:
    static constexpr int kCases = 8;
    void applyForm();
    void chooseAudioTarget();

    RoutingForm form_;
    float cases_[kCases] = {};
    float selector_ = 0.0f;
    float value_ = 0.0f;
    bool sent_ = false;
    int audioTarget_ = 0;  // the output that carries the signal in audio form
};

class Gate : public PatchObject {
public:
    Gate();
    bool kin(float value, int index) override;
    bool kout(float* value, int index) override;
    void process(float** ins, float** outs) override;
    bool conversate(char* text) override;

private:
    static constexpr int kCases = 9;
    void applyForm();

    RoutingForm form_;
    float cases_[kCases] = {};
    int selected_ = -1;  // the input that passes, -1 = none
    float passed_ = 0.0f;
};

class Order : public PatchObject {
public:
    Order();
    bool kin(float value, int index) override;
    bool kout(float* value, int index) override;
    void process(float** ins, float** outs) override;
    bool conversate(char* text) override;

private:
    void applyForm();

    RoutingForm form_;
    float value_ = 0.0f;
};

class FloatStore : public PatchObject {
public:
    FloatStore();
    bool kin(float value, int index) override;
    bool kout(float* value, int index) override;
    bool conversate(char* text) override;

private:
    static constexpr int kMaxOutputs = 8;
    float stored_ = 0.0f;
    bool ready_[kMaxOutputs] = {};
};

}  // namespace control
