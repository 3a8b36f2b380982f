// The device objects through the real engine binary, against a private JACK
// server and the rig's ALSA configuration: failures without any device,
// what reaches the recorded PCM and the JACK loopback sample for sample,
// device pacing, the Windows NT rule, port lists and the one-instance rules.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "tests/rig/jack_probe.h"
#include "tests/rig/rig.h"
#include "tests/support/engine_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using Frame = std::pair<int, int>;

void pause(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

// An engine process with the rig's environment and the requests tests need.
class Engine {
public:
    Engine(const std::string& server, const std::string& alsaConfig, std::vector<std::string> more = {})
        : process_(Transport::Pipe, withRig(server, alsaConfig, std::move(more))) {}

    std::string ask(const std::string& request) { return process_.request(request); }
    // Takes the id from the reply, so "ok:3" gives 3. A refusal is recorded as a test failure and
    // gives -1; EXPECT is used because the ASSERT macros cannot return from a function with a
    // result.
    int make(const std::string& type) {
        const std::string reply = ask("_newobj=" + type);
        EXPECT_EQ(reply.rfind("ok:", 0), 0u) << type << ": " << reply;
        return reply.rfind("ok:", 0) == 0 ? std::stoi(reply.substr(3)) : -1;
    }
    // In the port numbers the tens give the kind and the units the index: 10 and 11 are the first
    // two audio inputs, 30 and 33 the first and fourth audio outputs, 20 a control input and 40 a
    // control output.
    void wire(int from, int fromPort, int to, int toPort) {
        EXPECT_EQ(ask("_newwire=" + std::to_string(from) + "," + std::to_string(fromPort) + "," + std::to_string(to) +
                      "," + std::to_string(toPort)),
                  "ok");
    }
    // An upsamp turns the control value into a steady signal on port 30. The id is returned so
    // that a test can send another "_kon" later and change the value while the engine runs.
    int constant(float value) {
        const int id = make("upsamp");
        EXPECT_EQ(ask("_kon=" + std::to_string(id) + "," + bits(value) + ",0"), "ok");
        return id;
    }
    // The reply is empty when the object has nothing to say; a text it raises comes back with a
    // leading underscore, as the "setport 999" checks show.
    std::string message(int id, const std::string& text) { return ask(std::to_string(id) + ",-----" + text); }
    // Asks for ascending ports until a name comes back empty. That empty name stays in the result
    // as its last entry, so front() is valid even without ports. The limit of 100 ends the loop if
    // no empty name ever comes.
    std::vector<std::string> portNames(int id) {
        std::vector<std::string> names;
        for (int port = 0; port < 100; ++port) {
            names.push_back(message(id, "getname " + std::to_string(port)));
            if (names.back().empty()) break;
        }
        return names;
    }
    // Looks the number up by name because it depends on which other devices are listed. Without a
    // match the failure is recorded and -1 returned, which select then sends on as "setport -1".
    int portNamed(int id, const std::string& name) {
        const std::vector<std::string> names = portNames(id);
        for (size_t port = 0; port < names.size(); ++port)
            if (names[port] == name) return int(port);
        ADD_FAILURE() << "no port named " << name;
        return -1;
    }
    std::string select(int id, const std::string& name) { return message(id, "setport " + std::to_string(portNamed(id, name))); }
    // audioControl into a watched number field: the id of the control input.
    int meter(int& field) {
        // The field's id goes out through the parameter and the converter's id is the result, so a
        // call can stand directly as the target of a wire and still leave the field's id for
        // reported().
        const int toControl = make("audioControl");
        field = make("numberField");
        EXPECT_EQ(message(field, "A"), "0.000000");
        wire(toControl, 40, field, 20);
        return toControl;
    }
    // The next value the watched field reports, as its "_getkouts" entry ("" after 10 s).
    std::string reported(int field) {
        // This first reply is thrown away, so that values queued before the call are not mistaken
        // for the next one.
        ask("_getkouts");
        const std::string key = std::to_string(field) + ",";
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline) {
            pause(50);
            const std::string line = ask("_getkouts");
            // Searching from the end picks the newest entry: for field 7 the line "7,X,7,Y," gives
            // Y. Without a closing comma the length becomes huge and substr takes the rest of the
            // line.
            const size_t at = line.rfind(key);
            if (at == std::string::npos) continue;
            const size_t end = line.find(',', at + key.size());
            return line.substr(at + key.size(), end - at - key.size());
        }
        return "";
    }

private:
    // Static because it runs in the initialiser list, while process_ is still to be built.
    static std::vector<std::string> withRig(const std::string& server, const std::string& config,
                                            std::vector<std::string> more) {
        std::vector<std::string> environment = rig::environment(server, config);
        environment.insert(environment.end(), more.begin(), more.end());
        return environment;
    }
    EngineProcess process_;
};

