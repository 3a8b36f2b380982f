// Apollo on signals made here: tones across its range, vibrato, a glide, a
// spoken vowel (compared with aubiopitch), silence, noise and broken samples.
// The MIDI messages in the first samples of outputs 1-3 are taken apart and
// checked as a MIDI receiver would play them.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "dsp/pitchtracker/apollo.h"
#include "objects/core/testing/command_output.h"
#include "objects/core/testing/object_harness.h"

void qelRegisterFamily_pitchtracker();

// Allocations made by this thread while `countingAllocations` is set.
// (Left out under AddressSanitizer, which keeps its own operator new.)
#if !defined(__SANITIZE_ADDRESS__)
namespace {
thread_local bool countingAllocations = false;
thread_local int allocationsCounted = 0;
}  // namespace
__attribute__((noinline)) void* operator new(size_t size) {
    if (countingAllocations) ++allocationsCounted;
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* block) noexcept { std::free(block); }
__attribute__((noinline)) void operator delete(void* block, size_t) noexcept { std::free(block); }
#define QEL_COUNTS_ALLOCATIONS 1
#endif

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Message {
    int status = 0, data1 = 0, data2 = 0;
    bool present() const { return status != 0; }
};

Message unpack(float sample) {
    const uint32_t bits = std::bit_cast<uint32_t>(sample);
    EXPECT_EQ(bits >> 24, 0u) << "the highest byte of a packed message is 0";
    return {int(bits & 0xFF), int(bits >> 8 & 0xFF), int(bits >> 16 & 0xFF)};
}

struct Block {
    float frequency;
    Message off, on, bend;  // outputs 1, 2, 3
};

// Runs `signal` through `apollo` block by block (a partial last block is dropped).
std::vector<Block> render(PatchObject& apollo, const std::vector<float>& signal) {
    const int n = apollo.buffersize;
    std::vector<float> in(static_cast<size_t>(n));
    std::vector<float> out[4];
    for (auto& o : out) o.assign(size_t(n), 99.0f);
    float* ins[] = {in.data()};
    float* outs[] = {out[0].data(), out[1].data(), out[2].data(), out[3].data()};
    std::vector<Block> blocks;
    for (size_t start = 0; start + size_t(n) <= signal.size(); start += size_t(n)) {
        std::copy(signal.begin() + long(start), signal.begin() + long(start) + n, in.begin());
        apollo.process(ins, outs);
        for (int i = 1; i < n; ++i) {
            EXPECT_EQ(out[0][size_t(i)], out[0][0]) << "one frequency per block";
            for (int o = 1; o < 4; ++o) EXPECT_EQ(std::bit_cast<uint32_t>(out[o][size_t(i)]), 0u) << o << " " << i;
        }
        blocks.push_back({out[0][0], unpack(out[1][0]), unpack(out[2][0]), unpack(out[3][0])});
    }
    return blocks;
}

std::unique_ptr<PatchObject> makeApollo(int blockSize, int sampleRate = 44100) {
    qelRegisterFamily_pitchtracker();
    return harness::makeOrThrow("Apollo", {.blockSize = blockSize, .sampleRate = sampleRate});
}

// A tone whose pitch in Hz is pitchAt(t); `wave` maps a phase in cycles to a sample.
template <class Pitch, class Wave>
std::vector<float> tone(Pitch pitchAt, Wave wave, int sampleRate, double seconds) {
    std::vector<float> samples(size_t(seconds * sampleRate));
    double phase = 0.25;
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = float(0.5 * wave(phase));
        phase += pitchAt(double(i) / sampleRate) / sampleRate;
        phase -= std::floor(phase);
    }
    return samples;
}
double sine(double phase) { return std::sin(2 * kPi * phase); }
double saw(double phase) { return 2 * phase - 1; }
auto steady(double hz) {
    return [hz](double) { return hz; };
}

double pitchOf(double hz) { return 12 * std::log2(hz / 440.0) + 69; }

