// The callback stream in this process: the checks before it starts, what
// it opens, exact samples both ways through JACK, and a device that vanished.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "io/audio/audio_device_manager.h"
#include "io/audio/audio_in.h"
#include "io/audio/audio_out.h"
#include "io/audio/audio_out_extra.h"
#include "io/audio/rig_session.h"
#include "objects/core/qel_error.h"

namespace {

using audio::AudioDeviceManager;
using audio::AudioIn;
using audio::AudioOut;
using audio::AudioOutExtra;

// Folds the three possible results, true, false and a thrown QelError, into one string, so that a
// table row needs a single expected value. Other exceptions pass through and fail the test.
std::string outcome(const std::function<bool()>& call) {
    try {
        return call() ? "true" : "false";
    } catch (const QelError& error) {
        return error.text();
    }
}

// The assertion leaves only this helper: with an unknown name nothing is selected and the test is
// marked as failed, but the caller goes on.
void select(DeviceObject& device, const std::string& name) {
    const int port = rig::portNamed(device, name);
    ASSERT_GE(port, 0) << name;
    device.selectPort(port);
}

// The messages come from usesAsio, which returns false without ASIO, true for a usable pair and
// throws otherwise. The rates and block sizes of an absent object play no part: with no audioIn
// and an output rate of 48000 the hardware text is expected, not the one about differing rates.
TEST(AsioValidation, TheChecksBeforeTheStreamStartsInTheirOrder) {
    REQUIRE_RIG();
    AudioDeviceManager& manager = AudioDeviceManager::instance();
    struct Case {
        const char* in;   // port name, or nullptr for no audioIn
        const char* out;  // port name, or nullptr for no audioOut
        int inRate, outRate, inBlock, outBlock;
        const char* expected;
    } cases[] = {
        {nullptr, nullptr, 44100, 44100, 512, 512, "false"},
        {nullptr, "QEL rig null", 44100, 44100, 512, 512, "false"},
        {"QEL rig file input", "QEL rig null", 44100, 44100, 512, 512, "false"},
        {"ASIO: system", "QEL rig null", 44100, 44100, 512, 512,
         "Warning: ASIO can only be started when as well audioIn as audioOut have selected ASIO. Doubleclick on "
         "audioOut to select an ASIO driver."},
        {"QEL rig file input", "ASIO: system", 44100, 44100, 512, 512,
         "Warning: ASIO can only be used when as well audioIn as audioOut have selected ASIO. Doubleclick on audioIn "
         "to select an ASIO driver."},
        {"ASIO: system", "ASIO: system", 48000, 44100, 512, 512,
         "Warning (ASIO): audioIn and audioOut do not have the same samplerate."},
        {"ASIO: system", "ASIO: system", 44100, 44100, 256, 512,
         "Warning (ASIO): audioIn and audioOut do not have the same buffersize."},
        {"ASIO: qelsink", "ASIO: system", 44100, 44100, 512, 512,
         "audioIn:: the selected device does not have any audio inputs at all. Doubleclick on audioIn and select an "
         "other device."},
        {"ASIO: system", "ASIO: qelsource", 44100, 44100, 512, 512,
         "audioOut:: the selected device does not have any audio outputs at all. Doubleclick on audioOut and select "
         "an other device."},
        {nullptr, "ASIO: system", 44100, 48000, 512, 512,
         "audio:: the selected samplerate is not supported by your hardware. Please select a valid samplerate in the "
         "'Options' menu."},
        {"ASIO: system", nullptr, 48000, 44100, 512, 512,
         "audio:: the selected samplerate is not supported by your hardware. Please select a valid samplerate in the "
         "'Options' menu."},
        {"ASIO: qelsource", nullptr, 44100, 44100, 512, 512, "true"},
        {"ASIO: system", "ASIO: qelsink", 44100, 44100, 512, 512, "true"},
    };
    // Both objects live for one iteration, so they are destroyed before the next row makes its
    // own. A row with a null name constructs no object at all, which is a different case from an
    // object with another device selected.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.in ? c.in : "-") << " / " << (c.out ? c.out : "-"));
        std::unique_ptr<AudioIn> in;
        std::unique_ptr<AudioOut> out;
        if (c.in) {
            in = std::make_unique<AudioIn>();
            select(*in, c.in);
            in->setsamplerate(c.inRate);
            in->setbuffersize(c.inBlock);
        }
        if (c.out) {
            out = std::make_unique<AudioOut>(false);
            select(*out, c.out);
            out->setsamplerate(c.outRate);
            out->setbuffersize(c.outBlock);
        }
        EXPECT_EQ(outcome([&] { return manager.usesAsio(); }), c.expected);
    }
}

