/*
 * Drives `fft` and `ifft` through their control inputs and process(), as a patch would, and
 * compares the results with sums computed here in double precision. make() creates an object,
 * configure() sets it up and connects the tables, and run() feeds it audio in blocks. What `fft`
 * produces is read from the tables and from the flags recorded by RecordingServices; what `ifft`
 * produces is the audio that run() returns. The last test chains the two objects through shared
 * tables, so it also depends on the order in which they process a block.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

#include "objects/core/testing/object_harness.h"
#include "objects/core/testing/recording_services.h"

void qelRegisterFamily_spectral();

namespace {

using Spectrum = std::vector<std::complex<double>>;

// The fill value lets a test tell entries that a frame has written from entries it left alone.
struct Table : harness::Table {
    explicit Table(int n, float fill = 0.0f) : harness::Table(std::vector<float>(size_t(n), fill)) {}
    float operator[](int i) const { return record.data[i]; }
};

// Given to the objects made here and used again by flags() to select what was sent under that id.
constexpr int kFftId = 7;

std::unique_ptr<PatchObject> make(const char* type, RecordingServices* services = nullptr) {
    // The static initialiser runs the registration once, on the first call; the comma expression
    // discards its result and yields true.
    static const bool registered = (qelRegisterFamily_spectral(), true);
    (void)registered;
    auto object = harness::create(type, services, kFftId);
    EXPECT_NE(object, nullptr);
    return object;
}

// len, shift and size, then the tables (window optional).
void configure(PatchObject& o, int block, int len, int shift, int size, const Table& re, const Table& im,
               const Table* window = nullptr) {
    // The order matters: shift is checked against the block size, and a size of 0 is derived from
    // the len already set. With len sent after it, size 0 would be computed from the previous len.
    o.setbuffersize(block);
    o.kin(float(len), 2);
    o.kin(float(shift), 3);
    o.kin(float(size), 4);
    o.kin(re.handle(), 0);
    o.kin(im.handle(), 1);
    if (window) o.kin(window->handle(), 5);
}

// Runs `input` through the object block by block; returns the audio output (if any).
std::vector<float> run(PatchObject& o, const std::vector<float>& input) {
    // The block length comes from the object, so setbuffersize() has to come first. Input left
    // over after the last whole block is not processed, and its part of the output stays 0.
    const int block = o.buffersize;
    std::vector<float> output(input.size());
    std::vector<float> in(block), out(block);
    for (size_t at = 0; at + block <= input.size(); at += block) {
        std::copy_n(input.begin() + at, block, in.begin());
        float* ins[] = {in.data()};
        float* outs[] = {out.data()};
        o.process(ins, outs);
        std::copy_n(out.begin(), block, output.begin() + at);
    }
    return output;
}

// The analysis sum with the positive exponent over a frame of any length,
// scaled by 1 / (2·n), written independently of the object.
Spectrum analysis(const std::vector<double>& frame, int n) {
    Spectrum bins(n);
    for (int k = 0; k < n; ++k) {
        std::complex<double> sum = 0;
        // The phase index is reduced modulo n, so a frame longer than n wraps around the
        // transform: with n = 256, sample 256 gets the same factors as sample 0.
        for (size_t j = 0; j < frame.size(); ++j) sum += frame[j] * std::polar(1.0, 2 * M_PI * double(k * j % n) / n);
        // With this scale a constant 1 over n samples gives n / (2·n) = 0.5 in bin 0.
        bins[k] = sum / (2.0 * n);
    }
    return bins;
}

// count keeps the comparison within the entries a frame fills: size bins for a full table, size/2
// + 1 for a shorter one.
void expectBins(const Table& re, const Table& im, const Spectrum& expected, int count, double tolerance) {
    for (int k = 0; k < count; ++k) {
        EXPECT_NEAR(re[k], expected[k].real(), tolerance) << "real bin " << k;
        EXPECT_NEAR(im[k], expected[k].imag(), tolerance) << "imaginary bin " << k;
    }
}

// The same seed gives the same samples, so a failure repeats exactly. Values lie in [-1, 1).
std::vector<float> noise(int n, uint32_t seed = 99) {
    std::vector<float> v(n);
    for (float& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = float(seed >> 8) / float(1 << 23) - 1.0f;
    }
    return v;
}

std::vector<float> flags(const RecordingServices& services) { return harness::sentValues(services, kFftId); }

std::string thrown(PatchObject& o, float value, int input) { return harness::kinError(o, value, input); }

}  // namespace

TEST(Fft, KnownSignalsGiveTheirSpectraOneFramePerBlock) {
    const int n = 512;
    struct Signal {
        const char* name;
        // The lambdas capture nothing, so they convert to plain function pointers. They spell out
        // the period 512, which must stay equal to n.
        double (*sample)(int);
    } signals[] = {
        {"sine at bin 5", [](int j) { return std::sin(2 * M_PI * 5 * j / 512); }},
        {"cosine at bin 100 plus sine at 255", [](int j) {
             return 0.5 * std::cos(2 * M_PI * 100 * j / 512) + std::sin(2 * M_PI * 255 * j / 512);
         }},
        {"impulse at 37", [](int j) { return j == 37 ? 1.0 : 0.0; }},
        {"constant 1", [](int) { return 1.0; }},
    };
    for (const Signal& signal : signals) {
        RecordingServices services;
        auto fft = make("fft", &services);
        Table re(n), im(n);
        // With block, len, shift and size all equal, each block completes exactly one frame made
        // of that block's samples.
        configure(*fft, n, n, n, n, re, im);
        std::vector<float> input(2 * n);
        std::vector<double> frame(n);
        for (int j = 0; j < 2 * n; ++j) input[j] = float(signal.sample(j % n));
        // The second block is the reference, because its frame overwrites the bins of the first.
        for (int j = 0; j < n; ++j) frame[j] = input[n + j];
        run(*fft, input);
        EXPECT_EQ(flags(services), (std::vector<float>{1.0f, 1.0f})) << signal.name;
        expectBins(re, im, analysis(frame, n), n, 2e-6);
    }
    // The sine at bin 5 puts -i/4 into bin 5 with the positive exponent.
    RecordingServices services;
    auto fft = make("fft", &services);
    Table re(n), im(n);
    configure(*fft, n, n, n, n, re, im);
    std::vector<float> sine(n);
    for (int j = 0; j < n; ++j) sine[j] = float(std::sin(2 * M_PI * 5 * j / n));
    run(*fft, sine);
    // Summing sin(θ·j)·e^(+iθ·j) over the frame leaves +i·n/2, and the scale 1 / (2·n) turns that
    // into +i/4. The mirror bin n - 5 holds the conjugate.
    EXPECT_NEAR(im[5], 0.25, 1e-6);
    EXPECT_NEAR(im[n - 5], -0.25, 1e-6);
}

TEST(Fft, FramesFollowShiftWindowAndLengthAcrossBlocks) {
    struct Case {
        int block, len, shift, size;
        bool window;
        int tableSize;  // below size: only bins 0 ... size/2 are written
    } table[] = {
        {64, 256, 128, 256, false, 256},  // frames spanning two blocks
        {128, 200, 384, 256, true, 256},  // zero padded, windowed, one frame every three blocks
        {128, 300, 128, 256, false, 129},  // a frame longer than the transform wraps around it
        {256, 512, 256, 1024, true, 600},
    };
    for (const Case& c : table) {
        RecordingServices services;
        auto fft = make("fft", &services);
        // -9 cannot be mistaken for a bin: input within [-1, 1) keeps the magnitude at or below
        // len / (2·size), which is under 0.6 in these cases.
        Table re(c.tableSize, -9.0f), im(c.tableSize, -9.0f);
        Table window(c.len);
        // The periodic Hann form, divided by len rather than len - 1.
        for (int j = 0; j < c.len; ++j) window.record.data[j] = float(0.5 - 0.5 * std::cos(2 * M_PI * j / c.len));
        configure(*fft, c.block, c.len, c.shift, c.size, re, im, c.window ? &window : nullptr);
        // Six shifts are a whole number of blocks in these cases, so run() processes all the input
        // and the last frame ends on the last sample.
        const int samples = 6 * c.shift;
        const std::vector<float> input = noise(samples);
        run(*fft, input);
        // The last frame was taken at sample 6·shift - 1.
        std::vector<double> frame(c.len);
        // The last len samples, oldest first, so window entry 0 weights the oldest one.
        for (int j = 0; j < c.len; ++j)
            frame[j] = input[samples - c.len + j] * (c.window ? window[j] : 1.0f);
        const bool full = c.tableSize >= c.size;
        expectBins(re, im, analysis(frame, c.size), full ? c.size : c.size / 2 + 1, 2e-6);
        // Only the 600-entry table gets here: size 1024 fills entries 0 ... 512, so entry 513 must
        // still hold the fill value. The 129-entry table has no entry to spare.
        if (!full && c.tableSize > c.size / 2 + 1) {
            EXPECT_EQ(re[c.size / 2 + 1], -9.0f) << "bins above size/2 written into a short table";
        }
        // One flag per block, 1.0 for the blocks that ended a frame.
        std::vector<float> expected;
        // A block ends a frame when the number of whole shifts grows within it. With block 128 and
        // shift 384, the ends 128, 256 and 384 give 0, 0 and 1.
        for (int end = c.block; end <= samples; end += c.block)
            expected.push_back(end / c.shift != (end - c.block) / c.shift ? 1.0f : 0.0f);
        EXPECT_EQ(flags(services), expected) << "block " << c.block << " shift " << c.shift;
    }
}

TEST(Fft, UnusableTablesStopFramesAndFlagsAndSilenceIfft) {
    const int n = 256;
    struct Case {
        const char* name;
        int real, imag, window;  // table sizes; -1: none connected
    } table[] = {
        {"no imaginary table", n, -1, -1},
        {"real table below size/2 + 1", n / 2, n, -1},
        {"window shorter than len", n, n, n - 1},
    };
    for (const Case& c : table) {
        // An unconnected table is still constructed, with one entry, because -1 converted to
        // size_t would ask for an enormous vector.
        Table re(std::max(c.real, 1), 1.0f), im(std::max(c.imag, 1), 1.0f), window(std::max(c.window, 1), 1.0f);
        // Unlike configure(), this can leave out either spectrum table. The window has to be n - 1
        // entries here, one fewer than the len of n.
        auto connect = [&](PatchObject& o) {
            o.setbuffersize(n);
            o.kin(float(n), 2);
            o.kin(float(n), 3);
            o.kin(float(n), 4);
            if (c.real >= 0) o.kin(re.handle(), 0);
            if (c.imag >= 0) o.kin(im.handle(), 1);
            if (c.window >= 0) o.kin(window.handle(), 5);
        };
        RecordingServices services;
        auto fft = make("fft", &services);
        connect(*fft);
        run(*fft, std::vector<float>(4 * n, 3.0f));
        // Four blocks pass without a flag, and the table keeps its fill value of 1.
        EXPECT_TRUE(services.sent.empty()) << c.name;
        EXPECT_EQ(re[0], 1.0f) << c.name;

        auto ifft = make("ifft");
        connect(*ifft);
        // The comparison is exact because Ifft::process() zeroes the whole block when a table is
        // missing or fails usable().
        for (float y : run(*ifft, std::vector<float>(4 * n, 5.0f))) ASSERT_EQ(y, 0.0f) << c.name;
    }
    // Without an engine (objects made alone) frames are still written.
    auto alone = make("fft");
    Table re(n), im(n);
    configure(*alone, n, n, n, n, re, im);
    run(*alone, std::vector<float>(n, 1.0f));
    // 256 samples of 1 scaled by 1 / 512.
    EXPECT_NEAR(re[0], 0.5, 1e-6);
}

TEST(Fft, FramesMarkTheTablesChanged) {
    RecordingServices services;
    auto fft = make("fft", &services);
    Table re(64), im(64);
    configure(*fft, 64, 64, 64, 64, re, im);
    // Cleared after configure(), so a nonzero value below comes from the frame and not from
    // connecting the tables.
    re.record.lastChange = im.record.lastChange = 0;
    run(*fft, std::vector<float>(64, 1.0f));
    EXPECT_NE(re.record.lastChange, 0u);
    EXPECT_NE(im.record.lastChange, 0u);
}

TEST(SpectralSettings, RefusedValuesGiveTheirTextsAndNoInputFires) {
    for (const std::string p : {"fft", "ifft"}) {
        auto o = make(p.c_str());
        o->setbuffersize(64);
        // The two objects word this text differently, \"greater\" against \"higher\", and the
        // comparison is exact.
        const std::string len = p == "fft" ? "fft:: 3nd controlinput: len can't be negative or greater than 8192."
                                           : "ifft:: 3nd controlinput: len can't be negative or higher than 8192.";
        const std::string shift =
            p + ":: 4nd controlinput: shift can't be less than the buffersize according to the MPEG-4 SA standard.";
        const std::string range = p + ":: 5nd controlinput: size can't be negative or greater than 8192.";
        const std::string power = p + ":: 5th controlinput: FFT size must be a power of two.";
        const std::string notATable = " input: this signal is not a table. Please remove this input-wire.";
        // NaN fails the range comparisons and gets the range text. 1000 and 0.7 lie within the
        // range but have exponents 9.97 and -0.51, so the power-of-two check refuses them. 63.9 is
        // refused because shift is compared with the block size of 64 before it is rounded.
        const struct {
            float value;
            int input;
            std::string text;
        } table[] = {
            {-1, 2, len}, {8193, 2, len}, {NAN, 2, len},
            {63.9f, 3, shift}, {NAN, 3, shift},
            {8200, 4, range}, {-0.5f, 4, range}, {NAN, 4, range}, {1000, 4, power}, {0.7f, 4, power},
            {1.0f, 0, p + ":: 1st" + notATable}, {2.0f, 1, p + ":: 2nd" + notATable}, {3.0f, 5, p + ":: 6th" + notATable},
        };
        for (const auto& c : table)
            EXPECT_EQ(thrown(*o, c.value, c.input), c.text) << p << " value " << c.value << " input " << c.input;
        Table a(64), b(64);
        // Inputs are numbered from 0 but named from 1 in the texts, so index 5 is the \"6th\". The
        // first table is taken, and the second, arriving while the first is still held, brings the
        // warning.
        for (const auto& [input, ordinal] : {std::pair{0, "1st"}, {1, "2nd"}, {5, "6th"}}) {
            o->kin(a.handle(), input);
            EXPECT_EQ(thrown(*o, b.handle(), input),
                      p + ":: " + ordinal + " input: WARNING: you have connected 2 or more tables to here. The last "
                      "table is used; after a disconnect, none is used.");
        }
        // 64 is valid for len, shift and size alike: it is in range, not below the block size, and
        // a power of two.
        for (int input = 0; input < 6; ++input) EXPECT_FALSE(o->kin(input < 2 || input == 5 ? 0.0f : 64.0f, input));
    }
}

// Each accepted size shows in how many bins a frame writes and which tables suffice.
TEST(SpectralSettings, SizesIncludingZeroForTheSmallestPowerOfTwoNotBelowLen) {
    // For size 0 the expected value is the first power of two not below len: 300 gives 512, 512
    // stays 512, and 1 gives 1.
    struct Case {
        int len;
        float size;
        int expected;
    } table[] = {{300, 0, 512}, {512, 0, 512}, {1, 0, 1}, {64, 128, 128}, {64, 8192, 8192}, {64, 2.0f, 2},
                 {64, 8191.45f, 8192} /* within the tolerance below 2^13 */};
    for (const Case& c : table) {
        RecordingServices services;
        auto fft = make("fft", &services);
        fft->setbuffersize(64);
        fft->kin(float(c.len), 2);
        fft->kin(c.size, 4);
        fft->kin(64, 3);
        // The two real tables differ by one entry and together pin the size down. For 512, a table
        // of 256 entries must be too short and one of 257 must suffice, which no other power of
        // two satisfies.
        Table enough(c.expected / 2 + 1), tooFew(c.expected / 2), im(c.expected / 2 + 1);
        fft->kin(tooFew.handle(), 0);
        fft->kin(im.handle(), 1);
        run(*fft, std::vector<float>(64, 1.0f));
        EXPECT_TRUE(services.sent.empty()) << "size " << c.size << " worked with too short a table";
        // The 0 comes between the two tables so that the second does not count as a double
        // connection.
        fft->kin(0.0f, 0);
        fft->kin(enough.handle(), 0);
        run(*fft, std::vector<float>(64, 1.0f));
        EXPECT_EQ(flags(services), std::vector<float>{1.0f}) << "size " << c.size;
    }
}