// Plays the message stream the way a receiver would and checks it: messages
// are well formed, one note sounds at a time, a note ends before the next
// starts, and every new note brings its bend. Returns the sounding pitch
// (note plus bend, 0 when silent) after each block.
std::vector<double> play(const std::vector<Block>& blocks) {
    std::vector<double> sounding;
    int note = 0, bend = 8192;
    for (size_t b = 0; b < blocks.size(); ++b) {
        const Block& block = blocks[b];
        if (b == 0) {
            EXPECT_EQ(block.off.status, 0xC0) << "program change first";
            EXPECT_EQ(block.off.data1, 81);
            EXPECT_EQ(block.off.data2, 0);
        } else if (block.off.present()) {
            EXPECT_EQ(block.off.status, 0x90) << b;
            EXPECT_EQ(block.off.data2, 0) << b;
            EXPECT_EQ(block.off.data1, note) << "the note-off names the sounding note, block " << b;
            note = 0;
        }
        if (block.on.present()) {
            EXPECT_EQ(block.on.status, 0x90) << b;
            EXPECT_EQ(block.on.data2, 100) << b;
            EXPECT_EQ(note, 0) << "a note starts only when none sounds, block " << b;
            EXPECT_TRUE(block.bend.present()) << "a new note brings its bend, block " << b;
            EXPECT_GE(block.on.data1, 1);
            EXPECT_LT(block.on.data1, 128);
            note = block.on.data1;
        }
        if (block.bend.present()) {
            EXPECT_EQ(block.bend.status, 0xE0) << b;
            EXPECT_NE(note, 0) << "a bend belongs to a sounding note, block " << b;
            const int value = block.bend.data1 | block.bend.data2 << 7;
            EXPECT_TRUE(block.on.present() || value != bend) << "a bend is sent when it changes, block " << b;
            bend = value;
        }
        if (block.frequency == 0.0f) {
            EXPECT_EQ(note, 0) << "no note without pitch, block " << b;
        }
        sounding.push_back(note == 0 ? 0.0 : note + (bend - 8192) / 4096.0);
    }
    return sounding;
}

// The period a reported frequency stands for is a whole number of samples,
// the distance of two zero crossings of the correlation found to the lag: within
// one sample of the true period, plus what the part-period at the end of a
// window adds for a waveform rich in harmonics when a block holds few periods.
void expectWholeSamplePeriod(const std::vector<Block>& blocks, double hz, int sampleRate, size_t from,
                             double slack) {
    size_t beyondOne = 0;
    for (size_t b = from; b < blocks.size(); ++b) {
        ASSERT_GT(blocks[b].frequency, 0.0f) << hz << " Hz, block " << b;
        const double period = sampleRate / double(blocks[b].frequency);
        EXPECT_NEAR(period, std::round(period), 1e-3) << hz << " Hz, block " << b;
        const double error = std::fabs(period - sampleRate / hz);
        EXPECT_LT(error, 1.0 + slack) << hz << " Hz, block " << b;
        beyondOne += error >= 1.0;
    }
    EXPECT_LE(beyondOne * 10, blocks.size() - from) << hz << " Hz: blocks beyond one sample";
}

TEST(Apollo, PortsAndTheFirstBlock) {
    auto apollo = makeApollo(512);
    EXPECT_EQ(apollo->ains, 1);
    EXPECT_EQ(apollo->aouts, 4);
    EXPECT_EQ(apollo->kins, 0);
    EXPECT_EQ(apollo->kouts, 0);
    EXPECT_FALSE(apollo->isAudioSource());
    EXPECT_FALSE(apollo->isPolled());
    char text[2048] = "anything";
    EXPECT_FALSE(apollo->conversate(text));
    // The program change comes first whatever the input, and only once.
    const auto blocks = render(*apollo, std::vector<float>(512 * 3, 0.0f));
    EXPECT_EQ(std::bit_cast<uint32_t>(blocks[0].off.status | blocks[0].off.data1 << 8), 0x51C0u);
    play(blocks);
    for (size_t b = 1; b < blocks.size(); ++b) EXPECT_FALSE(blocks[b].off.present());
}

struct Range {
    int blockSize;
    std::vector<double> frequencies;
};

TEST(Apollo, SinesAndSawtoothsAcrossTheRangeOfEachBlockSize) {
    // The longest period found needs about 5/4 of it within the block (sine)
    // and the shortest a few samples; a sawtooth's first zero of the
    // correlation comes earlier than a sine's.
    const Range ranges[] = {
        {512, {110, 147, 220, 330, 440, 660, 1000, 1760, 2500, 4000}},
        {256, {220, 300, 440, 880, 1500, 3000}},
        {64, {900, 1200, 1760, 2500, 4000}},
    };
    for (const Range& range : ranges) {
        for (double hz : range.frequencies) {
            for (auto [name, wave] : {std::pair<const char*, double (*)(double)>{"sine", sine}, {"saw", saw}}) {
                SCOPED_TRACE(std::string(name) + " " + std::to_string(hz) + " Hz, block " +
                             std::to_string(range.blockSize));
                auto apollo = makeApollo(range.blockSize);
                const auto blocks = render(*apollo, tone(steady(hz), wave, 44100, 0.5));
                const bool fewPeriods = wave == saw && range.blockSize < 512;
                expectWholeSamplePeriod(blocks, hz, 44100, 2, fewPeriods ? 0.5 : 0.0);
                const auto sounding = play(blocks);
                // The sounding note is the nearest to what was heard.
                for (size_t b = 2; b < blocks.size(); ++b)
                    EXPECT_NEAR(sounding[b], pitchOf(blocks[b].frequency), 1.0 / 4096 + 1e-4) << b;
            }
        }
    }
}

