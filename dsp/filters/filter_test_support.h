// Helpers shared by the filter tests: run an object over a signal in blocks,
// measure its frequency response from an impulse response, make noise.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "objects/core/table_record.h"
#include "objects/core/table_registry.h"
#include "objects/core/testing/object_harness.h"

namespace filters::testing {

// Runs a one-in one-out object over `input` in blocks of the object's buffersize.
inline std::vector<float> run(PatchObject& object, const std::vector<float>& input) {
    return harness::render(object, input);
}

// The same, computing in place (the output buffer is the input buffer).
inline std::vector<float> runInPlace(PatchObject& object, const std::vector<float>& input) {
    return harness::render(object, input, 0);
}

inline std::vector<float> impulse(size_t length, float height = 1.0f) {
    std::vector<float> x(length, 0.0f);
    x[0] = height;
    return x;
}

inline std::vector<float> constant(size_t length, float value) { return std::vector<float>(length, value); }

using harness::whiteNoise;

// A table visible on wires for the life of the fixture.
struct WiredTable {
    explicit WiredTable(std::vector<float> values) {
        record.data = std::move(values);
        record.lastChange = 1;
        TableRegistry::add(record.handle());
    }
    ~WiredTable() { TableRegistry::remove(record.handle()); }
    void replace(std::vector<float> values) {
        std::lock_guard<std::recursive_mutex> guard(record.lock);
        record.data = std::move(values);
        ++record.lastChange;
    }
    float handle() const { return record.handle(); }
    TableRecord record;
};

// The impulse response of a linear object whose input is offset by a
// constant guard: the response to the impulse minus the response to silence,
// each from a fresh object made by `make`.
inline std::vector<double> impulseResponse(const std::function<std::unique_ptr<PatchObject>()>& make,
                                           size_t length) {
    const std::unique_ptr<PatchObject> withImpulse = make();
    const std::unique_ptr<PatchObject> silent = make();
    const std::vector<float> a = run(*withImpulse, impulse(length));
    const std::vector<float> b = run(*silent, constant(length, 0.0f));
    std::vector<double> h(length);
    for (size_t i = 0; i < length; ++i) h[i] = double(a[i]) - double(b[i]);
    return h;
}

// H(e^{jw}) at `frequency` Hz from an impulse response.
inline std::complex<double> responseAt(const std::vector<double>& h, double frequency, double rate) {
    const double w = 2.0 * M_PI * frequency / rate;
    std::complex<double> sum = 0.0;
    for (size_t n = 0; n < h.size(); ++n) sum += h[n] * std::polar(1.0, -w * double(n));
    return sum;
}

inline double gainAt(const std::vector<double>& h, double frequency, double rate) {
    return std::abs(responseAt(h, frequency, rate));
}

inline double phaseDegreesAt(const std::vector<double>& h, double frequency, double rate) {
    return std::arg(responseAt(h, frequency, rate)) * 180.0 / M_PI;
}

// Finite and not denormal (zero is fine).
inline bool healthy(double v) { return std::isfinite(v) && (v == 0.0 || std::fabs(v) >= 2.2250738585072014e-308); }
inline bool healthyFloat(float v) { return std::isfinite(v) && (v == 0.0f || std::fabs(v) >= 1.17549435e-38f); }

}  // namespace filters::testing