// These must match the names in the ALSA configuration that the rig writes; select finds a port by
// its exact text.
const std::vector<std::string> kRigPcms = {"QEL rig recorded output", "QEL rig loopback", "QEL rig broken device",
                                           "QEL rig null", "QEL rig paced output"};

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Waits (at most 20 s, however busy the machine) until `done` holds.
bool waitFor(const std::function<bool()>& done) {
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        pause(20);
    }
    return true;
}

// Waits until `frames` more frames have been appended to a WAV file being recorded.
void waitForRecorded(const std::string& path, size_t frames) {
    // A file that does not exist yet counts as size 0, so a test may start waiting before the
    // recorder has created it.
    auto size = [&] {
        std::error_code error;
        const auto bytes = std::filesystem::file_size(path, error);
        return error ? size_t(0) : size_t(bytes);
    };
    // A frame is two 16-bit samples, 4 bytes, and at least the 44 bytes of a plain WAV header are
    // taken as already there. From an empty file 6144 frames mean 44 + 24576 = 24620 bytes. A
    // second call counts from the size reached by then.
    const size_t target = std::max<size_t>(size(), 44) + frames * 4;
    EXPECT_TRUE(waitFor([&] { return size() >= target; })) << path << " stopped growing";
}

// Waits until the probe has heard `count` frames equal to `values` on its inputs.
void waitForHeard(const rig::JackProbe& probe, const std::vector<float>& values, size_t count) {
    // Counts over the whole recording at each poll, so the matching frames need not be adjacent. A
    // frame matches when all the given channels hold exactly their value at the same index; values
    // must not be longer than the probe's list of inputs.
    EXPECT_TRUE(waitFor([&] {
        const auto channels = probe.snapshot();
        size_t matching = 0;
        for (size_t i = 0; i < channels[0].size(); ++i) {
            bool all = true;
            for (size_t k = 0; k < values.size(); ++k) all = all && channels[k][i] == values[k];
            matching += all;
        }
        return matching >= count;
    })) << "the probe did not hear the values";
}

// The frames of a 16-bit WAV recording.
std::vector<Frame> recordedFrames(const std::string& path) {
    rig::Wav wav;
    std::string error;
    EXPECT_TRUE(rig::readWav(path, wav, error)) << error;
    EXPECT_EQ(wav.channels, 2);
    std::vector<Frame> frames;
    // The samples are interleaved left, right; the bound i + 1 leaves out a last sample without
    // its partner.
    for (size_t i = 0; i + 1 < wav.samples.size(); i += 2) frames.emplace_back(wav.samples[i], wav.samples[i + 1]);
    return frames;
}