TEST(Ifft, SynthesisesTheRealPartOfTheNegativeExponentSum) {
    const int n = 256;
    for (int tableSize : {n, n / 2 + 1}) {
        auto ifft = make("ifft");
        Table re(tableSize), im(tableSize);
        // Real and imaginary parts are interleaved, hence two values for each table entry.
        const std::vector<float> values = noise(2 * tableSize, 5);
        for (int k = 0; k < tableSize; ++k) {
            re.record.data[k] = values[2 * k];
            im.record.data[k] = values[2 * k + 1];
        }
        configure(*ifft, n, n, n, n, re, im);
        // The spectrum as the object reads it: all bins, or completed by symmetry.
        Spectrum x(n);
        for (int k = 0; k < n; ++k) {
            // A full table is used as it stands, without symmetry between its halves. A short one
            // is mirrored with the conjugate: for n = 256, bin 200 is read from entry 56. The sign
            // at bin n/2 makes no difference, since its phase factor is ±1 and the imaginary part
            // never reaches the real output.
            if (tableSize >= n)
                x[k] = {re[k], im[k]};
            else if (k < n / 2)
                x[k] = {re[k], im[k]};
            else if (k == n / 2)
                x[k] = {re[k], -im[k]};
            else
                x[k] = {re[n - k], -im[n - k]};
        }
        // Two blocks are needed: the frame starts at sample 255 and its 256 samples end at 510,
        // just before the second frame begins at 511.
        const std::vector<float> out = run(*ifft, std::vector<float>(2 * n));
        // The frame is made at sample n - 1 and read out from there on.
        for (int j = 0; j < n; ++j) {
            std::complex<double> sum = 0;
            for (int k = 0; k < n; ++k) sum += x[k] * std::polar(1.0, -2 * M_PI * double(k * j % n) / n);
            // The factor 4 is the gain that Ifft::frame() applies.
            EXPECT_NEAR(out[n - 1 + j], 4.0 * sum.real(), 2e-4) << "sample " << j << " table " << tableSize;
        }
        for (int j = 0; j < n - 1; ++j) ASSERT_EQ(out[j], 0.0f);
    }
}