TEST(Apollo, ASteadyToneKeepsItsNote) {
    auto apollo = makeApollo(512);
    const auto blocks = render(*apollo, tone(steady(261.63), sine, 44100, 1.0));
    play(blocks);
    int ons = 0, offs = 0;
    for (size_t b = 0; b < blocks.size(); ++b) {
        ons += blocks[b].on.present();
        offs += b > 0 && blocks[b].off.present();
        if (blocks[b].on.present()) {
            EXPECT_EQ(blocks[b].on.data1, 60);
        }
    }
    EXPECT_EQ(ons, 1);
    EXPECT_EQ(offs, 0);
}

TEST(Apollo, AFrequencyOf441HzGivesNote69AndBend8352) {
    // A period of 100 samples at 44100 Hz.
    auto apollo = makeApollo(512);
    const auto blocks = render(*apollo, tone(steady(441.0), sine, 44100, 0.1));
    ASSERT_GE(blocks.size(), 3u);
    for (const Block& block : blocks) EXPECT_EQ(block.frequency, 441.0f);
    // The first block already hears it (its previous block is silent).
    EXPECT_EQ(blocks[0].on.data1, 69);
    EXPECT_EQ(blocks[0].on.data2, 100);
    EXPECT_EQ(blocks[0].bend.data1, 32);
    EXPECT_EQ(blocks[0].bend.data2, 65);
    for (size_t b = 1; b < blocks.size(); ++b)
        EXPECT_FALSE(blocks[b].on.present() || blocks[b].bend.present()) << b;  // steady: nothing changes
}

TEST(Apollo, ASemitoneUpEndsTheNoteAndStartsTheNextInOneBlock) {
    const int n = 512;
    auto apollo = makeApollo(n);
    std::vector<float> signal = tone(steady(441.0), sine, 44100, 8.0 * n / 44100);
    // Each block is judged with the previous one: the step is whole from the second block after it.
    const std::vector<float> up = tone(steady(441.0 * std::pow(2.0, 1 / 12.0)), sine, 44100, 8.0 * n / 44100);
    signal.insert(signal.end(), up.begin(), up.end());
    const auto blocks = render(*apollo, signal);
    play(blocks);
    size_t changes = 0;
    for (size_t b = 8; b < blocks.size(); ++b) {
        if (!blocks[b].on.present()) continue;
        ++changes;
        EXPECT_EQ(blocks[b].off.data1, 69) << b;
        EXPECT_EQ(blocks[b].on.data1, 70) << b;
        EXPECT_TRUE(blocks[b].bend.present()) << b;
    }
    EXPECT_EQ(changes, 1u);
    EXPECT_LT(std::fabs(44100.0 / blocks.back().frequency - 94.6), 1.0);  // 466.16 Hz: a period of 94.6 samples
}

TEST(Apollo, VibratoBendsTheNoteAndKeepsIt) {
    // 440 Hz, half a semitone up and down five times a second.
    const auto vibrato = [](double t) { return 440.0 * std::pow(2.0, 0.5 * std::sin(2 * kPi * 5 * t) / 12); };
    auto apollo = makeApollo(512);
    const auto blocks = render(*apollo, tone(vibrato, sine, 44100, 2.0));
    const auto sounding = play(blocks);
    int ons = 0, bends = 0;
    double lowest = 1e9, highest = 0;
    for (size_t b = 2; b < blocks.size(); ++b) {
        ons += blocks[b].on.present();
        bends += blocks[b].bend.present();
        EXPECT_EQ(blocks[b].off.status, 0) << b;
        // The window of a block reaches one block back: the pitch at its start.
        const double heard = pitchOf(vibrato(double(b) * 512 / 44100));
        // One sample of period error is 0.17 semitone here, the vibrato moves 0.2 within the window.
        EXPECT_NEAR(sounding[b], heard, 0.4) << b;
        EXPECT_NEAR(sounding[b], pitchOf(blocks[b].frequency), 1.0 / 4096 + 1e-4) << b;
        lowest = std::min(lowest, sounding[b]);
        highest = std::max(highest, sounding[b]);
    }
    EXPECT_EQ(ons, 0);  // the note of the first blocks sounds throughout
    EXPECT_GT(bends, 50);
    EXPECT_LT(lowest, 68.7);
    EXPECT_GT(highest, 69.3);
}