// `frames` is a run of `first` and then a run of `second`, each at least
// `atLeast` long; `lead` frames may precede and one may lie between
// (upsamp starts at 0 and glides into a new value over a sample).
template <class T>
void expectRuns(const std::vector<T>& frames, T first, T second, size_t atLeast, size_t lead) {
    // Walks once through the frames with one index. For 0, A, A, g, B, B it stands at 1 after the
    // lead, at 3 after the first run, skips g and ends at 6, the size.
    size_t at = 0;
    while (at < frames.size() && frames[at] != first) ++at;
    // If the first value never comes, the index is already at the end and this check fails for any
    // recording longer than the lead.
    EXPECT_LE(at, lead) << "frames before the first value";
    const size_t firstBegins = at;
    while (at < frames.size() && frames[at] == first) ++at;
    EXPECT_GE(at - firstBegins, atLeast);
    if (at < frames.size() && frames[at] != second) ++at;
    const size_t secondBegins = at;
    while (at < frames.size() && frames[at] == second) ++at;
    EXPECT_GE(at - secondBegins, atLeast);
    // A third value, or a return to the first one, stops the second run early and leaves the index
    // short of the end.
    EXPECT_EQ(at, frames.size()) << "a frame of neither value at " << at;
}

// What JACK delivered when a patch switched from `first` to `second`: JACK
// may repeat or drop a period under load (an xrun), so the order is checked
// only at the ends. Every frame is silence, `first` or `second`, apart from
// at most `others` (an object gliding into its value, perhaps repeated); each value came at
// least `atLeast` times; the sound begins with `first` and ends with `second`.
void expectSwitch(std::vector<std::pair<float, float>> frames, std::pair<float, float> first,
                  std::pair<float, float> second, size_t atLeast, size_t others) {
    // Silence is cut off at both ends before counting, so that the time before "_open" and after
    // "_close" does not weigh in the silence limit below.
    const std::pair<float, float> silence{0.0f, 0.0f};
    // Before the start and after the stop there is only silence.
    frames.erase(frames.begin(), std::find_if(frames.begin(), frames.end(), [&](const auto& f) { return f != silence; }));
    while (!frames.empty() && frames.back() == silence) frames.pop_back();
    size_t firsts = 0, seconds = 0, silent = 0, unexpected = 0;
    // The unexpected frames are tolerated up to the limit and then reported one by one: with
    // others = 4 the fifth is the first to fail.
    for (const auto& frame : frames) {
        if (frame == first) ++firsts;
        else if (frame == second) ++seconds;
        else if (frame == silence) ++silent;
        else if (++unexpected <= others) continue;
        else ADD_FAILURE() << "an unexpected frame " << frame.first << "," << frame.second;
    }
    EXPECT_GE(firsts, atLeast);
    EXPECT_GE(seconds, atLeast);
    // Dropouts are bounded relative to the sound: 12000 frames of the two values allow 3000 silent
    // ones between them.
    EXPECT_LE(silent, (firsts + seconds) / 4) << "mostly silence";
    std::vector<std::pair<float, float>> sound;
    for (const auto& frame : frames)
        if (frame == first || frame == second) sound.push_back(frame);
    // Fatal, because front() and back() below need at least one frame.
    ASSERT_FALSE(sound.empty());
    EXPECT_EQ(sound.front(), first);
    EXPECT_EQ(sound.back(), second);
}

// The tests of this suite share one JACK server, while each test gets its own folder, recording
// and configuration, so that one test's frames never count in another's.
class WithServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new rig::JackServer(2); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        // The server is started once for the suite, but its state is checked here, so that a
        // failed start stops each test before its body with the server's own error.
        ASSERT_TRUE(server_->ok()) << server_->error();
        teeWav_ = dir_.file("tee.wav");
        config_ = rig::writeAlsaConfig(dir_, teeWav_);
        ASSERT_FALSE(config_.empty());
    }

    static rig::JackServer* server_;
    rig::TempDir dir_;
    std::string teeWav_;
    std::string config_;
};
rig::JackServer* WithServer::server_ = nullptr;

