// Comparison objects. In control form a trigger at input 2 evaluates the
// condition: output 0 sends when it holds, output 1 when it does not, each
// with the right operand (the logical `&&` and `||` send their result, 1 or
// 0, instead). In audio form each sample is 1.0 or 0.0.
#pragma once

#include "objects/core/patch_object.h"
#include "objects/math/math_kernels.h"

namespace math {

struct ComparisonOp {
    // Default for the six relational operators; And and Or hide it with their own true.
    static constexpr bool kSendsResult = false;
};

struct Less : ComparisonOp {
    static constexpr const char* kName = "<";
    // With a NaN operand this is false, so the trigger goes to output 1, as for the other ordered
    // comparisons and ==.
    static bool holds(float l, float r) { return l < r; }
};
struct LessEqual : ComparisonOp {
    static constexpr const char* kName = "<=";
    static bool holds(float l, float r) { return l <= r; }
};
struct Greater : ComparisonOp {
    static constexpr const char* kName = ">";
    static bool holds(float l, float r) { return l > r; }
};
struct GreaterEqual : ComparisonOp {
    static constexpr const char* kName = ">=";
    static bool holds(float l, float r) { return l >= r; }
};
struct Equal : ComparisonOp {
    static constexpr const char* kName = "==";
    static bool holds(float l, float r) { return l == r; }
};
struct NotEqual : ComparisonOp {
    static constexpr const char* kName = "!=";
    // The one relational operator that holds for NaN, even for NaN against itself.
    static bool holds(float l, float r) { return l != r; }
};
struct And : ComparisonOp {
    static constexpr const char* kName = "&&";
    static constexpr bool kSendsResult = true;
    // Anything but zero counts as true, so 1 && -3 holds, and NaN is true as well.
    static bool holds(float l, float r) { return l != 0.0f && r != 0.0f; }
};
struct Or : ComparisonOp {
    static constexpr const char* kName = "||";
    static constexpr bool kSendsResult = true;
    static bool holds(float l, float r) { return l != 0.0f || r != 0.0f; }
};

template <class Op>
class Comparison : public PatchObject {
public:
    Comparison() { enter(kControl); }

    bool kin(float value, int index) override {
        if (mode_ != kControl) return false;
        if (index == 0) left_ = value;
        if (index == 1) right_ = value;
        if (index != 2) return false;
        // The outcome is fixed at the trigger and kout only reads it: 1 < 2 stores 1, so output 0
        // sends the right operand, 2.
        selector_ = Op::holds(left_, right_) ? 1 : 0;
        return true;
    }

    bool kout(float* value, int index) override {
        if (mode_ != kControl || index < 0 || index > 1) return false;
        const bool holds = selector_ == 1;
        // Exactly one of the two outputs sends: when the condition holds, index 0 passes and index
        // 1 is refused, otherwise the reverse. A refused call leaves *value unwritten.
        if (holds != (index == 0)) return false;
        *value = Op::kSendsResult ? (holds ? 1.0f : 0.0f) : right_;
        return true;
    }

    void process(float** ins, float** outs) override {
        if (mode_ != kAudio) return;
        mapPair(ins[0], ins[1], outs[0], buffersize,
                [](float l, float r) { return Op::holds(l, r) ? 1.0f : 0.0f; });
    }

    bool conversate(char* text) override {
        const int next = mode_ + variantStep(text);
        // A step beyond either end does nothing, so "_DWN" in control form does not clear the
        // operands.
        if (next != mode_ && next >= kControl && next <= kAudio) enter(next);
        return false;
    }

private:
    enum Mode : int { kControl, kAudio };

    // Sets the port counts of the form. Entering control form also zeroes the operands and the
    // outcome, so after a return from audio form a trigger on < compares 0 with 0 and sends at
    // output 1.
    void enter(int mode) {
        mode_ = mode;
        if (mode == kControl) {
            left_ = right_ = 0.0f;
            selector_ = 0;
            ains = aouts = 0;
            kins = 3;
            kouts = 2;
        } else {
            ains = 2;
            aouts = 1;
            kins = kouts = 0;
        }
    }

    int mode_ = kControl;
    float left_ = 0.0f, right_ = 0.0f;
    int selector_ = 0;  // 1 when the condition held at the last trigger
};

}  // namespace math
