// `oscil` at audio rate against the loop it had before its reads were split
// from the phase recurrence, kept here word for word as the reference: a
// minute of audio must agree to the bit for every kind of frequency input,
// table, block size, quality and loop count.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "dsp/common/interpolation.h"
#include "dsp/oscillators/linear_reads.h"
#include "dsp/oscillators/oscillator_support.h"
#include "dsp/oscillators/oscillators_test_support.h"

using namespace osctest;

namespace {

// The former folds, with a division for every wrap.
float referenceFoldDown(float phase, int n) {
    // The negated compare is also true for NaN and infinity, so both give 0 before the cast, which
    // is undefined for values an int64_t cannot hold.
    if (!(phase < oscillators::kLargestPhase)) return 0.0f;
    const int64_t whole = static_cast<int64_t>(phase);
    // Only whole table lengths come off, so the fraction stays: with n = 2048, 4096.5 loses 2 *
    // 2048 and becomes 0.5.
    return phase - static_cast<float>(int64_t(n) * (whole / n));
}

float referenceFoldUp(float phase, int n) {
    if (!(phase > -oscillators::kLargestPhase)) return 0.0f;
    const int64_t whole = static_cast<int64_t>(phase);
    // The cast cut toward zero, so whole / n is zero or negative here. With n = 2048, -0.5 gains
    // one length and becomes 2047.5; -2048.5 gains two and becomes 2047.5; exactly -2048 also
    // gains two and lands on 2048, which the readers accept as a position.
    return phase + static_cast<float>((1 - whole / n) * int64_t(n));
}

// The former `oscil` audio path with the state it kept.
struct ReferenceOscil {
    // The counter starts at 0 and only grows, so it never equals -1 and the sound has no end.
    float loops_ = -1.0f;
    float counter_ = 0.0f;
    float phase_ = 0.0f;
    float invRate_ = 1.0f / 44100.0f;
    int quality_ = 0;

    // Equal counter and loops mean the sound has finished, and only then does the phase restart;
    // otherwise the new count begins at the phase already reached. A value of 0 matches the
    // cleared counter and silences the next block at once.
    void setLoops(float value) {
        if (counter_ == loops_) phase_ = 0.0f;
        loops_ = value;
        counter_ = 0.0f;
    }