// Covers the case where neither interface offers a usable device: the default PCM is broken and
// the server name, made unique by the process id, belongs to no running server. The absence of
// "ASIO: " names shows that the missing server yields an empty list, not an error.
TEST(NoDevices, WithoutACardOrAServerTheFailuresAreReportedAndThePatchStillRuns) {
    rig::TempDir dir;
    const std::string config = rig::writeAlsaConfig(dir, dir.file("tee.wav"), "", rig::DefaultPcm::Broken);
    Engine engine("qel-no-server-" + std::to_string(getpid()), config);
    const int in = engine.make("audioIn");
    const int out = engine.make("audioOut");
    const std::vector<std::string> names = engine.portNames(out);
    EXPECT_EQ(names.front(), "Default device");
    for (const std::string& name : names) EXPECT_EQ(name.rfind("ASIO: ", 0), std::string::npos) << name;
    const int source = engine.constant(0.5f);
    engine.wire(source, 30, out, 10);
    int field = -1;
    // meter() sets field while the arguments are evaluated, so the id is ready for reported()
    // below.
    engine.wire(source, 30, engine.meter(field), 10);
    // "_open" answers ok even though both devices fail. The failures are fetched one per
    // "_geterror", each with the object's id after the last comma, until an empty reply says there
    // are no more.
    ASSERT_EQ(engine.ask("_open"), "ok");
    EXPECT_EQ(engine.ask("_geterror"), "No such file or directory," + std::to_string(in));
    EXPECT_EQ(engine.ask("_geterror"), "audioOut:: No such file or directory," + std::to_string(out));
    EXPECT_EQ(engine.ask("_geterror"), "");
    EXPECT_EQ(engine.reported(field), bits(0.5f)) << "software pacing runs the patch";
    EXPECT_EQ(engine.ask("_close"), "ok");
}

// Uses a server of its own because stopping the shared one would break the other tests of the
// suite.
TEST_F(WithServer, AStreamWhoseServerHasGoneIsReportedAndTheAudioThreadTakesOver) {
    rig::JackServer server(2);  // this one stops before the stream opens
    ASSERT_TRUE(server.ok()) << server.error();
    Engine engine(server.name(), config_);
    const int out = engine.make("audioOut");
    EXPECT_EQ(engine.select(out, "ASIO: system"), "");
    const int source = engine.constant(0.25f);
    engine.wire(source, 30, out, 10);
    int field = -1;
    engine.wire(source, 30, engine.meter(field), 10);
    // Stopped after the port was selected: the device list was read while the server lived, so the
    // name is found and the failure comes from opening the stream.
    server.stop();
    ASSERT_EQ(engine.ask("_open"), "ok");
    const std::string error = engine.ask("_geterror");
    const std::string prefix = "audio:: an error occured while initialising the audio: ";
    // Only the beginning is compared, as the rest of the message is the library's own error text.
    EXPECT_EQ(error.substr(0, prefix.size()), prefix) << error;
    EXPECT_EQ(error.substr(error.rfind(',')), "," + std::to_string(out));
    EXPECT_EQ(engine.reported(field), bits(0.25f)) << "software pacing runs the patch";
    EXPECT_EQ(engine.ask("_close"), "ok");
}

TEST_F(WithServer, WhatThePatchPlaysReachesTheRecordedPcmSampleForSample) {
    Engine engine(server_->name(), config_);
    const int out = engine.make("audioOut");
    EXPECT_EQ(engine.select(out, "QEL rig recorded output"), "");
    const int left = engine.constant(0.5f);
    const int right = engine.constant(-0.25f);
    engine.wire(left, 30, out, 10);
    engine.wire(right, 30, out, 11);
    ASSERT_EQ(engine.ask("_open"), "ok");
    waitForRecorded(teeWav_, 512 * 12);
    // Both new values lie outside -1 to 1, to show that this output clips them.
    engine.ask("_kon=" + std::to_string(left) + "," + bits(1.5f) + ",0");
    engine.ask("_kon=" + std::to_string(right) + "," + bits(-2.0f) + ",0");
    waitForRecorded(teeWav_, 512 * 12);
    ASSERT_EQ(engine.ask("_close"), "ok");
    EXPECT_EQ(engine.ask("_geterror"), "");
    const std::vector<Frame> frames = recordedFrames(teeWav_);
    EXPECT_EQ(frames.size() % 512, 0u) << "whole device buffers only";
    // Samples are scaled by 32767 and cut towards zero: 0.5 gives 16383.5 and so 16383, -0.25
    // gives -8191.75 and so -8191. The clipped values end at 32767 and -32767, the same distance
    // from zero.
    expectRuns(frames, Frame{16383, -8191}, Frame{32767, -32767}, 512 * 10, 2);
}