TEST(Ifft, BinZeroGivesLenSamplesOfTwoAddedIntoTheRing) {
    auto ifft = make("ifft");
    Table re(512), im(512);
    // Bin 0 alone makes a constant frame of 4 · 0.5 = 2.
    re.record.data[0] = 0.5f;
    configure(*ifft, 64, 300, 128, 512, re, im);
    const std::vector<float> out = run(*ifft, std::vector<float>(640));
    // Frames at samples 127, 255, 383 ... each add 300 samples of 2.0: overlaps sum.
    for (int t = 0; t < 640; ++t) {
        int covering = 0;
        // Counts the frames that still sound at t. At 383 the frames from 127, 255 and 383 overlap
        // and give 6; at 427 the first has ended after 300 samples, which leaves 4.
        for (int start = 127; start <= t; start += 128) covering += t - start < 300;
        ASSERT_NEAR(out[t], 2.0f * covering, 1e-5) << "sample " << t;
    }
    ifft->reset();  // the ring is cleared and the count restarts
    // reset() keeps the settings and the tables, so the first frame falls on sample 127 again. Any
    // tail left in the ring would show up before it.
    const std::vector<float> after = run(*ifft, std::vector<float>(128));
    for (int t = 0; t < 127; ++t) ASSERT_EQ(after[t], 0.0f) << t;
    EXPECT_NEAR(after[127], 2.0f, 1e-5);
}

