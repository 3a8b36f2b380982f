// For unit tests of objects: made the way the engine makes them, registered
// tables that leave the registry with the fixture, commands and their replies,
// thrown texts, control outputs and block-wise rendering. Each family keeps
// its own specifics (signals, references, measurements) in its own support file.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "objects/core/object_registry.h"
#include "objects/core/prepared_input.h"
#include "objects/core/qel_error.h"
#include "objects/core/table_record.h"
#include "objects/core/table_registry.h"
#include "objects/core/testing/recording_services.h"
#include "objects/core/text.h"

namespace harness {

// What the engine hands a new object.
struct Setup {
    int blockSize = 512;
    int sampleRate = 44100;
    int quality = 0;
    EngineServices* engine = nullptr;
    int id = 0;
};

// The registry's object with the given engine and id, nothing called on it yet; null for an unknown type.
inline std::unique_ptr<PatchObject> create(const std::string& type, EngineServices* engine = nullptr, int id = 0) {
    ObjectContext context;
    context.engine = engine;
    context.id = id;
    return ObjectRegistry::create(type, context);
}

// Made as the engine makes objects: isAudioSource, isPolled when that was
// false, the block size always, the rate and the quality only when they
// differ from 44100 and 0. Null for an unknown type.
inline std::unique_ptr<PatchObject> make(const std::string& type, const Setup& setup = {}) {
    std::unique_ptr<PatchObject> object = create(type, setup.engine, setup.id);
    if (!object) return object;
    if (!object->isAudioSource()) object->isPolled();
    object->setbuffersize(setup.blockSize);
    if (setup.sampleRate != 44100) object->setsamplerate(setup.sampleRate);
    if (setup.quality != 0) object->setinterqual(setup.quality);
    return object;
}

// `make` with a test failure for an unknown type (the result is then null).
inline std::unique_ptr<PatchObject> makeChecked(const std::string& type, const Setup& setup = {}) {
    std::unique_ptr<PatchObject> object = make(type, setup);
    EXPECT_NE(object, nullptr) << type;
    return object;
}

// `make` that throws for an unknown type, for fixtures that cannot go on without their object.
inline std::unique_ptr<PatchObject> makeOrThrow(const std::string& type, const Setup& setup = {}) {
    std::unique_ptr<PatchObject> object = make(type, setup);
    if (!object) throw std::runtime_error("no type " + type);
    return object;
}

// The values an object sent through the recording services, each checked to
// come from `id` and output 0.
inline std::vector<float> sentValues(const RecordingServices& services, int id) {
    std::vector<float> values;
    for (const auto& sent : services.sent) {
        EXPECT_EQ(sent.id, id);
        EXPECT_EQ(sent.output, 0);
        values.push_back(sent.value);
    }
    return values;
}

// The record's fields other than the data.
struct TableShape {
    int sampleRate = 0;
    float baseFreq = 0.0f;
    float loopStart = 0.0f;
    float loopEnd = 0.0f;
};

// A table visible on wires for the life of the fixture.
class Table {
public:
    explicit Table(std::vector<float> data, const TableShape& shape = {}) {
        record.data = std::move(data);
        record.sampleRate = shape.sampleRate;
        record.baseFreq = shape.baseFreq;
        record.loopStart = shape.loopStart;
        record.loopEnd = shape.loopEnd;
        TableRegistry::add(record.handle());
    }
    ~Table() { TableRegistry::remove(record.handle()); }
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    float handle() const { return record.handle(); }
    const std::vector<float>& data() const { return record.data; }

