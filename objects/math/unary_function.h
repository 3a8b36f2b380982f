// A one-operand function object in control, audio and table forms. The
// operation comes from `Op` (unary_ops.h); the processing routine is chosen
// when the form changes.
#pragma once

#include <string>

#include "objects/core/patch_object.h"
#include "objects/core/qel_error.h"
#include "objects/core/refusal.h"
#include "objects/core/table_input.h"
#include "objects/math/math_kernels.h"

namespace math {

// mode_ decides which inputs count. In control form an accepted value is computed at once and kin
// returns true to fire; in table form values at inputs 0 and 1 select tables and input 2 starts
// the work; the audio form ignores control values.
template <class Op>
class UnaryFunction : public PatchObject {
public:
    UnaryFunction() {
        texts();  // built here, on the command thread, not on first use
        enter(kControl);
    }

    bool kin(float value, int index) override {
        if (mode_ == kControl) {
            if (index != 0) return false;
            // Refusing comes before computing, so result_ still holds the last accepted result.
            if (const char* text = Op::refuse(value)) return refusal::refuse(text);
            result_ = op_.sample(value);
            return true;
        }
        if (mode_ == kTable) {
            if (index == 0 && !input_.accept(value, texts().in.notATable.c_str(), texts().in.twoTables.c_str()))
                return false;
            if (index == 1 && !output_.accept(value, texts().out.notATable.c_str(), texts().out.twoTables.c_str()))
                return false;
            if (index == 2) calculate();
        }
        return false;
    }

    bool kout(float* value, int index) override {
        if (mode_ != kControl || index != 0) return false;
        *value = result_;
        return true;
    }

    void process(float** ins, float** outs) override { (this->*process_)(ins, outs); }

    bool conversate(char* text) override {
        const int next = mode_ + variantStep(text);
        // Text that gives no step must not re-enter the current form, as that would clear the
        // result or the connected tables. Steps past either end are dropped.
        if (next != mode_ && next >= kControl && next <= kTable) enter(next);
        return false;
    }

private:
    // The order matters: a variant command adds its step to this number, and the range check uses
    // the first and last entries.
    enum Mode : int { kControl, kAudio, kTable };

    struct Texts {
        TableInputTexts in, out;
    };
    // Built once per Op and kept for the whole run, so the c_str pointers handed to accept stay
    // valid.
    static const Texts& texts() {
        static const Texts built = [] {
            if constexpr (Op::kNamedTableTexts) {
                const std::string prefix = std::string(Op::kName) + ":: ";
                return Texts{tableInputTexts(prefix.c_str(), "1st", "controlinput"),
                             tableInputTexts(prefix.c_str(), "2nd", "controlinput")};
            } else {
                return Texts{tableInputTexts("Error:: ", "1st", "input"), tableInputTexts("Error:: ", "2nd", "input")};
            }
        }();
        return built;
    }

    // Lets an operation treat table elements differently. `cos` has element, so a table element of
    // 262.5 is used as it is, while an audio sample of 262.5 is reduced first.
    float element(float x) {
        if constexpr (requires { op_.element(x); })
            return op_.element(x);
        else
            return op_.sample(x);
    }

    // Ports and routine are first reset to nothing, then set for the new form, so nothing of the
    // old form remains. op_ is left alone, which lets `rand` continue its sequence.
    void enter(int mode) {
        mode_ = mode;
        if (mode == kControl || mode == kTable) result_ = 0.0f;
        if (mode == kTable) {
            input_.clear();
            output_.clear();
        }
        ains = aouts = kins = kouts = 0;
        process_ = &UnaryFunction::processNothing;
        if (mode == kControl) {
            kins = 1;
            kouts = 1;
        } else if (mode == kAudio) {
            ains = 1;
            aouts = 1;
            process_ = &UnaryFunction::processSamples;
        } else {
            kins = 3;
        }
    }

    void calculate() {
        TableRecord* in = input_.record();
        TableRecord* out = output_.record();
        if (!in || !out) {
            if (!Op::kNamedTableTexts)
                throw QelError("error: an input and an output table are needed to do the calculation.");
            return;
        }
        // The lambda goes through this object's op_ because `rand` must advance its own seed with
        // each element.
        tableWise(in, out, [this](float x) { return element(x); });
    }

    void processNothing(float**, float**) {}

    void processSamples(float** ins, float** outs) {
        mapOne(ins[0], outs[0], buffersize, [this](float x) { return op_.sample(x); });
    }

    int mode_ = kControl;
    void (UnaryFunction::*process_)(float**, float**) = &UnaryFunction::processNothing;
    // Lives as long as the object, since `rand` keeps its seed in it.
    Op op_;
    float result_ = 0.0f;  // f(operand) of the last control value
    TableInput input_, output_;
};

}  // namespace math