    // Needs a table of at least one sample. The state persists between calls, so blocks must be
    // given in playing order.
    void process(const std::vector<float>& table, const float* frequency, float* out, int count) {
        using oscillators::fillFrom;
        if (counter_ == loops_) return fillFrom(out, 0, count);
        const int n = int(table.size());
        const float* data = table.data();
        const float length = float(n);
        // Table samples per hertz: 2048 / 44100 is about 0.0464, so 440 Hz moves the phase about
        // 20.4 per sample. The order of the multiplications fixes the rounding, and regrouping
        // them could change the bits.
        const float step = length * invRate_;
        float phase = phase_;
        for (int j = 0; j < count; ++j) {
            phase += step * frequency[j];
            // The range is closed at the top: a phase of exactly length is read as it stands and
            // counts no loop. NaN fails both compares and so comes in here too, where it restarts
            // the phase without counting a loop.
            if (!(phase >= 0.0f && phase <= length)) {
                if (phase != phase) {
                    phase = 0.0f;
                } else {
                    phase = phase > length ? referenceFoldDown(phase, n) : referenceFoldUp(phase, n);
                    // One wrap counts one loop, in either direction and however far the step went:
                    // 180000 Hz on 2048 samples steps about 8359, over four table lengths, yet
                    // adds 1.
                    counter_ += 1.0f;
                    if (counter_ == loops_) {
                        // The sample that ends the last loop is silent itself, as is the rest of
                        // the block. The phase has to be stored here because this return skips the
                        // store after the loop.
                        phase_ = phase;
                        return fillFrom(out, j, count);
                    }
                }
            }
            if (quality_ == 0) {
                int i = int(phase);
                const float f = phase - float(i);
                // A phase equal to n gives i == n with f == 0 and reads data[0]. In the last cell
                // next is 0 as well: 2047.25 in 2048 samples blends 0.75 of data[2047] with 0.25
                // of data[0].
                if (i >= n) i -= n;
                const int next = i + 1 < n ? i + 1 : 0;
                out[j] = f == 0.0f ? data[i] : (1.0f - f) * data[i] + f * data[next];
            } else {
                // No prepared SincSteps are passed here, while the object passes its own, so the
                // comparison also requires both calls to give the same bits.
                out[j] = dsp::interpolatedRead(data, n, phase, quality_);
            }
        }
        phase_ = phase;
    }
};

// The former linear read of one position in [0, n], as the loop above has it.
float referenceLinearRead(const std::vector<float>& table, float phase) {
    const int n = int(table.size());
    const float* data = table.data();
    int i = int(phase);
    const float f = phase - float(i);
    if (i >= n) i -= n;
    const int next = i + 1 < n ? i + 1 : 0;
    return f == 0.0f ? data[i] : (1.0f - f) * data[i] + f * data[next];
}

// Loop values given at set samples (rounded to the block that holds them).
struct LoopChange {
    // Counted from the start of the run. With blocks of 512, a change at 100000 takes effect
    // before sample 99840, where its block begins.
    int at;
    float loops;
};

struct LoopCase {
    const char* name;
    Signal frequency;
    // Must be in ascending order of `at`, because the run walks the list once with a single index.
    std::vector<LoopChange> loops;
};

// Each signal is a function of the absolute sample number. Shorter runs see only the beginning:
// two seconds end at sample 88200, before every loop change except those at 0.
std::vector<LoopCase> loopCases() {
    const float pi = float(M_PI);
    return {
        {"constant 440", constant(440.0f), {}},
        {"constant, an exact step", constant(44100.0f / 2048.0f * 3.0f), {}},
        {"glide up from 0 to 20 kHz", [](int j) { return float(j) * (20000.0f / 2646000.0f); }, {}},
        {"glide through zero to negative",
         [pi](int j) { return 3000.0f * std::sin(2.0f * pi * float(j) / 300000.0f); },
         {}},
        {"negative constant", constant(-523.25f), {}},
        {"steps beyond the table length", [](int j) { return (j / 4410 % 2 ? -1.0f : 1.0f) * 180000.0f; }, {}},
        {"frequency zero, then not a number, then infinite",
         [](int j) {
             // Seconds 1, 3 and 5 of each seven carry the special values. A run of five seconds
             // reaches the NaNs but not the infinities, and one of two seconds reaches neither.
             const int second = j / 44100;
             if (second % 7 == 1) return 0.0f;
             if (second % 7 == 3 && j % 1000 == 0) return std::nanf("");
             if (second % 7 == 5 && j % 5000 == 0) return INFINITY;
             return 97.0f;
         },
         {}},
        {"loop counts", constant(880.0f), {{0, 3.0f}, {100000, 1.0f}, {500000, 250.0f}, {1500000, -1.0f}}},
        {"loop counts with a glide",
         [](int j) { return -2000.0f + float(j % 441000) * 0.01f; },
         {{0, 40.0f}, {700000, 0.0f}, {800000, 7.0f}}},
    };
}

// A noisy table with exact zeros of both signs, so reads that land on a
// sample (f == 0) must give it unchanged.
std::vector<float> signedZeroTable(int size) {
    std::vector<float> data = noiseTable(size);
    // Even multiples of 3 (0, 6, 12) get +0 and odd ones (3, 9, 15) get -0.
    for (int i = 0; i < size; i += 3) data[size_t(i)] = i % 2 ? -0.0f : 0.0f;
    return data;
}

void expectSameAsReference(const std::vector<float>& table, const LoopCase& c, int block, int quality, int seconds,
                           bool inPlace) {
    SCOPED_TRACE(testing::Message() << c.name << ", table " << table.size() << ", block " << block << ", quality "
                                    << quality << (inPlace ? ", in place" : ""));
    Table registered(table);
    auto oscil = make("oscil", {block, 44100, quality});
    oscil->kin(registered.handle(), 0);
    ReferenceOscil reference;
    reference.quality_ = quality;

    const size_t size = size_t(block);
    std::vector<float> in(size), out(size), expected(size);
    float* ins[] = {in.data()};
    float* outs[] = {inPlace ? in.data() : out.data()};
    size_t change = 0;
    // The last block may run past this count: a minute is 2646000 samples, and 5168 blocks of 512
    // play 2646016.
    const int samples = seconds * 44100;
    for (int from = 0; from < samples; from += block) {
        // Both sides receive every change that falls inside the coming block before either of them
        // plays it.
        for (; change < c.loops.size() && c.loops[change].at < from + block; ++change) {
            oscil->kin(c.loops[change].loops, 1);
            reference.setLoops(c.loops[change].loops);
        }
        for (int j = 0; j < block; ++j) in[size_t(j)] = c.frequency(from + j);
        // The reference goes first: when playing in place, the object overwrites the frequencies
        // in `in`.
        reference.process(table, in.data(), expected.data(), block);
        oscil->process(ins, outs);
        // Comparing bytes tells -0 from +0, which == would not. The sample loop runs only after a
        // mismatch, to name the first sample that differs.
        if (std::memcmp(outs[0], expected.data(), sizeof(float) * size_t(block)) != 0) {
            for (int j = 0; j < block; ++j)
                ASSERT_EQ(std::memcmp(&outs[0][j], &expected[size_t(j)], sizeof(float)), 0)
                    << "sample " << from + j << ": " << outs[0][j] << " against " << expected[size_t(j)];
        }
    }
}

}  // namespace