TEST_F(WithServer, WithoutSoftwarePacingTheDeviceSetsThePace) {
    Engine engine(server_->name(), config_, {"QEL_TIMESCALE=0"});
    const int out = engine.make("audioOut");
    EXPECT_EQ(engine.select(out, "QEL rig recorded output"), "");
    const int buffers = 2;
    EXPECT_EQ(engine.message(out, "setbuf " + std::to_string(buffers)), "");
    engine.wire(engine.constant(0.125f), 30, out, 10);
    // Taken before "_open" and read after "_close", so the measured time covers the whole life of
    // the device and the upper limit cannot come out too small.
    const Clock::time_point began = Clock::now();
    ASSERT_EQ(engine.ask("_open"), "ok");
    pause(1500);
    ASSERT_EQ(engine.ask("_close"), "ok");
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    const size_t frames = recordedFrames(teeWav_).size();
    // A device can never take more than real time and its buffers (and the
    // JACK period behind them); an unpaced engine would write far more.
    EXPECT_LE(double(frames), seconds * 44100.0 + (buffers + 2) * 512.0);
    // With 1.6 s measured, the limit above is 70560 + 2048 = 72608 frames. This lower one, 4096
    // frames or about a tenth of a second, proves that the device took sound at all.
    EXPECT_GE(frames, size_t(512 * 8));
}

TEST_F(WithServer, AnAsioOutputReachesTheJackLoopbackExactly) {
    rig::JackProbe probe(server_->name(), "qelprobe", 2, 0);
    ASSERT_TRUE(probe.ok()) << probe.error();
    // Connected before the engine opens its stream, so that the first frames played are heard too.
    ASSERT_TRUE(probe.connect("loopback:capture_1", probe.portName("in", 1)));
    ASSERT_TRUE(probe.connect("loopback:capture_2", probe.portName("in", 2)));
    Engine engine(server_->name(), config_);
    const int out = engine.make("audioOut");
    EXPECT_EQ(engine.select(out, "ASIO: loopback"), "");
    const int left = engine.constant(0.3f);
    const int right = engine.constant(-0.7f);
    engine.wire(left, 30, out, 10);
    engine.wire(right, 30, out, 11);
    probe.take();
    ASSERT_EQ(engine.ask("_open"), "ok");
    waitForHeard(probe, {0.3f, -0.7f}, 512 * 12);
    // Only the left value changes, so no frame can pair one new value with one old one except
    // while the left one glides.
    engine.ask("_kon=" + std::to_string(left) + "," + bits(-1.5f) + ",0");  // no clipping on the stream
    waitForHeard(probe, {-1.5f, -0.7f}, 512 * 12);
    ASSERT_EQ(engine.ask("_close"), "ok");
    EXPECT_EQ(engine.ask("_geterror"), "");
    pause(50);
    const auto channels = probe.take();
    std::vector<std::pair<float, float>> frames;
    for (size_t i = 0; i < channels[0].size(); ++i) frames.emplace_back(channels[0][i], channels[1][i]);
    // The comparison is exact, float against float, because nothing on this path converts to 16
    // bits; the 4 tolerated frames are for the glide.
    expectSwitch(frames, {0.3f, -0.7f}, {-1.5f, -0.7f}, 512 * 10, 4);
}