// Stands in for the engine: per block it takes the input, feeds audioOut a
// counting signal and runs it, the way the engine's cycle does.
class CountingCycle final : public audio::CallbackCycle {
public:
    // Two channels of 512 samples; runCallbackCycle must not write past that length.
    explicit CountingCycle(AudioOut& out) : out_(out), signal_(2, std::vector<float>(512)) {}
    // Each sample is n / 4096 with n from 0 to 4095, which a float holds exactly. The test can
    // therefore turn a recorded sample back into its count and compare with ==. The right channel
    // carries the negated value, so swapped channels would show.
    void runCallbackCycle(const float* input, int inputChannels, float* output, int outputChannels,
                          int frames) override {
        inputChannels_ = inputChannels;
        outputChannels_ = outputChannels;
        frames_ = frames;
        if (input) firstInput_ = input[0];
        // The bound of 512 protects signal_ if the stream delivers longer blocks. count_ runs on
        // from block to block, so with 512 frames the signal repeats after 8 blocks.
        for (int f = 0; f < frames && f < 512; ++f, ++count_) {
            signal_[0][size_t(f)] = float(count_ % 4096) / 4096.0f;
            signal_[1][size_t(f)] = -float(count_ % 4096) / 4096.0f;
        }
        // Four pointers, because the test raises audioOut to 4 inputs; the two signal channels are
        // used twice.
        float* ins[] = {signal_[0].data(), signal_[1].data(), signal_[0].data(), signal_[1].data()};
        // Attaching comes first: it hands over the buffer for this block and sets the mark that
        // process clears.
        out_.attachStreamOutput(output, outputChannels);
        out_.process(ins, nullptr);
        // Counted last, so a block that shows in blocks_ has already been processed.
        blocks_.fetch_add(1);
    }
    // Atomic because the stream's callback writes these values while the test's thread reads them.
    std::atomic<int> blocks_{0};
    std::atomic<int> inputChannels_{0}, outputChannels_{0}, frames_{0};
    std::atomic<float> firstInput_{0.0f};

private:
    AudioOut& out_;
    std::vector<std::vector<float>> signal_;
    uint32_t count_ = 0;
};

