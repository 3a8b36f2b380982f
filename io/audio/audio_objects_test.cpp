// The device objects in this process, against the rig: one-instance rules,
// port lists and names, selection, the Windows NT rule, buffers, variants,
// what reaches the ALSA tee, device pacing, capture, the activity poll and
// the start failure texts.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include "io/audio/audio_device_manager.h"
#include "io/audio/audio_in.h"
#include "io/audio/audio_out.h"
#include "io/audio/audio_out_extra.h"
#include "io/audio/rig_session.h"
#include "objects/core/qel_error.h"
#include "objects/core/text.h"
#include "platform/alsa/alsa_pcm.h"

namespace {

using audio::AudioDeviceManager;
using audio::AudioIn;
using audio::AudioOut;
using audio::AudioOutExtra;
using audio::DeviceMode;
using Clock = std::chrono::steady_clock;

// Catches QelError alone, so another exception type still fails the test through gtest. The fixed
// text for the no-throw case makes a missing error show up as a plain string mismatch.
std::string thrown(const std::function<void()>& call) {
    try {
        call();
    } catch (const QelError& error) {
        return error.text();
    }
    return "(nothing thrown)";
}

// A text command; the reply, or "" when there is none.
std::string say(PatchObject& object, const std::string& request, bool* replied = nullptr) {
    char buffer[text::kBufferSize] = {};
    // conversate answers in the buffer that held the request, so the text is copied to a writable
    // one. After a false return the content is not a reply and must not be read as one.
    std::snprintf(buffer, sizeof buffer, "%s", request.c_str());
    const bool answer = object.conversate(buffer);
    if (replied) *replied = answer;
    return answer ? buffer : "";
}

// Per-channel buffers handed to `process` as its inputs or outputs.
struct Buffers {
    // The pointers are collected once data has its final size, so they stay valid while no channel
    // is resized. Samples start at 0, so an unfilled Buffers is silence.
    Buffers(int channels, int frames) : data(size_t(channels), std::vector<float>(size_t(frames))) {
        for (auto& channel : data) pointers.push_back(channel.data());
    }
    float** get() { return pointers.data(); }
    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
};

// A set, since the order in which ALSA lists these is not checked. Its size, 6, is the base of the
// port arithmetic in the tests below.
const std::set<std::string> kRigPcms = {"QEL rig recorded output", "QEL rig loopback", "QEL rig broken device",
                                        "QEL rig null",            "QEL rig paced output", "QEL rig file input"};
// Order matters here: the index is the device number an ASIO selection stores, so "ASIO: qelsink"
// is device 2.
const std::vector<std::string> kAsioNames = {"ASIO: system", "ASIO: loopback", "ASIO: qelsink", "ASIO: qelsource",
                                             "ASIO: qelgone"};
constexpr double kBlockMs = 512.0 * 1000.0 / 44100.0;

// Port 0 is the default device, so a named one must come out above 0. ASSERT_GT would need a void
// function, so the caller goes on with the bad port after a failure.
int portOf(DeviceObject& device, const std::string& name) {
    const int port = rig::portNamed(device, name);
    EXPECT_GT(port, 0) << name;
    return port;
}

// A constructor fills the manager's slot and the destructor empties it. The inner scope ends the
// first pair, after which a new pair must be accepted.
TEST(OneInstance, SecondInAndOutAreRefusedUntilTheFirstGoes) {
    REQUIRE_RIG();
    AudioDeviceManager& manager = AudioDeviceManager::instance();
    {
        AudioOut out;
        AudioIn in;
        // The constructor throws before the object is complete, so no destructor runs for `second`
        // and nothing unregisters the first output.
        EXPECT_EQ(thrown([] { AudioOut second; }),
                  "you can only have one audioOut - select the existing object and press PAGE_UP to get more inputs.");
        EXPECT_EQ(thrown([] { AudioIn second; }),
                  "you can only have one audioIn - doubleclick on the existing audioIn to select an ASIO driver and "
                  "select this object and press PAGE_UP to get more outputs.");
        EXPECT_EQ(manager.out(), &out);  // the refused ones left the registrations alone
        EXPECT_EQ(manager.in(), &in);
    }
    EXPECT_EQ(manager.out(), nullptr);
    EXPECT_EQ(manager.in(), nullptr);
    AudioOut again;
    AudioIn inAgain;
    EXPECT_EQ(manager.out(), &again);
    EXPECT_EQ(manager.in(), &inAgain);
}

// Unlike AudioOut and AudioIn, extra outputs may coexist. unique_ptr lets the older one go first,
// which plain locals cannot do because they are destroyed in reverse order.
TEST(OneInstance, TheNewestExtraOutputIsTheCurrentOne) {
    AudioDeviceManager& manager = AudioDeviceManager::instance();
    auto first = std::make_unique<AudioOutExtra>();
    auto second = std::make_unique<AudioOutExtra>();
    EXPECT_TRUE(manager.isCurrentExtra(second.get()));
    first.reset();  // an earlier one going does not clear the current one
    EXPECT_TRUE(manager.isCurrentExtra(second.get()));
    // hasExtra must turn false here, because AudioOut::processStream uses it to decide whether to
    // silence the channels beyond its own inputs.
    second.reset();
    EXPECT_FALSE(manager.hasExtra());
}

// With 6 PCMs and 5 stream devices, port 0 is the default, 1 to 6 are the PCMs and 7 to 11 the
// ASIO names, 12 in all.
TEST(Ports, DefaultThenThePcmsThenTheStreamDevicesThenNothing) {
    REQUIRE_RIG();
    AudioOut out;
    AudioIn in;
    const size_t pcms = kRigPcms.size();
    ASSERT_EQ(platform::alsa::listPcms(platform::alsa::Direction::Playback).size(), pcms);
    // Only the primary DirectSound entry exists, so no "DS: " ports appear.
    EXPECT_EQ(out.portCount(), int(pcms + 1 + kAsioNames.size()));
    EXPECT_EQ(in.portCount(), int(pcms + kAsioNames.size() + 1));
    for (DeviceObject* device : {static_cast<DeviceObject*>(&out), static_cast<DeviceObject*>(&in)}) {
        std::vector<std::string> names;
        // Runs one past the last port, giving 13 names for 12 ports. The port at the count still
        // gets a reply, an empty one.
        for (int port = 0; port <= device->portCount(); ++port) {
            bool replied = false;
            names.push_back(say(*device, "getname " + std::to_string(port), &replied));
            EXPECT_TRUE(replied) << port;
        }
        EXPECT_EQ(names.front(), "Default device");
        EXPECT_EQ(std::set<std::string>(names.begin() + 1, names.begin() + 1 + std::ptrdiff_t(pcms)), kRigPcms);
        EXPECT_EQ(std::vector<std::string>(names.end() - 1 - std::ptrdiff_t(kAsioNames.size()), names.end() - 1),
                  kAsioNames);
        EXPECT_EQ(names.back(), "");  // the port at the count has no name
        EXPECT_EQ(say(*device, "getname -1"), "");
    }
    char text[256];
    AudioDeviceManager::instance().portName(1, text);  // the manager's own list is the ASIO list
    EXPECT_STREQ(text, "ASIO: loopback");
    EXPECT_EQ(AudioDeviceManager::instance().portCount(), int(kAsioNames.size()));
}

// The default constructor reads the OS variable, and the Multimedia results below hold only if its
// value does not contain NT.
TEST(Ports, SelectionFollowsThePortNumberAndKeepsTheBuffers) {
    REQUIRE_RIG();
    AudioOut out;
    AudioIn in;
    const int pcms = int(kRigPcms.size());
    // With stream devices present, port 0 means device 0 of the stream with 0 buffers.
    for (const audio::Selection& selection : {out.selection(), in.selection()}) {
        EXPECT_EQ(selection.mode, DeviceMode::Asio);
        EXPECT_EQ(selection.asioDevice, 0);
        EXPECT_EQ(selection.buffers, 0);
    }
    const int paced = portOf(out, "QEL rig paced output");
    say(out, "setbuf 7");
    EXPECT_EQ(say(out, "setport " + std::to_string(paced)), "");
    EXPECT_EQ(out.selection().mode, DeviceMode::Multimedia);
    EXPECT_STREQ(out.selection().pcm, "default");
    // PCM ports start at 1 and waveDevice at 0, hence the difference of one.
    EXPECT_EQ(out.selection().waveDevice, paced - 1);
    EXPECT_EQ(out.selection().buffers, 7);
    // Port 6 + 1 + 2 = 9: selectPort takes off the 6 PCMs and the one DirectSound entry, which
    // leaves device 2.
    say(out, "setport " + std::to_string(pcms + 1 + 2));
    EXPECT_EQ(out.selection().mode, DeviceMode::Asio);
    EXPECT_EQ(out.selection().asioDevice, 2);
    EXPECT_EQ(out.selection().buffers, 7);

    say(in, "setport " + std::to_string(portOf(in, "QEL rig file input")));
    EXPECT_EQ(in.selection().mode, DeviceMode::Multimedia);
    EXPECT_STREQ(in.selection().pcm, "qelfile");
    say(in, "setport " + std::to_string(pcms + 1 + 3));
    EXPECT_EQ(in.selection().mode, DeviceMode::Asio);
    EXPECT_EQ(in.selection().asioDevice, 3);

    // Both objects have 12 ports, so out.portCount() is the first invalid number for the input
    // too.
    for (int bad : {out.portCount(), -1, 1000}) {
        EXPECT_EQ(thrown([&] { say(out, "setport " + std::to_string(bad)); }),
                  "audioOut:: the selected port does not exist on this system.");
        EXPECT_EQ(out.selection().asioDevice, 2) << "a refused port changes nothing";
        EXPECT_EQ(thrown([&] { say(in, "setport " + std::to_string(bad)); }),
                  "audioIn:: the selected port does not exist on this system.");
    }
    EXPECT_EQ(thrown([] { AudioDeviceManager::instance().selectPort(int(kAsioNames.size())); }),
              "ASIO: this port does not exist.");
}

TEST(Buffers, SetbufFollowsTheModeOfTheSelection) {
    REQUIRE_RIG();
    // For a PCM the result stays within 2 to 40, 0 takes the mode's default, and a negative
    // request adds its size to that default: -3 gives 20 + 3 = 23, or 9 + 3 = 12 on NT. ASIO has
    // default 0 and is not cut at 40, so 100 stays 100 and -2 gives 2.
    struct Case {
        bool windowsNt;
        const char* port;  // a port name, or "" for the first ASIO port
        int requested;
        int expected;
    } cases[] = {
        {false, "QEL rig paced output", 0, 20},  {false, "QEL rig paced output", -3, 23},
        {false, "QEL rig paced output", 100, 40}, {false, "QEL rig paced output", 1, 2},
        {true, "QEL rig paced output", -3, 12},   {true, "QEL rig paced output", 0, 9},
        {true, "QEL rig paced output", 100, 40},  {true, "QEL rig paced output", 1, 2},
        {false, "ASIO: system", 100, 100},        {false, "ASIO: system", -2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.port << " NT " << c.windowsNt << " setbuf " << c.requested);
        // Lives for one case, so its destructor frees the single output slot before the next case
        // constructs another.
        AudioOut out(c.windowsNt);
        try {
            out.selectPort(portOf(out, c.port));
        } catch (const QelError&) {  // the NT warning; the selection stays in force
        }
        // On NT the PCM port has already turned into DirectSound here, so the default behind
        // setbuf is 9 and not 20.
        say(out, "setbuf " + std::to_string(c.requested));
        EXPECT_EQ(out.selection().buffers, c.expected);
    }
    AudioIn in;
    say(in, "setport " + std::to_string(portOf(in, "QEL rig file input")));
    // The input's default is 10, so -5 gives 10 + 5 = 15.
    for (auto [requested, expected] : {std::pair{0, 10}, {-5, 15}, {99, 40}}) {
        say(in, "setbuf " + std::to_string(requested));
        EXPECT_EQ(in.selection().buffers, expected);
    }
}

TEST(WindowsNt, AMultimediaPortBecomesThePrimaryDirectSoundDeviceWithAWarning) {
    REQUIRE_RIG();
    AudioOut out(true);
    const int file = portOf(out, "QEL rig recorded output");
    // selectPort stores the replacement before it throws, so the exception is a warning and the
    // checks after it read the new selection.
    EXPECT_EQ(thrown([&] { say(out, "setport " + std::to_string(file)); }),
              "audioOut:: warning: you have selected a multimedia output port, which is disabled in Windows NT based "
              "systems in QEL - select a DirectSound (DS:) or ASIO (ASIO) driver instead.");
    EXPECT_EQ(out.selection().mode, DeviceMode::DirectSound);
    EXPECT_STREQ(out.selection().pcm, "default");
    EXPECT_EQ(out.selection().buffers, 9);
    // An ASIO port is not affected.
    say(out, "setport " + std::to_string(portOf(out, "ASIO: loopback")));
    EXPECT_EQ(out.selection().mode, DeviceMode::Asio);
}

// No REQUIRE_RIG: changing the number of channels opens no device, and an output can be
// constructed on a machine that has no port but the default.
TEST(Variants, UpAndDownMoveTwoChannelsBetweenTwoAndEight) {
    AudioOut out;
    AudioIn in;
    AudioOutExtra extra;
    struct Channels {
        PatchObject& object;
        int32_t& count;
    } all[] = {{out, out.ains}, {in, in.aouts}, {extra, extra.ains}};
    for (Channels& c : all) {
        EXPECT_EQ(c.count, 2);
        // The repeated 8, like the repeated 2 below, checks that a command at the limit leaves the
        // count where it is.
        for (int expected : {4, 6, 8, 8}) {
            say(c.object, "_UP");
            EXPECT_EQ(c.count, expected);
        }
        for (int expected : {6, 4, 2, 2}) {
            say(c.object, "_DWN");
            EXPECT_EQ(c.count, expected);
        }
    }
}

// The tee file holds exactly what was played: every full 512-frame buffer,
// converted, in order, with nothing before it, gathered from blocks of any size.
TEST(TeeOutput, EverySampleReachesTheFileConvertedAndInOrder) {
    REQUIRE_RIG();
    const std::string& tee = rig::Session::get().teeWav;
    // 300 does not divide 512, so buffers fill in the middle of a block; 512 fills one per block;
    // 64 needs eight blocks for one.
    for (int blockSize : {300, 512, 64}) {
        SCOPED_TRACE(blockSize);
        std::vector<float> left, right;
        {
            AudioOut out;
            out.setbuffersize(blockSize);
            say(out, "setport " + std::to_string(portOf(out, "QEL rig recorded output")));
            say(out, "setbuf 4");
            ASSERT_NO_THROW(out.start());
            // Seeded with the block size, so a failing run can be repeated with the same samples.
            // The range passes 1.0 on both sides to include clipping.
            std::mt19937 random{uint32_t(blockSize)};
            std::uniform_real_distribution<float> wide(-1.2f, 1.2f);
            // These go into the first 8 frames, as listed on the left and negated on the right, so
            // full scale, beyond it and just under it are met without relying on the random
            // values.
            const float edges[] = {1.0f, -1.0f, 1.5f, -2.0f, 0.5f, -0.5f, 0.0f, 0.99999994f};
            Buffers signal(2, blockSize);
            // Enough for at least nine full buffers: at 300 frames it is 4608 / 300 + 1 = 16
            // blocks, so 4800 frames, of which 192 stay unplayed.
            const int blocks = 9 * 512 / blockSize + 1;
            for (int block = 0; block < blocks; ++block) {
                for (int frame = 0; frame < blockSize; ++frame) {
                    const size_t n = left.size();
                    signal.data[0][size_t(frame)] = n < 8 ? edges[n] : wide(random);
                    signal.data[1][size_t(frame)] = n < 8 ? -edges[n] : wide(random);
                    left.push_back(signal.data[0][size_t(frame)]);
                    right.push_back(signal.data[1][size_t(frame)]);
                }
                out.process(signal.get(), nullptr);
                // A write error closes the PCM and the next block would reopen it, so the state is
                // checked after each block and not just at the end.
                ASSERT_TRUE(out.started());
            }
        }  // closing the PCM writes the file's lengths
        rig::Wav wav;
        std::string error;
        ASSERT_TRUE(rig::readWav(tee, wav, error)) << error;
        EXPECT_EQ(wav.channels, 2);
        EXPECT_EQ(wav.rate, 44100);
        const size_t handedOver = left.size() / 512 * 512;  // a partly filled buffer is not played
        ASSERT_EQ(wav.frames(), handedOver);
        // Counts all mismatches while the first four are printed, so a shifted file does not flood
        // the log.
        size_t mismatches = 0;
        for (size_t f = 0; f < handedOver; ++f) {
            if (wav.samples[2 * f] != audio::toSample16(left[f]) || wav.samples[2 * f + 1] != audio::toSample16(right[f]))
                if (++mismatches < 5) ADD_FAILURE() << "frame " << f << ": " << wav.samples[2 * f] << ","
                                                    << wav.samples[2 * f + 1] << " for " << left[f] << "," << right[f];
        }
        EXPECT_EQ(mismatches, 0u);
        // Fixed numbers that do not depend on toSample16: 1.0 gives 32767 and -1.0 gives -32767,
        // not -32768. Index 7 is the right sample of frame 3, where the input 2.0 is clipped.
        EXPECT_EQ(wav.samples[0], 32767);
        EXPECT_EQ(wav.samples[2], -32767);
        EXPECT_EQ(wav.samples[7], 32767);  // -(-2.0)
    }
}

// Blocks into a paced PCM take real time: after the device buffers are full,
// one period per block. Only a lower bound depends on nothing but the device.
TEST(Pacing, APacedPcmMakesTheBlocksTakeTheirDuration) {
    REQUIRE_RIG();
    AudioOut out;
    out.setbuffersize(512);
    say(out, "setport " + std::to_string(portOf(out, "QEL rig paced output")));
    // The smallest count, so that few blocks are absorbed before the device sets the pace.
    const int buffers = 2;
    say(out, "setbuf " + std::to_string(buffers));
    Buffers signal(2, 512);
    const int blocks = 50;
    const Clock::time_point began = Clock::now();
    for (int block = 0; block < blocks; ++block) out.process(signal.get(), nullptr);
    const double elapsedMs = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
    ASSERT_TRUE(out.started());
    // 46 blocks of about 11.61 ms, so roughly 534 ms. The two device buffers and two more blocks
    // may pass without waiting.
    EXPECT_GE(elapsedMs, (blocks - buffers - 2) * kBlockMs);
    // Far below one hand-over time-out per block: the device really took them.
    EXPECT_LT(elapsedMs, blocks * audio::AudioOut::kMultimediaWaitMs / 2.0);
    EXPECT_TRUE(out.conversate(nullptr)) << "a device fed just now is active";
}

TEST(ActivityPoll, AnOutputIdleForHalfASecondIsClosedAnInputAnswersStarted) {
    REQUIRE_RIG();
    AudioOut out;
    out.setbuffersize(512);
    say(out, "setport " + std::to_string(portOf(out, "QEL rig null")));
    // everWritten_ is still false, so the poll does not look at the write time and has no device
    // to close.
    EXPECT_FALSE(out.conversate(nullptr)) << "never written";
    Buffers signal(2, 512);
    out.process(signal.get(), nullptr);  // starts itself on its first block
    EXPECT_TRUE(out.started());
    EXPECT_TRUE(out.conversate(nullptr));
    // Just beyond the 501 ms limit in audio_out.cpp; a longer limit there needs a longer sleep
    // here.
    std::this_thread::sleep_for(std::chrono::milliseconds(520));
    EXPECT_FALSE(out.conversate(nullptr));
    EXPECT_FALSE(out.started());
    out.process(signal.get(), nullptr);
    EXPECT_TRUE(out.started()) << "the next block opens the device again";

    AudioIn in;
    say(in, "setport " + std::to_string(portOf(in, "QEL rig file input")));
    // The input's answer follows start and stop, not the time of the last block.
    EXPECT_FALSE(in.conversate(nullptr));
    in.start();
    EXPECT_TRUE(in.conversate(nullptr));
    in.stop();
    EXPECT_FALSE(in.conversate(nullptr));
}

TEST(Capture, RecordedSamplesArriveScaledAndFurtherOutputsAreSilent) {
    REQUIRE_RIG();
    const std::vector<int16_t>& recorded = rig::Session::get().captureSamples;
    for (int blockSize : {512, 300}) {
        SCOPED_TRACE(blockSize);
        AudioIn in;
        in.setbuffersize(blockSize);
        say(in, "_UP");
        say(in, "setport " + std::to_string(portOf(in, "QEL rig file input")));
        Buffers outs(4, blockSize);
        // A marker that process must overwrite, so a channel it skipped cannot pass for silence.
        for (auto& channel : outs.data) std::fill(channel.begin(), channel.end(), 9.0f);
        // Unlike AudioOut, an AudioIn that gets a block does not start itself.
        in.process(nullptr, outs.get());
        EXPECT_EQ(outs.data[0][0], 0.0f) << "not started: silence";
        ASSERT_NO_THROW(in.start());
        // Runs on across blocks, so a lost or repeated frame shows up at the block border. It
        // begins at 0 for each block size because a newly opened input must deliver the recording
        // from its start. captureSamples has to hold at least 8 * 512 = 4096 frames.
        size_t frame = 0;
        for (int block = 0; block < 8; ++block) {
            for (auto& channel : outs.data) std::fill(channel.begin(), channel.end(), 9.0f);
            in.process(nullptr, outs.get());
            for (int i = 0; i < blockSize; ++i, ++frame) {
                ASSERT_EQ(outs.data[0][size_t(i)], float(recorded[2 * frame]) * audio::kInputScale) << frame;
                ASSERT_EQ(outs.data[1][size_t(i)], float(recorded[2 * frame + 1]) * audio::kInputScale) << frame;
                ASSERT_EQ(outs.data[2][size_t(i)], 0.0f);
                ASSERT_EQ(outs.data[3][size_t(i)], 0.0f);
            }
        }
    }
}

// Blocks keep coming for a device that cannot open: the open is tried again
// at most once a second, not once a block.
TEST(StartFailures, AMissingDeviceIsTriedAgainAtMostOnceASecond) {
    REQUIRE_RIG();
    AudioOut out;
    out.setbuffersize(64);
    say(out, "setport " + std::to_string(portOf(out, "QEL rig broken device")));
    Buffers signal(2, 64);
    const Clock::time_point began = Clock::now();
    int blocks = 0;
    // 2100 ms reaches just past the third attempt, due at about 2000 ms.
    while (Clock::now() - began < std::chrono::milliseconds(2100)) {
        out.process(signal.get(), nullptr);
        ++blocks;
        std::this_thread::yield();
    }
    EXPECT_FALSE(out.started());
    EXPECT_GT(blocks, 100);
    // At 0 s, after 1 s and after 2 s; a stalled machine may skip the last.
    EXPECT_GE(out.openAttempts(), 2u);
    EXPECT_LE(out.openAttempts(), 3u);
}

TEST(StartFailures, TextsOfEveryKindOfDevice) {
    REQUIRE_RIG();
    platform::alsa::Pcm probe;
    // Opened directly to get the platform's own error text, which the audio objects must then pass
    // on.
    const int error = probe.open("qelbroken", platform::alsa::Direction::Playback, 2, 44100, 4);
    ASSERT_LT(error, 0);
    const std::string reason = platform::alsa::errorText(error);
    {
        AudioOut out;
        say(out, "setport " + std::to_string(portOf(out, "QEL rig broken device")));
        EXPECT_EQ(reason, "No such file or directory");
        EXPECT_EQ(thrown([&] { out.start(); }), "audioOut:: " + reason);
        EXPECT_FALSE(out.started());
        // Two frames are enough, because process returns before it reads a sample when the open
        // fails. A failed start() does not set openFailed_, so this block makes its own attempt at
        // once.
        Buffers signal(2, 2);
        out.process(signal.get(), nullptr);  // the block is dropped, nothing thrown
        EXPECT_FALSE(out.started());
        EXPECT_FALSE(out.conversate(nullptr));
    }
    {
        AudioIn in;
        say(in, "setport " + std::to_string(portOf(in, "QEL rig broken device")));
        EXPECT_EQ(thrown([&] { in.start(); }), reason);  // no prefix for the input
    }
    {
        // DirectSound plays only at 44100 Hz: a block drops silently, a start says why.
        AudioOut out(true);
        // The warning is thrown, yet the selection is in force: DirectSound on the PCM "default",
        // not on the null device named here.
        EXPECT_NE(thrown([&] { say(out, "setport " + std::to_string(portOf(out, "QEL rig null"))); }),
                  "(nothing thrown)");
        ASSERT_EQ(out.selection().mode, DeviceMode::DirectSound);
        out.setsamplerate(48000);
        Buffers signal(2, 2);
        out.process(signal.get(), nullptr);
        EXPECT_FALSE(out.started());
        EXPECT_EQ(thrown([&] { out.start(); }),
                  "audioOut:: warning: you have selected a DirectSound device; currently only 44100 kHz is supported "
                  "for DirectSound.");
        out.setsamplerate(44100);
        EXPECT_NO_THROW(out.start());
        EXPECT_TRUE(out.started());
        EXPECT_EQ(out.activeMode(), DeviceMode::DirectSound);
    }
    {
        // After the ASIO default of 0 buffers a PCM still opens, with its mode's default.
        AudioOut out;
        // setport keeps this 0, which is below the minimum for a PCM, so openPcm has to replace it
        // with the default of the mode.
        ASSERT_EQ(out.selection().buffers, 0);
        say(out, "setport " + std::to_string(portOf(out, "QEL rig null")));
        EXPECT_NO_THROW(out.start());
        EXPECT_TRUE(out.started());
    }
}

}  // namespace