TEST(Apollo, AGlideBendsEachNoteToItsLimitAndMovesOnTwoSemitones) {
    // 300 to 600 Hz in two seconds, an octave. The bend follows the pitch, so
    // the sounding note and the heard pitch never part by 0.8 semitone: a note
    // ends when its bend passes 16283, about two semitones above it.
    const auto glide = [](double t) { return 300.0 * std::pow(2.0, t / 2); };
    auto apollo = makeApollo(512);
    const auto blocks = render(*apollo, tone(glide, saw, 44100, 2.0));
    const auto sounding = play(blocks);
    int ons = 0, lastNote = 0;
    for (size_t b = 0; b < blocks.size(); ++b) {
        if (blocks[b].on.present()) {
            ++ons;
            if (lastNote != 0) {
                EXPECT_TRUE(blocks[b].off.present()) << "off and on in the same block, " << b;
                EXPECT_EQ(blocks[b].on.data1, lastNote + 2) << b;
                const int bend = blocks[b].bend.data1 | blocks[b].bend.data2 << 7;
                EXPECT_GT(sounding[b - 1] - lastNote, 1.7) << "the old note was bent near its limit, " << b;
                EXPECT_LT(std::abs(bend - 8192), 1024) << "the new note starts near its centre, " << b;
            }
            lastNote = blocks[b].on.data1;
        }
        if (b >= 2) {
            EXPECT_NEAR(sounding[b], pitchOf(glide(double(b) * 512 / 44100)), 0.4) << b;
        }
    }
    EXPECT_EQ(ons, 7);  // the first note and six moves
    EXPECT_NEAR(sounding.back(), pitchOf(600), 0.4);
}

TEST(Apollo, SilenceConstantsAndTheTopOfTheRangeStartNoNote) {
    auto apollo = makeApollo(512);
    std::vector<float> signal = tone(steady(440.0), sine, 44100, 4.0 * 512 / 44100);
    signal.resize(signal.size() + 4 * 512, 0.0f);   // silence
    signal.resize(signal.size() + 4 * 512, 0.25f);  // a constant: no lag of the correlation is <= 0
    const auto blocks = render(*apollo, signal);
    play(blocks);
    EXPECT_TRUE(blocks[4].off.present() || blocks[5].off.present()) << "the note ends in the first silent block";
    for (size_t b = 6; b < blocks.size(); ++b) {
        EXPECT_EQ(blocks[b].frequency, 0.0f) << b;
        EXPECT_FALSE(blocks[b].on.present() || blocks[b].off.present() || blocks[b].bend.present()) << b;
    }
    // 16 kHz at 96 kHz (a period of 6 samples) is above note 127: a frequency, no note.
    auto high = makeApollo(512, 96000);
    const auto top = render(*high, tone(steady(16000.0), sine, 96000, 0.05));
    play(top);
    for (size_t b = 1; b < top.size(); ++b) {
        EXPECT_EQ(top[b].frequency, 16000.0f) << b;
        EXPECT_FALSE(top[b].on.present()) << b;
    }
    EXPECT_EQ(dynamic_cast<Apollo&>(*high).soundingNote(), 0);
}

TEST(Apollo, NoiseAndBrokenSamplesKeepTheMessagesWhole) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    std::vector<float> signal(44100);
    for (float& s : signal) s = uniform(random);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (float bad : {nan, inf, -inf}) signal.resize(signal.size() + 2 * 512, bad);
    signal.resize(signal.size() + 512, 1e30f);  // overflows the sums
    for (size_t i = 0; i < 512; ++i) signal.push_back(i % 2 ? nan : 0.3f);
    const std::vector<float> after = tone(steady(440.0), sine, 44100, 8.0 * 512 / 44100);
    signal.insert(signal.end(), after.begin(), after.end());
    auto apollo = makeApollo(512);
    const auto blocks = render(*apollo, signal);
    play(blocks);
    for (const Block& block : blocks) EXPECT_TRUE(std::isfinite(block.frequency) && block.frequency >= 0.0f);
    // Two blocks after the broken ones the tone is followed again.
    EXPECT_EQ(blocks.back().frequency, 44100.0f / 100.0f);
    EXPECT_EQ(dynamic_cast<Apollo&>(*apollo).soundingNote(), 69);
}