// Needs a server with four channels and so does not use the fixture. audioOut fills channels 1 and
// 2 and audioOutExtra 3 and 4 of a single stream, and audioIn reads them back through the
// loopback.
TEST(FourChannels, ExtraOutputsAndTheInputRideTheSameStream) {
    rig::JackServer server(4);
    ASSERT_TRUE(server.ok()) << server.error();
    rig::TempDir dir;
    const std::string config = rig::writeAlsaConfig(dir, dir.file("tee.wav"));
    rig::JackProbe probe(server.name(), "qelprobe", 4, 0);
    ASSERT_TRUE(probe.ok()) << probe.error();
    for (int k = 1; k <= 4; ++k)
        ASSERT_TRUE(probe.connect("loopback:capture_" + std::to_string(k), probe.portName("in", k)));
    Engine engine(server.name(), config);
    const int out = engine.make("audioOut");
    const int extra = engine.make("audioOutExtra");
    const int in = engine.make("audioIn");
    EXPECT_EQ(engine.select(out, "ASIO: loopback"), "");
    EXPECT_EQ(engine.select(in, "ASIO: loopback"), "");
    // Gives audioIn more outputs, so that port 33, wired below, exists.
    EXPECT_EQ(engine.message(in, "_UP"), "");
    // Four different values, none of them 0, so that swapped channels show up and a played frame
    // cannot pass for silence.
    const float values[] = {0.125f, -0.25f, 0.375f, -0.5f};
    engine.wire(engine.constant(values[0]), 30, out, 10);
    engine.wire(engine.constant(values[1]), 30, out, 11);
    engine.wire(engine.constant(values[2]), 30, extra, 10);
    engine.wire(engine.constant(values[3]), 30, extra, 11);
    int field = -1;
    engine.wire(in, 33, engine.meter(field), 10);  // the input's 4th channel: what the extra output played
    probe.take();
    ASSERT_EQ(engine.ask("_open"), "ok");
    waitForHeard(probe, {values[0], values[1], values[2], values[3]}, 512 * 12);
    EXPECT_EQ(engine.reported(field), bits(values[3]));
    ASSERT_EQ(engine.ask("_close"), "ok");
    EXPECT_EQ(engine.ask("_geterror"), "");
    const auto channels = probe.take();
    size_t exact = 0, silent = 0;
    for (size_t i = 0; i < channels[0].size(); ++i) {
        bool all = true, none = true;
        for (int k = 0; k < 4; ++k) {
            all = all && channels[size_t(k)][i] == values[k];
            none = none && channels[size_t(k)][i] == 0.0f;
        }
        // A frame can be exact or silent but not both, since the values are not 0, so the
        // subtraction below does not go under zero. What remains are frames in which only some
        // channels play.
        exact += all;
        silent += none;
    }
    EXPECT_GE(exact, size_t(512 * 10));
    EXPECT_LE(channels[0].size() - exact - silent, 4u) << "frames that are neither silent nor the four values";
}

TEST_F(WithServer, OnWindowsNtAMultimediaPortPlaysThroughTheDefaultPcmAsDirectSound) {
    // Here the default PCM is the recording one, while the selected port is the null PCM. Frames
    // in the recording therefore prove that the default was played instead of the selected port.
    const std::string config = rig::writeAlsaConfig(dir_, teeWav_, "", rig::DefaultPcm::Tee);
    Engine engine(server_->name(), config, {"OS=Windows_NT"});
    const int out = engine.make("audioOut");
    // The text is a warning and not a refusal: the port is selected all the same, and the engine
    // opens below without an error.
    EXPECT_EQ(engine.select(out, "QEL rig null"),
              "_audioOut:: warning: you have selected a multimedia output port, which is disabled in Windows NT based "
              "systems in QEL - select a DirectSound (DS:) or ASIO (ASIO) driver instead.");
    const int left = engine.constant(-0.5f);
    const int right = engine.constant(0.75f);
    engine.wire(left, 30, out, 10);
    engine.wire(right, 30, out, 11);
    ASSERT_EQ(engine.ask("_open"), "ok");
    waitForRecorded(teeWav_, 512 * 12);
    engine.ask("_kon=" + std::to_string(right) + "," + bits(1.0f) + ",0");
    waitForRecorded(teeWav_, 512 * 12);
    ASSERT_EQ(engine.ask("_close"), "ok");
    EXPECT_EQ(engine.ask("_geterror"), "");
    // Only the right value changes. 0.75 gives 24575.25 and so 24575, 1.0 exactly 32767, and the
    // left channel must stay at -16383 throughout.
    expectRuns(recordedFrames(teeWav_), Frame{-16383, 24575}, Frame{-16383, 32767}, 512 * 10, 2);

    // Changed between "_close" and "_open". The second open still answers ok, and the rate warning
    // arrives through "_geterror" with the id of audioOut.
    ASSERT_EQ(engine.ask("_setsamplerate 48000"), "");
    ASSERT_EQ(engine.ask("_open"), "ok");
    EXPECT_EQ(engine.ask("_geterror"),
              "audioOut:: warning: you have selected a DirectSound device; currently only 44100 kHz is supported for "
              "DirectSound.," + std::to_string(out));
    EXPECT_EQ(engine.ask("_close"), "ok");
}