    TableRecord record;
};

// An object's port counts, comparable and printable in test messages.
struct Ports {
    int ains, aouts, kins, kouts;
    bool operator==(const Ports&) const = default;
};
inline Ports portsOf(const PatchObject& o) { return {o.ains, o.aouts, o.kins, o.kouts}; }
inline std::ostream& operator<<(std::ostream& out, const Ports& p) {
    return out << "{" << p.ains << "," << p.aouts << "," << p.kins << "," << p.kouts << "}";
}

// Sends a command line; returns what `conversate` returned (true: a reply is in `reply`).
inline bool say(PatchObject& object, const std::string& command, std::string* reply = nullptr) {
    char buffer[text::kBufferSize] = {};
    command.copy(buffer, sizeof buffer - 1);
    const bool replied = object.conversate(buffer);
    if (reply) *reply = replied ? std::string(buffer) : std::string();
    return replied;
}

// What a `conversate` answers: the reply text, or "" for an empty reply.
inline std::string ask(PatchObject& object, const std::string& command) {
    std::string reply;
    say(object, command, &reply);
    return reply;
}

// The text thrown by `action`, or `whenNothing` when it throws nothing.
template <class F>
std::string thrownText(F&& action, const char* whenNothing = "") {
    try {
        action();
    } catch (const QelError& error) {
        return error.text();
    } catch (const char* text) {
        return std::string("const char*: ") + text;
    }
    return whenNothing;
}

// The text `kin` throws for the value, or `whenNothing` when it takes it.
inline std::string kinError(PatchObject& object, float value, int index, const char* whenNothing = "") {
    return thrownText([&] { object.kin(value, index); }, whenNothing);
}

// A value from the front end, delivered as the engine does: prepared, then
// claimed. The thrown text, "" when it is taken.
inline std::string control(PatchObject& object, float value, int index) {
    try {
        if (auto* prepared = dynamic_cast<PreparedInput*>(&object)) prepared->prepareInput(value, index);
        object.kin(value, index);
    } catch (const QelError& e) {
        return e.text();
    }
    return "";
}

// What the engine does after a fired input: ask every output in order; the
// pairs (output, value) of the outputs that offered one.
using Sent = std::vector<std::pair<int, float>>;
inline Sent outputs(PatchObject& object) {
    Sent sent;
    for (int f = 0; f < object.kouts; ++f) {
        float value = 0.0f;
        if (object.kout(&value, f)) sent.emplace_back(f, value);
    }
    return sent;
}

// Uniform white noise in -1 ... 1, the same for the same seed.
inline std::vector<float> whiteNoise(size_t length, unsigned seed = 1) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> x(length);
    for (float& v : x) v = uniform(generator);
    return x;
}

// The shared table read at quality q > 0 written out from its definition, for
// positions between samples: a (2q + 1)-point sinc under a Hamming window,
// normalised by the weight sum, indices wrapped.
inline double windowedSincReference(const std::vector<float>& table, double x, int q) {
    const int n = int(table.size());
    const long i = long(x);
    const long double f = x - i;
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

// Runs `object` block by block over `length` samples and returns audio output
// 0. Input k reads `inputs[k]` (silence past its end, and for inputs not
// given); `inPlace` >= 0 computes output 0 in that input's buffer, as the
// scheduler may. A last partial block runs whole with silent input; only its
// first samples are kept.
inline std::vector<float> render(PatchObject& object, const std::vector<std::vector<float>>& inputs, size_t length,
                                 int inPlace = -1) {
    const size_t block = size_t(object.buffersize);
    const size_t inputCount = std::max(inputs.size(), size_t(std::max(object.ains, 1)));
    const size_t outputCount = size_t(std::max(object.aouts, 1));
    std::vector<std::vector<float>> in(inputCount, std::vector<float>(block)), out(outputCount, std::vector<float>(block));
    std::vector<float*> ins, outs;
    for (auto& buffer : in) ins.push_back(buffer.data());
    for (auto& buffer : out) outs.push_back(buffer.data());
    if (inPlace >= 0) outs[0] = ins[size_t(inPlace)];
    std::vector<float> output(length);
    for (size_t start = 0; start < length; start += block) {
        for (size_t k = 0; k < inputCount; ++k) {
            const std::vector<float>* signal = k < inputs.size() ? &inputs[k] : nullptr;
            for (size_t j = 0; j < block; ++j) {
                const size_t at = start + j;
                in[k][j] = signal && at < signal->size() ? (*signal)[at] : 0.0f;
            }
        }
        object.process(ins.data(), outs.data());
        const size_t count = std::min(block, length - start);
        std::copy(outs[0], outs[0] + count, output.begin() + long(start));
    }
    return output;
}

// One input over its whole length.
inline std::vector<float> render(PatchObject& object, const std::vector<float>& input, int inPlace = -1) {
    return render(object, std::vector<std::vector<float>>{input}, input.size(), inPlace);
}

// Whole blocks, no input signal, until at least `samples` samples are out.
inline std::vector<float> renderBlocks(PatchObject& object, size_t samples) {
    const size_t block = size_t(object.buffersize);
    return render(object, std::vector<std::vector<float>>{}, (samples + block - 1) / block * block);
}

}  // namespace harness
