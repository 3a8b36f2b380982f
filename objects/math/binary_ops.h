// The two-operand operations. Each supplies `apply` (audio samples and table
// elements) and may override the defaults of BinaryOp: a refusal of the right
// operand in control mode, a control result that differs from `apply`, the
// prefix of its table texts, and whether a calculation with a table missing
// is an error.
#pragma once

#include <cmath>
#include <cstdint>

#include "objects/math/math_kernels.h"

namespace math {

struct BinaryOp {
    static constexpr bool kExtended = false;  // sums and products have the extended audio forms
    static constexpr const char* kTablePrefix = "Error:: ";
    static constexpr bool kMissingTableIsError = true;
    static const char* refuseRight(float) { return nullptr; }
};

struct Add : BinaryOp {
    static constexpr const char* kName = "+";
    static constexpr bool kExtended = true;
    static float apply(float a, float b) { return a + b; }
};

struct Subtract : BinaryOp {
    static constexpr const char* kName = "-";
    static float apply(float a, float b) { return a - b; }
};

struct Multiply : BinaryOp {
    static constexpr const char* kName = "*";
    static constexpr bool kExtended = true;
    static float apply(float a, float b) { return a * b; }
};

struct Divide : BinaryOp {
    static constexpr const char* kName = "/";
    static constexpr const char* kTablePrefix = "'/':: ";
    static constexpr bool kMissingTableIsError = false;
    static const char* refuseRight(float r) { return r == 0.0f ? "'/':: 2nd argument is zero." : nullptr; }
    // A zero divisor can only be the initial one (input 1 refuses zero).
    static float control(float l, float r) { return r == 0.0f ? 0.0f : l / r; }
    static float apply(float a, float b) { return std::fabs(b) < 1e-7f ? 0.0f : a / b; }
};

struct Modulo : BinaryOp {
    static constexpr const char* kName = "%";
    static constexpr const char* kTablePrefix = "'%':: ";
    static constexpr bool kMissingTableIsError = false;
    static const char* refuseRight(float r) {
        return truncToInt(r) <= 0 ? "'%':: 2nd argument is (rounded) zero, or negative." : nullptr;
    }
    // The remainder keeps the sign of the dividend.
    static float apply(float a, float b) {
        const int32_t divisor = truncToInt(b);
        return divisor <= 0 ? 0.0f : float(truncToInt(a) % divisor);
    }
};

struct BitAnd : BinaryOp {
    static constexpr const char* kName = "&";
    static float apply(float a, float b) { return float(truncToInt(a) & truncToInt(b)); }
};

struct BitXor : BinaryOp {
    static constexpr const char* kName = "^";
    static float apply(float a, float b) { return float(truncToInt(a) ^ truncToInt(b)); }
};

struct BitOr : BinaryOp {
    static constexpr const char* kName = "|";
    static float apply(float a, float b) { return float(truncToInt(a) | truncToInt(b)); }
};

// The shift count is taken modulo 32, as the processor does.
struct ShiftLeft : BinaryOp {
    static constexpr const char* kName = "<<";
    static float apply(float a, float b) {
        return float(int32_t(uint32_t(truncToInt(a)) << (truncToInt(b) & 31)));
    }
};

struct ShiftRight : BinaryOp {
    static constexpr const char* kName = ">>";
    static float apply(float a, float b) { return float(truncToInt(a) >> (truncToInt(b) & 31)); }
};

struct Implies : BinaryOp {  // 1 on the step from zero to non-zero
    static constexpr const char* kName = "->";
    static float apply(float a, float b) { return (a == 0.0f && b != 0.0f) ? 1.0f : 0.0f; }
};

struct Atan2 : BinaryOp {
    static constexpr const char* kName = "atan2";
    static float apply(float a, float b) { return std::atan2(a, b); }
};

struct Max : BinaryOp {
    static constexpr const char* kName = "max";
    static float apply(float a, float b) { return a > b ? a : b; }
};

struct Min : BinaryOp {
    static constexpr const char* kName = "min";
    static float apply(float a, float b) { return a >= b ? b : a; }
};

struct Pow : BinaryOp {
    static constexpr const char* kName = "pow";
    static float apply(float a, float b) { return std::pow(a, b); }
};

}  // namespace math