// With the broken default PCM the open has to fail, and the wording tells which path was taken:
// the DirectX text stands where the same setup without the Windows variable reports "No such file
// or directory".
TEST(WindowsNtWithoutStreamDevices, PortZeroBecomesDirectSoundWithoutAWarning) {
    rig::TempDir dir;
    const std::string config = rig::writeAlsaConfig(dir, dir.file("tee.wav"), "", rig::DefaultPcm::Broken);
    Engine engine("qel-no-server-" + std::to_string(getpid()), config, {"OS=Windows_NT"});
    const int out = engine.make("audioOut");
    EXPECT_EQ(engine.message(out, "setport 0"), "");
    ASSERT_EQ(engine.ask("_open"), "ok");
    EXPECT_EQ(engine.ask("_geterror"), "audioOut:: DirectX: could not open that device.," + std::to_string(out));
    EXPECT_EQ(engine.ask("_close"), "ok");
}

TEST_F(WithServer, PortListsNamesAndTheOneInstanceRules) {
    Engine engine(server_->name(), config_);
    for (const char* type : {"audioOut", "audioIn"}) {
        SCOPED_TRACE(type);
        const int device = engine.make(type);
        const std::vector<std::string> names = engine.portNames(device);
        // The 4 stand for the default device, the two ASIO entries and the empty name that ends
        // the list; with the five rig PCMs that makes at least 9. More are allowed, as the machine
        // may list PCMs of its own.
        ASSERT_GE(names.size(), kRigPcms.size() + 4);
        EXPECT_EQ(names.front(), "Default device");
        for (const std::string& pcm : kRigPcms) EXPECT_TRUE(contains(names, pcm)) << pcm;
        EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
                  (std::vector<std::string>{"ASIO: system", "ASIO: loopback", ""}));
        EXPECT_EQ(engine.message(device, "getname 999"), "");
        EXPECT_EQ(engine.message(device, "setport 999"),
                  "_" + std::string(type) + ":: the selected port does not exist on this system.");
    }
    // Both objects from the loop still exist, so a second one of either type is refused with the
    // text of the manager's registration.
    EXPECT_EQ(engine.ask("_newobj=audioOut"),
              "_you can only have one audioOut - select the existing object and press PAGE_UP to get more inputs.");
    EXPECT_EQ(engine.ask("_newobj=audioIn"),
              "_you can only have one audioIn - doubleclick on the existing audioIn to select an ASIO driver and "
              "select this object and press PAGE_UP to get more outputs.");
    // audioOut was made first and has id 0. Deleting it frees the registration and the id, so the
    // next audioOut is accepted and gets 0 again. audioIn keeps 1 and the refused objects used up
    // no id, which is why the extra outputs get 2 and 3.
    EXPECT_EQ(engine.ask("_delobj=0"), "ok");
    // Three "_UP"s on the way: 8 inputs.
    EXPECT_EQ(engine.ask("_newobbA>audioOut"), "ok:F>>> 0");
    EXPECT_EQ(engine.ask("_newobbA>audioOutExtra"), "ok:F>>> 2");
    EXPECT_EQ(engine.ask("_newobj=audioOutExtra"), "ok:3") << "any number of extra outputs";
}

}  // namespace