TEST(OscilLoop, FoldsMatchTheFormerDivisionForEveryKindOfPhase) {
    const float phases[] = {2048.5f, 4095.9f, 4096.0f, 4096.5f, 6144.0f, 1.0e7f, 9.9e17f, 1.0e18f, INFINITY,
                            -0.5f, -2047.9f, -2048.0f, -2048.5f, -1.0e7f, -9.9e17f, -1.0e18f, -INFINITY,
                            std::nanf(""), 16777217.0f, 33554432.0f};
    // The sizes 16777217 and 2147483647 have no exact float; they round to 16777216 and
    // 2147483648, so the length compared below differs from n.
    for (const int n : {1, 3, 2048, 16777216, 16777217, 2147483647}) {
        for (const float phase : phases) {
            const float length = float(n);
            // Each fold is checked only on its own side of the table range, plus NaN; phases
            // already inside the range are skipped.
            if (phase > length || !(phase == phase)) {
                EXPECT_EQ(std::bit_cast<uint32_t>(oscillators::foldDown(phase, n)),
                          std::bit_cast<uint32_t>(referenceFoldDown(phase, n)))
                    << "down " << phase << " n " << n;
            }
            if (phase < 0.0f || !(phase == phase)) {
                EXPECT_EQ(std::bit_cast<uint32_t>(oscillators::foldUp(phase, n)),
                          std::bit_cast<uint32_t>(referenceFoldUp(phase, n)))
                    << "up " << phase << " n " << n;
            }
        }
    }
}

TEST(OscilLoop, LinearReadsMatchTheReferenceBitForBitOverAMinute) {
    const std::vector<std::vector<float>> tables = {sineTable(2048), signedZeroTable(1000)};
    for (const LoopCase& c : loopCases()) {
        for (const auto& table : tables) {
            for (const int block : {512, 64}) expectSameAsReference(table, c, block, 0, 60, false);
            // A block of 37 splits into the object's chunk of 32 and one of 5, so a leftover read
            // follows the groups of four or eight.
            expectSameAsReference(table, c, 37, 0, 5, true);
        }
        expectSameAsReference({0.25f}, c, 64, 0, 5, false);  // one sample: every read wraps
    }
}

