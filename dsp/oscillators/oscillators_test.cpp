// What every oscillator shares: its ports, its table input, the
// interpolation quality of the table read and in-place processing.
#include <algorithm>
#include <cmath>

#include "dsp/oscillators/oscillators_test_support.h"

using namespace osctest;

TEST(OscillatorFamily, TypesHaveTheirPorts) {
    struct Ports {
        const char* name;
        int ains, aouts, kins, kouts;
        bool audioSource;
    };
    // The three types with an audio output but no audio input (doscil, aphasor, sinus) are the
    // ones expected to report themselves as audio sources.
    const Ports kPorts[] = {
        {"oscil", 1, 1, 2, 0, false},   {"koscil", 0, 0, 4, 1, false}, {"loscil", 1, 1, 6, 0, false},
        {"doscil", 0, 1, 2, 0, true},   {"kphasor", 0, 0, 2, 1, false}, {"aphasor", 0, 1, 1, 0, true},
        {"pluck", 1, 1, 4, 0, false},   {"buzz", 1, 1, 3, 0, false},   {"sinus", 0, 1, 1, 0, true},
    };
    for (const Ports& p : kPorts) {
        SCOPED_TRACE(p.name);
        auto object = make(p.name);
        EXPECT_EQ(object->ains, p.ains);
        EXPECT_EQ(object->aouts, p.aouts);
        EXPECT_EQ(object->kins, p.kins);
        EXPECT_EQ(object->kouts, p.kouts);
        EXPECT_EQ(object->isAudioSource(), p.audioSource);
    }
}

namespace {

// How loud an object plays the table now connected to it; -1 when it sends nothing.
using Probe = std::function<float(PatchObject&)>;

// Peak absolute value. An empty signal gives 0, the same as silence.
float loudest(const std::vector<float>& out) {
    float level = 0.0f;
    for (float v : out) level = std::max(level, std::fabs(v));
    return level;
}

struct TableInputCase {
    const char* name;
    int input;
    const char* prefix;
    Probe probe;
    float silentLevel;  // after a disconnect
};

}  // namespace

TEST(OscillatorFamily, TableInputsFollowTheSharedRulesWithTheirOwnTexts) {
    const TableInputCase kCases[] = {
        {"oscil", 0, "oscil:: 1st input: ", [](PatchObject& o) { return loudest(run(o, 512, constant(100.0f))); }, 0.0f},
        {"koscil", 0, "koscil:: 1st input: ",
         [](PatchObject& o) {
             // koscil sends 0 while its frequency is 0, so without this the level would say
             // nothing about the table.
             o.kin(100.0f, 1);
             float value = 0.0f;
             return o.kout(&value, 0) ? std::fabs(value) : -1.0f;
         },
         -1.0f},
        {"loscil", 0, "loscil:: 1st input: ",
         [](PatchObject& o) {
             o.kin(0.0f, 4);
             return loudest(run(o, 512, constant(100.0f)));
         },
         0.0f},
        {"doscil", 0, "doscil:: 1st input: ",
         [](PatchObject& o) {
             o.kin(1.0f, 1);
             return loudest(run(o, 512));
         },
         0.0f},
        {"pluck", 1, "pluck:: 2nd input: ",
         [](PatchObject& o) {  // the string is refilled from each table that connects
             // A smoothing pass would scale a flat wave by 0.8 (0.5 becomes 0.4). The default
             // period is 6000 samples, so the short probes here finish before the first pass and
             // the levels stay exact.
             return loudest(run(o, 512, constant(441.0f)));
         },
         0.0f},
    };
    // Both tables are flat, so a read at any position returns the table's own level: 0.5 or 0.25
    // tells which one is in force.
    Table first(std::vector<float>(16, 0.5f), 44100, 100.0f);
    Table second(std::vector<float>(16, 0.25f), 44100, 100.0f);
    for (const TableInputCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string prefix = c.prefix;
        auto object = make(c.name);
        // Without a length pluck has no wave to read and would be silent with any table.
        if (std::string(c.name) == "pluck") object->kin(10.0f, 0);  // a string to fill

        EXPECT_FALSE(object->kin(first.handle(), c.input));
        EXPECT_FLOAT_EQ(c.probe(*object), 0.5f);

        // The second table is taken although the call throws: the text is a warning, and the
        // object has to pick the table up before the exception leaves kin().
        EXPECT_EQ(thrownText([&] { object->kin(second.handle(), c.input); }),
                  prefix + "WARNING: you have connected 2 or more tables to here. The last table is used; "
                           "after a disconnect, none is used.");
        EXPECT_FLOAT_EQ(c.probe(*object), 0.25f);  // the last table is used

        EXPECT_NO_THROW(object->kin(second.handle(), c.input));  // the same table again

        EXPECT_EQ(thrownText([&] { object->kin(3.0f, c.input); }),
                  prefix + "this signal is not a table. Please remove this input-wire.");
        EXPECT_FLOAT_EQ(c.probe(*object), 0.25f);  // kept

        // 0 is a disconnect. The first table does not come back, so the probe must find silence,
        // or for koscil no value at all.
        EXPECT_FALSE(object->kin(0.0f, c.input));
        EXPECT_EQ(c.probe(*object), c.silentLevel);
    }
}