#ifdef QEL_COUNTS_ALLOCATIONS
TEST(Apollo, ProcessAllocatesNothing) {
    auto apollo = makeApollo(512);
    const std::vector<float> signal = tone(steady(300.0), saw, 44100, 0.2);
    std::vector<float> in(512), out[4];
    for (auto& o : out) o.resize(512);
    float* ins[] = {in.data()};
    float* outs[] = {out[0].data(), out[1].data(), out[2].data(), out[3].data()};
    countingAllocations = true;
    for (size_t start = 0; start + 512 <= signal.size(); start += 512) {
        std::copy(signal.begin() + long(start), signal.begin() + long(start) + 512, in.begin());
        apollo->process(ins, outs);
    }
    countingAllocations = false;
    EXPECT_EQ(allocationsCounted, 0);
    EXPECT_EQ(dynamic_cast<Apollo&>(*apollo).soundingNote(), 62);  // it did run: 300 Hz is note 62
    // The counter counts: a vector made here is seen.
    countingAllocations = true;
    std::vector<float> made(3);
    countingAllocations = false;
    EXPECT_EQ(allocationsCounted, 1);
}
#endif

TEST(Apollo, ANewBlockSizeStartsFromSilence) {
    auto apollo = makeApollo(512);
    render(*apollo, tone(steady(440.0), sine, 44100, 0.1));
    apollo->setbuffersize(256);
    const auto blocks = render(*apollo, std::vector<float>(256 * 2, 0.0f));
    EXPECT_EQ(blocks[0].frequency, 0.0f);  // nothing of the old previous block is left
    apollo->setbuffersize(256);            // the same size keeps the previous block
    EXPECT_EQ(apollo->buffersize, 256);
}

// A spoken vowel from espeak-ng, tracked by Apollo and by aubiopitch on the same file.
struct Wav {
    int rate = 0;
    std::vector<float> samples;
};

Wav readMono16(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    Wav wav;
    size_t at = 12;
    int channels = 0;
    while (at + 8 <= bytes.size()) {
        const std::string id = bytes.substr(at, 4);
        uint32_t size;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        if (id == "fmt ") {
            uint16_t ch;
            std::memcpy(&ch, bytes.data() + at + 10, 2);
            std::memcpy(&wav.rate, bytes.data() + at + 12, 4);
            channels = ch;
        } else if (id == "data") {
            size = std::min<uint32_t>(size, uint32_t(bytes.size() - at - 8));
            for (size_t i = 0; i + 1 < size; i += 2 * size_t(channels)) {
                int16_t v;
                std::memcpy(&v, bytes.data() + at + 8 + i, 2);
                wav.samples.push_back(v / 32768.0f);
            }
        }
        at += 8 + size + (size & 1);
    }
    return wav;
}

// The eight-lag form of the correlation against the plain one, lag by lag:
// the same sums to the bit (NaN for NaN), so the same frequencies and notes.
void expectSameCorrelations(const std::vector<float>& signal, int n, const std::string& name) {
    const size_t length = size_t(n);
    std::vector<float> history(2 * length, 0.0f), fast(length), plain(length);
    size_t differing = 0, blocks = 0;
    for (size_t start = 0; start + size_t(n) <= signal.size(); start += size_t(n), ++blocks) {
        std::copy(signal.begin() + long(start), signal.begin() + long(start) + n, history.begin() + n);
        Apollo::correlate(history.data(), n, fast.data());
        Apollo::correlateLagByLag(history.data(), n, plain.data());
        for (int lag = 0; lag < n; ++lag) {
            const float a = fast[size_t(lag)], b = plain[size_t(lag)];
            const bool same = std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b) || (std::isnan(a) && std::isnan(b));
            differing += !same;
        }
        EXPECT_EQ(Apollo::frequencyOf(fast.data(), n, 44100.0f), Apollo::frequencyOf(plain.data(), n, 44100.0f))
            << name << ", block " << blocks;
        std::copy(history.begin() + n, history.end(), history.begin());
    }
    EXPECT_EQ(differing, 0u) << name << " at block size " << n;
    EXPECT_GT(blocks, 0u) << name;
}

