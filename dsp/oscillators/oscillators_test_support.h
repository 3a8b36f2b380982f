// Fixtures for the oscillator tests: registered tables, objects made the way
// the engine makes them, block-wise running and signal measurements.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "objects/core/testing/object_harness.h"

void qelRegisterFamily_oscillators();

namespace osctest {

// A table visible on wires for the life of the fixture.
struct Table : harness::Table {
    explicit Table(std::vector<float> data, int sampleRate = 0, float baseFreq = 0.0f, float loopStart = 0.0f,
                   float loopEnd = 0.0f)
        : harness::Table(std::move(data), {sampleRate, baseFreq, loopStart, loopEnd}) {}
};

inline std::vector<float> sineTable(int size) {
    std::vector<float> data(size);
    for (int i = 0; i < size; ++i) data[i] = float(std::sin(2.0 * M_PI * i / size));
    return data;
}

inline std::vector<float> rampTable(int size, float offset = 0.0f) {
    std::vector<float> data(size);
    for (int i = 0; i < size; ++i) data[i] = offset + float(i);
    return data;
}

// Reproducible values in -1 ... 1 with no smooth shape, so interpolation rules differ visibly.
inline std::vector<float> noiseTable(int size) {
    std::vector<float> data(size);
    uint32_t state = 12345;
    for (float& value : data) {
        state = state * 1664525u + 1013904223u;
        value = float(state >> 8) / float(1u << 23) - 1.0f;
    }
    return data;
}

using Settings = harness::Setup;

// Made the way the engine makes objects (see harness::make).
inline std::unique_ptr<PatchObject> make(const char* name, Settings settings = {}) {
    qelRegisterFamily_oscillators();
    return harness::makeOrThrow(name, settings);
}

using Signal = std::function<float(int)>;  // the input sample at a sample index

// Runs whole blocks until at least `samples` samples are out. The input feeds
// audio input 0 (when the object has one); `inPlace` computes in the input
// buffer as the scheduler does.
inline std::vector<float> run(PatchObject& object, int samples, const Signal& input = nullptr, bool inPlace = false) {
    const int block = object.buffersize;
    const int length = samples <= 0 ? 0 : (samples + block - 1) / block * block;
    std::vector<float> in(size_t(length), 0.0f);
    if (input)
        for (int j = 0; j < length; ++j) in[size_t(j)] = input(j);
    return harness::render(object, std::vector<std::vector<float>>{in}, size_t(length), inPlace ? 0 : -1);
}

inline Signal constant(float value) {
    return [value](int) { return value; };
}

inline std::string thrownText(const std::function<void()>& action) {
    return harness::thrownText(action, "(nothing thrown)");
}

// Frequency from the first and last upward zero crossings, each placed by
// linear interpolation between the samples around it.
inline double crossingFrequency(const std::vector<float>& signal, int sampleRate, size_t from = 0) {
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t j = from + 1; j < signal.size(); ++j) {
        if (signal[j - 1] < 0.0f && signal[j] >= 0.0f) {
            const double at = double(j - 1) + signal[j - 1] / double(signal[j - 1] - signal[j]);
            if (crossings == 0) first = at;
            last = at;
            ++crossings;
        }
    }
    if (crossings < 2) return 0.0;
    return (crossings - 1) * double(sampleRate) / (last - first);
}

// The table read at quality q > 0 written out from its definition: a
// (2q + 1)-point sinc under a Hamming window, normalised by the weight sum.
using harness::windowedSincReference;

inline double linearReference(const std::vector<float>& table, double x) {
    const int n = int(table.size());
    const long i = long(x);
    const double f = x - i;
    return (1.0 - f) * table[i % n] + f * table[(i + 1) % n];
}

}  // namespace osctest