// Runs a real stream through JACK: the source probe feeds audioIn, audioOut feeds the sink probe,
// and what the sink recorded is then checked sample by sample. The opened setup must follow the
// devices' 2 channels and not the larger number the objects ask for.
TEST(Stream, OpensWhatTheObjectsAskForAndCarriesExactSamplesBothWays) {
    REQUIRE_RIG();
    rig::Session& session = rig::Session::get();
    AudioDeviceManager& manager = AudioDeviceManager::instance();
    AudioIn in;
    AudioOut out(false);
    AudioOutExtra extra;
    // audioIn and audioOut need the same block size, since a difference is refused before the
    // stream starts.
    for (DeviceObject* device : {static_cast<DeviceObject*>(&in), static_cast<DeviceObject*>(&out)}) {
        device->setbuffersize(512);
    }
    select(in, "ASIO: qelsource");
    select(out, "ASIO: qelsink");
    // A writable array, because conversate takes a char* and may put a reply into it.
    char up[8] = "_UP";
    out.conversate(up);  // 4 inputs and 2 extra ask for 6 channels; the device has 2
    // Both values are exact binary fractions, so the input can be compared without a tolerance.
    session.source->setOutput(0, 0.375f);
    session.source->setOutput(1, -0.8125f);
    CountingCycle cycle(out);
    manager.setCallbackCycle(&cycle);
    session.sink->take();
    ASSERT_NO_THROW(manager.startStream());
    ASSERT_TRUE(manager.streamRunning());
    EXPECT_TRUE(out.started());
    EXPECT_TRUE(in.started());
    EXPECT_EQ(manager.streamSetup().outputChannels, 2);
    EXPECT_EQ(manager.streamSetup().inputChannels, 2);
    EXPECT_EQ(manager.streamSetup().framesPerBuffer, 512);
    EXPECT_EQ(manager.streamSetup().sampleRate, 44100);
    // However busy the machine: until the sink has heard 8 periods.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Counts the non-zero samples of the second channel. The signal is zero once in 4096 samples,
    // so waiting for 4097 non-zero ones means that more than 8 periods of 512 have arrived.
    auto heard = [&] {
        const auto channels = session.sink->snapshot();
        size_t sound = 0;
        for (float sample : channels[1]) sound += sample != 0.0f;
        return sound;
    };
    // The deadline only ends the wait; if too little was heard by then, the checks below fail.
    while (heard() < 512 * 8 + 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The stream stops before the cycle is withdrawn, because cycle is a local object that the
    // callback uses.
    manager.stopStream();
    manager.setCallbackCycle(nullptr);
    EXPECT_FALSE(manager.streamRunning());
    EXPECT_FALSE(out.started()) << "stopping the stream stops the objects";
    EXPECT_FALSE(in.started());
    const int blocks = cycle.blocks_.load();
    EXPECT_GE(blocks, 8);
    EXPECT_EQ(cycle.frames_.load(), 512);
    EXPECT_EQ(cycle.inputChannels_.load(), 2);
    EXPECT_EQ(cycle.firstInput_.load(), 0.375f);
    // A period of 512 frames at 44100 Hz lasts about 11.6 ms, so a stream still running would add
    // about five blocks in this time.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(cycle.blocks_.load(), blocks) << "no callbacks after the stop";

    // The sink got the counting signal sample for sample. JACK may drop a
    // period under load (an xrun): the count may then jump, or the period be
    // silent, but only at a period boundary, and rarely.
    const auto recorded = session.sink->take();
    ASSERT_EQ(recorded.size(), 2u);
    size_t counted = 0, breaks = 0;
    bool counting = false;
    uint32_t expected = 0;
    for (size_t i = 0; i < recorded[0].size(); ++i) {
        const float left = recorded[0][i];
        // The count's own zero also reads as silence. It falls on a period boundary, once in 8
        // periods, and so adds one break there.
        const bool silent = left == 0.0f && recorded[1][i] == 0.0f;
        // Multiplying by 4096 only shifts the exponent, so a sample of the signal gives back its
        // exact count: 0.25 is 1024. A sample changed on the way fails the comparison below.
        const uint32_t n = uint32_t(left * 4096.0f);
        if (!silent) {
            ASSERT_EQ(float(n) / 4096.0f, left) << i;
            ASSERT_EQ(recorded[1][i], -left) << i;
        }
        // A break is looked for only after a counting sample. The first sample after silence may
        // have any count, and expected starts again from it.
        if (counting && (silent || n != expected)) {
            ASSERT_EQ(i % 512, 0u) << "a break inside a period at " << i;
            ++breaks;
        }
        counting = !silent;
        expected = (n + 1) % 4096;
        counted += !silent;
    }
    EXPECT_GE(counted, size_t(512 * 8));
    // Allows one break in 4 periods plus one: 4096 counted samples are 8 periods and allow 3
    // breaks. That leaves room for the break at each wrap of the count.
    EXPECT_LE(breaks, counted / 512 / 4 + 1) << "the stream went on and off";
}

// If startStream does not throw, text stays empty and the comparison with the prefix fails. The
// text must also be longer than the prefix, so that it gives a reason.
TEST(Stream, ADeviceThatVanishedGivesTheInitialisationText) {
    REQUIRE_RIG();
    AudioDeviceManager& manager = AudioDeviceManager::instance();
    AudioOut out(false);
    out.setbuffersize(512);
    select(out, "ASIO: qelgone");
    // The session is shared by the whole program, so the probe stays closed for tests that run
    // later.
    rig::Session::get().gone.reset();  // listed at start, gone now
    std::string text;
    try {
        manager.startStream();
    } catch (const QelError& error) {
        text = error.text();
    }
    const std::string prefix = "audio:: an error occured while initialising the audio: ";
    EXPECT_EQ(text.substr(0, prefix.size()), prefix) << text;
    EXPECT_GT(text.size(), prefix.size());
    EXPECT_FALSE(manager.streamRunning());
    EXPECT_FALSE(out.started());
}

}  // namespace
