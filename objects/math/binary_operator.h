// A two-operand operator object: control, audio and table forms, and for sums
// and products the extended audio forms (one input plus a ramped control
// operand, or 3 to 9 inputs). The operation comes from `Op` (binary_ops.h);
// the processing routine is chosen when the form changes.
#pragma once

#include "objects/core/patch_object.h"
#include "objects/core/qel_error.h"
#include "objects/core/refusal.h"
#include "objects/core/table_input.h"
#include "objects/math/math_kernels.h"

namespace math {

template <class Op>
class BinaryOperator : public PatchObject {
public:
    BinaryOperator() {
        texts();  // built here, on the command thread, not on first use
        enter(kControl);
    }

    bool kin(float value, int index) override {
        // The control form's stores and fires are a chain's every hop: they
        // stay free of the frame the other forms need.
        if (mode_ == kControl) {
            if (index == 0) {
                left_ = value;
                return false;
            }
            if (index == 2) {
                result_ = control(left_, right_);
                return true;
            }
        }
        return kinSlow(value, index);
    }

    bool kout(float* value, int index) override {
        if (mode_ != kControl || index != 0) return false;
        *value = result_;
        return true;
    }

    void process(float** ins, float** outs) override { (this->*process_)(ins, outs); }

    bool conversate(char* text) override {
        const int next = mode_ + variantStep(text);
        if (next != mode_ && next >= kControl && next <= kLastMode) enter(next);
        return false;
    }

private:
    [[gnu::noinline]] bool kinSlow(float value, int index) {
        switch (mode_) {
            case kControl:
                if (index == 1) {
                    if (const char* text = Op::refuseRight(value)) return refusal::refuse(text);
                    right_ = value;
                }
                return false;
            case kTable:
                if (index == 0 && !tableA_.accept(value, texts().a.notATable.c_str(), texts().a.twoTables.c_str()))
                    return false;
                if (index == 1 && !tableB_.accept(value, texts().b.notATable.c_str(), texts().b.twoTables.c_str()))
                    return false;
                if (index == 3 &&
                    !tableOut_.accept(value, texts().out.notATable.c_str(), texts().out.twoTables.c_str()))
                    return false;
                if (index == 2) calculate();
                return false;
            case kExtendedOne:
                if (index == 0) target_ = value;
                return false;
            default:
                return false;
        }
    }

    // The order "_UP" walks through; kExtendedThree + k has 3 + k audio inputs.
    enum Mode : int { kControl, kAudio, kTable, kExtendedOne, kExtendedThree };
    static constexpr int kLastMode = Op::kExtended ? kExtendedThree + 6 : kTable;

    struct Texts {
        TableInputTexts a, b, out;
    };
    static const Texts& texts() {
        static const Texts built{tableInputTexts(Op::kTablePrefix, "1st", "input"),
                                 tableInputTexts(Op::kTablePrefix, "2nd", "input"),
                                 tableInputTexts(Op::kTablePrefix, "4th", "input")};
        return built;
    }

    static float control(float l, float r) {
        if constexpr (requires { Op::control(l, r); })
            return Op::control(l, r);
        else
            return Op::apply(l, r);
    }

    void enter(int mode) {
        mode_ = mode;
        if (mode == kControl || mode == kTable) left_ = right_ = result_ = current_ = target_ = 0.0f;
        if (mode == kTable) {
            tableA_.clear();
            tableB_.clear();
            tableOut_.clear();
            count_ = 0;
        }
        ains = aouts = kins = kouts = 0;
        process_ = &BinaryOperator::processNothing;
        switch (mode) {
            case kControl: kins = 3; kouts = 1; break;
            case kAudio:
                ains = 2; aouts = 1;
                process_ = &BinaryOperator::processPair;
                break;
            case kTable: kins = 4; break;
            case kExtendedOne:
                ains = 1; aouts = 1; kins = 1;
                process_ = &BinaryOperator::processWithOperand;
                break;
            default:
                ains = 3 + (mode - kExtendedThree); aouts = 1;
                process_ = &BinaryOperator::processMany;
                break;
        }
    }

    void calculate() {
        TableRecord* a = tableA_.record();
        TableRecord* b = tableB_.record();
        TableRecord* out = tableOut_.record();
        if (!a || !b || !out) {
            if (Op::kMissingTableIsError)
                throw QelError("error: two input tables and an output table are needed to do the calculation.");
            return;
        }
        count_ = tableWise(a, b, out, [](float x, float y) { return Op::apply(x, y); });
    }

    void processNothing(float**, float**) {}

    void processPair(float** ins, float** outs) {
        mapPair(ins[0], ins[1], outs[0], buffersize, [](float x, float y) { return Op::apply(x, y); });
    }

    // The operand moves from its old value to the target over one block.
    void processWithOperand(float** ins, float** outs) {
        const float old = current_;
        if (old == target_) {
            mapOne(ins[0], outs[0], buffersize, [old](float x) { return Op::apply(x, old); });
            return;
        }
        const float step = (target_ - old) / float(buffersize);
        mapIndexed(ins[0], outs[0], buffersize,
                   [old, step](float x, int i) { return Op::apply(x, old + float(i) * step); });
        current_ = target_;
    }

    void processMany(float** ins, float** outs) {
        foldMany(ins, ains, outs[0], buffersize, [](float x, float y) { return Op::apply(x, y); });
    }

    int mode_ = kControl;
    void (BinaryOperator::*process_)(float**, float**) = &BinaryOperator::processNothing;
    float left_ = 0.0f, right_ = 0.0f, result_ = 0.0f;
    float current_ = 0.0f, target_ = 0.0f;  // the control operand of the one-input extended form
    TableInput tableA_, tableB_, tableOut_;
    int32_t count_ = 0;  // elements of the last table calculation
};

}  // namespace math