TEST(Ifft, FramesLongerThanTheTransformRepeatItsPeriod) {
    auto ifft = make("ifft");
    // 64 / 2 + 1 entries, the fewest that a 64-point transform accepts.
    Table re(33), im(33);  // bins 0 ... 32: the upper half mirrors them
    re.record.data[1] = 0.25f;  // with its mirror bin: 4·0.5·cos(2π·j/64)
    configure(*ifft, 100, 150, 200, 64, re, im);
    const std::vector<float> out = run(*ifft, std::vector<float>(400));
    // The first frame starts at sample 199, the last of its 200-sample shift. Its 150 samples run
    // through the 64-sample period more than twice.
    for (int j = 0; j < 150; ++j) ASSERT_NEAR(out[199 + j], 2.0 * std::cos(2 * M_PI * j / 64), 1e-5) << j;
    // The frame ends after len samples, and the gap lasts until the next one at sample 399.
    for (int j = 150; j < 200; ++j) ASSERT_EQ(out[199 + j], 0.0f) << j;
}

// Analysis and synthesis over the same two tables give the input back, doubled
// (the two scale factors), delayed by len - 1.
TEST(FftIfft, RoundTripsReproduceTheSignal) {
    struct Case {
        int block, len, size, tableSize;
        bool hann;
    } table[] = {
        {512, 512, 512, 512, false}, {256, 256, 256, 129, false},
        {256, 512, 512, 512, true} /* 50% overlap: the Hann windows sum to 1 */,
        {1024, 1024, 2048, 1025, false} /* zero padded */,
    };
    for (const Case& c : table) {
        RecordingServices services;
        auto fft = make("fft", &services);
        auto ifft = make("ifft");
        Table re(c.tableSize), im(c.tableSize), window(c.len);
        for (int j = 0; j < c.len; ++j) window.record.data[j] = float(0.5 - 0.5 * std::cos(2 * M_PI * j / c.len));
        // The shift equals the block size, so both objects take their frame on the last sample of
        // every block. Only the analysis is windowed; a window in the synthesis as well would
        // break the sum of 1.
        configure(*fft, c.block, c.len, c.block, c.size, re, im, c.hann ? &window : nullptr);
        configure(*ifft, c.block, c.len, c.block, c.size, re, im);
        const std::vector<float> input = noise(12 * c.block, 3);
        std::vector<float> output;
        for (size_t at = 0; at < input.size(); at += c.block) {
            std::vector<float> block(input.begin() + at, input.begin() + at + c.block), out(c.block);
            float* fi[] = {block.data()};
            float* io[] = {out.data()};
            // `fft` goes first, so `ifft` reads the spectrum of the same block. The other way
            // round it would use the tables of the previous block and the delay would grow by one
            // block.
            fft->process(fi, nullptr);
            ifft->process(fi, io);
            output.insert(output.end(), out.begin(), out.end());
        }
        // A frame taken at sample t begins with input t - len + 1, and `ifft` emits that sample at
        // t. With len 512, input 0 leaves at output 511.
        const int delay = c.len - 1;
        // The comparison skips the start, where the overlapping frames are not all present yet.
        // The gain of 2 is n · 4 / (2·n): the sum over the bins, the synthesis factor and the
        // analysis scale.
        for (size_t t = 2 * c.len; t < output.size(); ++t)
            ASSERT_NEAR(output[t], 2.0f * input[t - delay], 2e-5) << "sample " << t << " len " << c.len;
    }
}