TEST(OscilLoop, SincReadsMatchTheReference) {
    const std::vector<float> table = signedZeroTable(777);
    for (const LoopCase& c : loopCases()) {
        for (const int quality : {1, 2}) expectSameAsReference(table, c, 64, quality, 2, false);
    }
}

// Every form of the block read (four and eight at a time, and the one chosen
// for this processor) against the former read, on the positions where they
// part from the plain case: the last cell, whose next sample is data[0]; n
// itself; whole positions; and groups cut short at every length.
TEST(OscilLoop, EveryFormOfTheLinearReadMatchesTheFormerRead) {
    using Read = void (*)(const float*, int, const float*, float*, int);
    std::vector<std::pair<const char*, Read>> forms = {{"four at a time", oscillators::readLinearNarrow},
                                                       {"chosen", oscillators::readLinear}};
    // The eight-wide form uses AVX2 instructions, which a processor without them cannot execute.
    if (oscillators::wideReadsAvailable()) forms.push_back({"eight at a time", oscillators::readLinearWide});
    std::vector<float> odd = noiseTable(5);
    odd[0] = INFINITY;  // a neighbour that is infinite or not a number spreads only into blends
    odd[3] = std::nanf("");
    const std::vector<std::vector<float>> tables = {{0.25f}, {-0.0f, 0.5f}, {0.1f, -0.7f, 0.3f}, odd,
                                                    sineTable(2048), signedZeroTable(1000)};
    for (const auto& table : tables) {
        const int n = int(table.size());
        const float length = float(n);
        std::vector<float> positions;
        for (int i = 0; i <= n; ++i) positions.push_back(float(i));
        for (const float f : {0.001f, 0.25f, 0.5f, 0.999f}) {
            positions.push_back(float(n - 1) + f);
            positions.push_back(float(n / 2) + f);
        }
        positions.push_back(std::nextafter(length, 0.0f));
        // For tables of two or more samples this lies just below the last cell, so i is n - 2, the
        // highest index the grouped loads accept.
        positions.push_back(std::nextafter(float(n - 1), 0.0f));
        uint32_t state = 12345;
        for (int k = 0; k < 300; ++k) {
            state = state * 1664525u + 1013904223u;
            // The top 24 bits of the state convert to float exactly, and the fixed seed gives the
            // same positions on every run.
            positions.push_back(length * float(state >> 8) / float(1 << 24));
        }
        for (const auto& [name, read] : forms) {
            for (size_t from = 0; from < 9; ++from) {
                // Counts up to 19 cover the empty call and mixed endings: 15 makes one group of
                // eight, one of four and three single reads in the wide form.
                for (int count = 0; count <= 19 && from + size_t(count) <= positions.size(); ++count) {
                    // The extra element keeps its 42 unless a read writes beyond count.
                    std::vector<float> out(size_t(count) + 1, 42.0f);
                    read(table.data(), n, positions.data() + from, out.data(), count);
                    for (int j = 0; j < count; ++j) {
                        const float expected = referenceLinearRead(table, positions[from + size_t(j)]);
                        ASSERT_EQ(std::bit_cast<uint32_t>(out[size_t(j)]), std::bit_cast<uint32_t>(expected))
                            << name << ", table " << n << ", position " << positions[from + size_t(j)];
                    }
                    ASSERT_EQ(out[size_t(count)], 42.0f) << name << " wrote past " << count << " reads";
                }
            }
            // The short calls reach only the first 27 positions, which in the large tables are all
            // whole numbers; this call covers the rest, including the last cell.
            std::vector<float> out(positions.size());
            read(table.data(), n, positions.data(), out.data(), int(positions.size()));
            for (size_t j = 0; j < positions.size(); ++j)
                ASSERT_EQ(std::bit_cast<uint32_t>(out[j]),
                          std::bit_cast<uint32_t>(referenceLinearRead(table, positions[j])))
                    << name << ", table " << n << ", position " << positions[j];
        }
    }
}