TEST(Apollo, TheEightLagCorrelationSumsWhatThePlainOneSums) {
    std::vector<std::pair<std::string, std::vector<float>>> signals;
    for (double hz : {110.0, 220.0, 441.0, 466.16, 1000.0, 1760.0, 4000.0}) {
        signals.push_back({"sine " + std::to_string(hz), tone(steady(hz), sine, 44100, 0.3)});
        signals.push_back({"saw " + std::to_string(hz), tone(steady(hz), saw, 44100, 0.3)});
    }
    const auto vibrato = [](double t) { return 440.0 * std::pow(2.0, 0.5 * std::sin(2 * kPi * 5 * t) / 12); };
    signals.push_back({"vibrato", tone(vibrato, sine, 44100, 1.0)});
    signals.push_back({"glide", tone([](double t) { return 300.0 * std::pow(2.0, t / 2); }, saw, 44100, 2.0)});
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    std::vector<float> noise(44100);
    for (float& v : noise) v = uniform(random);
    signals.push_back({"noise", noise});
    std::vector<float> broken(512 * 2, std::numeric_limits<float>::quiet_NaN());
    broken.resize(broken.size() + 512 * 2, std::numeric_limits<float>::infinity());
    broken.resize(broken.size() + 512 * 2, 1e30f);
    broken.resize(broken.size() + 512 * 2, 0.0f);
    signals.push_back({"broken", broken});
    const std::string path = ::testing::TempDir() + "/apollo_same_" + std::to_string(getpid()) + ".wav";
    ASSERT_EQ(std::system(("espeak-ng -v en -p 40 -s 60 -w '" + path + "' 'aaaaaah' 2>/dev/null").c_str()), 0);
    signals.push_back({"vowel", readMono16(path).samples});
    std::remove(path.c_str());
    for (const auto& [name, signal] : signals)
        for (int n : {512, 256, 100, 64}) expectSameCorrelations(signal, n, name);  // 100: lags past the last eight
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::nth_element(values.begin(), values.begin() + long(values.size() / 2), values.end());
    return values[values.size() / 2];
}

TEST(Apollo, ASpokenVowelAgreesWithAubio) {
    const std::string path = ::testing::TempDir() + "/apollo_vowel_" + std::to_string(getpid()) + ".wav";
    // A long open vowel in a flat voice.
    ASSERT_EQ(std::system(("espeak-ng -v en -p 40 -s 60 -w '" + path + "' 'aaaaaah' 2>/dev/null").c_str()), 0)
        << "espeak-ng is needed (scripts/install-deps.sh)";
    const Wav wav = readMono16(path);
    ASSERT_GT(wav.rate, 0);
    ASSERT_GT(wav.samples.size(), size_t(wav.rate / 2));
    const int n = 512;
    auto apollo = makeApollo(n, wav.rate);
    const auto blocks = render(*apollo, wav.samples);
    play(blocks);

    // aubio's estimate at the start of each block (hop = block), voiced frames only.
    std::istringstream aubio(commandOutput("aubiopitch -i '" + path + "' -p yin -B 1024 -H 512 -u Hz 2>/dev/null"));
    std::vector<double> aubioHz;
    for (double time, hz; aubio >> time >> hz;) aubioHz.push_back(hz);
    ASSERT_GT(aubioHz.size(), 10u) << "aubiopitch is needed (scripts/install-deps.sh)";

    std::vector<double> errors;
    int voiced = 0, apolloVoiced = 0;
    for (size_t b = 1; b < blocks.size() && b < aubioHz.size(); ++b) {
        if (aubioHz[b] < 50) continue;
        ++voiced;
        if (blocks[b].frequency == 0.0f) continue;
        ++apolloVoiced;
        errors.push_back(std::fabs(pitchOf(blocks[b].frequency) - pitchOf(aubioHz[b])));
    }
    ASSERT_GT(voiced, 10);
    EXPECT_GE(apolloVoiced * 10, voiced * 9) << "Apollo hears pitch where aubio does";
    // Apollo's whole-sample period is 1/85 of the voice's here: 0.2 semitone.
    EXPECT_LT(median(errors), 0.3);
    int gross = 0;
    for (double e : errors) gross += e > 1.0;
    EXPECT_LE(gross * 10, int(errors.size())) << gross << " of " << errors.size() << " blocks off by a semitone";
    std::remove(path.c_str());
}

}  // namespace
