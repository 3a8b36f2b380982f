// The one-operand functions. Each supplies `sample` (control results after
// any refusal, audio samples and, unless it has `element`, table elements)
// and may override the defaults of UnaryOp: a control-mode refusal, and the
// named table texts (whose calculation with a table missing does nothing).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>


namespace math {

struct UnaryOp {
    static constexpr bool kNamedTableTexts = false;
    static const char* refuse(float) { return nullptr; }
};

// Operations whose control form refuses some operands also use their own
// names in the table texts.
struct NamedUnaryOp : UnaryOp {
    static constexpr bool kNamedTableTexts = true;
};

struct Not : UnaryOp {
    static constexpr const char* kName = "!";
    static float sample(float x) { return x == 0.0f ? 1.0f : 0.0f; }
};

struct Abs : UnaryOp {
    static constexpr const char* kName = "abs";
    static float sample(float x) { return std::fabs(x); }
};

inline bool withinUnit(float x) { return x >= -1.0f && x <= 1.0f; }

struct Acos : NamedUnaryOp {
    static constexpr const char* kName = "acos";
    static const char* refuse(float x) {
        return withinUnit(x) ? nullptr : "acos:: 1st controlinput: the input is higher than 1 or lower than -1.";
    }
    static float sample(float x) { return withinUnit(x) ? std::acos(x) : 0.0f; }
};

struct Asin : NamedUnaryOp {
    static constexpr const char* kName = "asin";
    static const char* refuse(float x) {
        return withinUnit(x) ? nullptr : "asin:: 1st controlinput: the input is higher than 1 or lower than -1.";
    }
    static float sample(float x) { return withinUnit(x) ? std::asin(x) : 0.0f; }
};

struct Atan : UnaryOp {
    static constexpr const char* kName = "atan";
    static float sample(float x) { return std::atan(x); }
};

struct Ampdb : UnaryOp {
    static constexpr const char* kName = "ampdb";
    static float sample(float x) { return x > 0.0f ? 20.0f * std::log10(x) + 90.0f : 0.0f; }
};

struct Ceil : UnaryOp {
    static constexpr const char* kName = "ceil";
    static float sample(float x) { return std::ceil(x); }
};

struct Dbamp : NamedUnaryOp {
    static constexpr const char* kName = "dbamp";
    static const char* refuse(float x) {
        return x > 0.0f ? nullptr : "dbamp: the amplitude can't be negative or zero.";
    }
    static float sample(float x) { return x > 0.0f ? std::pow(10.0f, (x - 90.0f) * 0.05f) : 0.0f; }
};

struct Exp : UnaryOp {
    static constexpr const char* kName = "exp";
    static float sample(float x) { return std::exp(x); }
};

struct Floor : UnaryOp {
    static constexpr const char* kName = "floor";
    static float sample(float x) { return std::floor(x); }
};

// `int` and `frac` truncate in floating point, so operands beyond the 32-bit
// range keep their integer part instead of an undefined conversion.
struct Frac : UnaryOp {
    static constexpr const char* kName = "frac";
    static float sample(float x) { return x - std::trunc(x); }
};

struct Int : UnaryOp {
    static constexpr const char* kName = "int";
    static float sample(float x) { return std::trunc(x); }
};

struct Log : NamedUnaryOp {
    static constexpr const char* kName = "log";
    static const char* refuse(float x) {
        return x > 0.0f ? nullptr : "log:: 1st controlinput: the input is lower than or equal to zero.";
    }
    static float sample(float x) { return x > 0.0f ? std::log(x) : 0.0f; }
};

struct Log10 : NamedUnaryOp {
    static constexpr const char* kName = "log10";
    static const char* refuse(float x) {
        return x > 0.0f ? nullptr : "log10:: 1st controlinput: the input is lower than or equal to zero.";
    }
    static float sample(float x) { return x > 0.0f ? std::log10(x) : 0.0f; }
};

struct Sgn : UnaryOp {
    static constexpr const char* kName = "sgn";
    static float sample(float x) { return x > 0.0f ? 1.0f : (x < 0.0f ? -1.0f : 0.0f); }
};

struct Sqrt : NamedUnaryOp {
    static constexpr const char* kName = "sqrt";
    static const char* refuse(float x) {
        return x < 0.0f ? "sqrt:: 1st controlinput: the input can't be negative." : nullptr;
    }
    static float sample(float x) { return x >= 0.0f ? std::sqrt(x) : 0.0f; }
};

// Large arguments of the circular functions are brought near zero by whole
// multiples of 84 pi. Done with one exact remainder instead of repeated
// subtraction, so it ends for every argument; the result is the one the
// repeated subtraction reaches: within (limit - 84 pi, limit].
inline const double k84Pi = std::atan(1.0) * 336.0;

inline float reduceLargeArgument(float x, float limit) {
    if (x > limit) {
        double r = std::fmod(double(x), k84Pi);
        if (r > limit) r -= k84Pi;
        return float(r);
    }
    if (x < -limit) {
        double r = std::fmod(double(x), k84Pi);
        if (r < -limit) r += k84Pi;
        return float(r);
    }
    return x;
}

constexpr float kSampleLimit = 262.0f;   // control values and audio samples
constexpr float kElementLimit = 263.0f;  // table elements

struct Cos : UnaryOp {
    static constexpr const char* kName = "cos";
    static float sample(float x) { return std::cos(reduceLargeArgument(x, kSampleLimit)); }
    static float element(float x) { return std::cos(reduceLargeArgument(x, kElementLimit)); }
};

struct Sin : UnaryOp {
    static constexpr const char* kName = "sin";
    static float sample(float x) { return std::sin(reduceLargeArgument(x, kSampleLimit)); }
    static float element(float x) { return std::sin(reduceLargeArgument(x, kElementLimit)); }
};

struct Tan : UnaryOp {
    static constexpr const char* kName = "tan";
    static float sample(float x) { return std::tan(reduceLargeArgument(x, kSampleLimit)); }
    static float element(float x) { return std::tan(reduceLargeArgument(x, kElementLimit)); }
};

struct E : UnaryOp {
    static constexpr const char* kName = "E";
    static float sample(float) { return 2.7182817f; }
};

inline const float kPiFloat = float(4.0 * std::atan(1.0));

struct Pi : UnaryOp {
    static constexpr const char* kName = "PI";
    static float sample(float) { return kPiFloat; }
};

// Each object has its own sequence, seeded from the wall clock when it is made.
struct Rand : UnaryOp {
    static constexpr const char* kName = "rand";
    static constexpr uint32_t next(uint32_t seed) { return seed * 196314165u + 907633515u; }
    static constexpr float kBelowOne = 0x1.fffffep-1f;

    uint32_t seed = next(uint32_t(std::time(nullptr)));

    // seed / 2^32; the few seeds that would round to 1.0f give the float just below.
    float sample(float) {
        const float value = float(double(seed) * 0x1p-32);
        seed = next(seed);
        return std::min(value, kBelowOne);
    }
};

}  // namespace math
