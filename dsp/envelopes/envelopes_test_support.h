// Fixtures for the envelope tests: objects made the way the engine makes
// them, registered tables, block-wise running and text commands.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "objects/core/object_registry.h"
#include "objects/core/qel_error.h"
#include "objects/core/table_record.h"
#include "objects/core/table_registry.h"

void qelRegisterFamily_envelopes();

namespace envtest {

struct Settings {
    int blockSize = 512;
    int sampleRate = 44100;
    int quality = 0;
};

// Block size always; rate and quality only when they differ from 44100 and 0.
inline std::unique_ptr<PatchObject> make(const char* name, Settings settings = {}) {
    static const bool registered = [] {
        qelRegisterFamily_envelopes();
        return true;
    }();
    (void)registered;
    std::unique_ptr<PatchObject> object = ObjectRegistry::create(name, ObjectContext{});
    if (!object) throw std::runtime_error(std::string("no type ") + name);
    if (!object->isAudioSource()) object->isPolled();
    object->setbuffersize(settings.blockSize);
    if (settings.sampleRate != 44100) object->setsamplerate(settings.sampleRate);
    if (settings.quality != 0) object->setinterqual(settings.quality);
    return object;
}

class Table {
public:
    explicit Table(std::vector<float> data, float baseFreq = 0.0f, float loopStart = 0.0f, float loopEnd = 0.0f) {
        record.data = std::move(data);
        record.baseFreq = baseFreq;
        record.loopStart = loopStart;
        record.loopEnd = loopEnd;
        TableRegistry::add(record.handle());
    }
    ~Table() { TableRegistry::remove(record.handle()); }
    float handle() const { return record.handle(); }

    TableRecord record;
};

// Whole blocks until at least `samples` samples are out.
inline std::vector<float> run(PatchObject& object, int samples) {
    std::vector<float> result;
    std::vector<float> out(object.buffersize);
    float* outs[1] = {out.data()};
    while (int(result.size()) < samples) {
        object.process(nullptr, outs);
        result.insert(result.end(), out.begin(), out.end());
    }
    return result;
}

// Sends a text command; returns the text it threw, or "" when none.
inline std::string command(PatchObject& object, const char* text) {
    char buffer[2048];
    std::snprintf(buffer, sizeof buffer, "%s", text);
    try {
        EXPECT_FALSE(object.conversate(buffer));
    } catch (const QelError& error) {
        return error.text();
    }
    return "";
}

inline std::string thrownText(const std::function<void()>& action) {
    try {
        action();
    } catch (const QelError& error) {
        return error.text();
    }
    return "(nothing thrown)";
}

// The table read at quality q > 0 from its definition: a (2q + 1)-point sinc
// under a Hamming window, normalised by the weight sum; q = 0 is linear.
inline double referenceRead(const std::vector<float>& table, double x, int q) {
    const int n = int(table.size());
    const long i = long(x);
    const long double f = x - i;
    if (f == 0) return table[i % n];
    if (q == 0) return double((1 - f) * table[i % n] + f * table[(i + 1) % n]);
    const long double pi = 4.0L * std::atan(1.0L);
    long double weights = 0, values = 0;
    for (int l = -q; l <= q; ++l) {
        const long double d = l - f;
        const float h = float(0.54L - 0.46L * std::cos(2.0L * pi * (q + d) / (2 * q + 1)));
        const float s = float(std::sin(pi * d) * h / (pi * d));
        weights += s;
        values += table[((i + l) % n + n) % n] * (long double)s;
    }
    return double(values / weights);
}

}  // namespace envtest