namespace {

// Reads one object's output at a run of positions spaced a quarter of a table
// sample apart, starting at `first`. Rate 32768 keeps every position exact.
struct QualityCase {
    const char* name;
    double first;
    std::function<std::vector<float>(PatchObject&, float table)> play;
};

constexpr int kQuarterRate = 32768;
// Forty quarter steps span about ten table samples, so the positions stay far from the end of the
// 64-sample table.
constexpr int kPositions = 40;

}  // namespace

TEST(OscillatorFamily, InterpolationQualityReadsTheWindowedSincAndExactSamples) {
    // oscil steps before its first read, so its positions begin at 0.25. The other three read
    // position 0 first.
    const QualityCase kCases[] = {
        {"oscil", 0.25,
         [](PatchObject& o, float table) {
             o.kin(table, 0);
             return run(o, kPositions, constant(128.0f));  // 64 samples x 128 Hz / 32768 = 0.25
         }},
        {"loscil", 0.0,
         [](PatchObject& o, float table) {
             o.kin(table, 0);  // table rate 8192, base frequency 1 Hz
             return run(o, kPositions, constant(1.0f));
         }},
        {"doscil", 0.0,
         [](PatchObject& o, float table) {
             o.kin(table, 0);
             o.kin(1.0f, 1);
             return run(o, kPositions);
         }},
        {"koscil", 0.0,
         [](PatchObject& o, float table) {
             o.kin(table, 0);
             // Dividing by the block size keeps the step equal for both blocks: 2 Hz at 64 and
             // 0.25 Hz at 512 both move a quarter of a table sample.
             o.kin(128.0f / o.buffersize, 1);  // block x 64 samples x f / 32768 = 0.25 per trigger
             std::vector<float> out(kPositions);
             for (float& v : out) o.kout(&v, 0);
             return out;
         }},
    };
    const std::vector<float> values = noiseTable(64);
    // The table rate sets the step where no pitch does: 8192 / 32768 = 0.25 for doscil, and for
    // loscil when its input equals the base frequency of 1 Hz.
    Table table(values, 8192, 1.0f);
    for (int quality : {0, 1, 2, 3}) {
        for (int block : {64, 512}) {
            for (const QualityCase& c : kCases) {
                SCOPED_TRACE(testing::Message() << c.name << " quality " << quality << " block " << block);
                auto object = make(c.name, {block, kQuarterRate, quality});
                const std::vector<float> out = c.play(*object, table.handle());
                for (int j = 0; j < kPositions; ++j) {
                    const double x = c.first + 0.25 * j;
                    // Quarters are exact in a double, so every fourth position equals its floor
                    // and is compared without tolerance. The positions between them go through the
                    // interpolation and get a small one.
                    if (x == std::floor(x)) {
                        EXPECT_EQ(out[j], values[int(x) % 64]) << "position " << x;  // one load at any quality
                    } else {
                        const double expected =
                            quality == 0 ? linearReference(values, x) : windowedSincReference(values, x, quality);
                        EXPECT_NEAR(out[j], expected, 2e-6) << "position " << x;
                    }
                }
            }
        }
    }
}

// In place, the output overwrites the frequency input as it is produced, so an object must read
// each input sample before it writes that output sample. Any later read would see audio instead of
// a frequency.
TEST(OscillatorFamily, ComputingInPlaceGivesTheSameOutput) {
    Table sine(sineTable(2048), 44100, 441.0f);
    // The number is the table input's index; -1 marks buzz, which gets no table.
    const std::vector<std::pair<const char*, int>> kObjects = {{"oscil", 0}, {"loscil", 0}, {"pluck", 1}, {"buzz", -1}};
    // Rises from 200 Hz to about 405 Hz over the 4096 samples, so using the wrong input sample
    // also changes the result.
    const Signal sweep = [](int j) { return 200.0f + 0.05f * j; };
    for (const auto& [name, tableInput] : kObjects) {
        for (int block : {64, 512}) {
            SCOPED_TRACE(testing::Message() << name << " block " << block);
            auto separate = make(name, {block, 48000});
            auto inPlace = make(name, {block, 48000});
            if (tableInput >= 0) {
                if (std::string(name) == "pluck") {
                    // The length goes in first, so that connecting the table below fills a wave of
                    // 500 samples.
                    separate->kin(500.0f, 0);
                    inPlace->kin(500.0f, 0);
                }
                separate->kin(sine.handle(), tableInput);
                inPlace->kin(sine.handle(), tableInput);
            }
            const std::vector<float> expected = run(*separate, 4096, sweep);
            // Two silent outputs would compare equal, so the reference must be audible for the
            // comparison to mean something.
            EXPECT_GT(loudest(expected), 0.1f);
            EXPECT_EQ(run(*inPlace, 4096, sweep, true), expected);
        }
    }
}
