// The device objects in this process, against the rig: one-instance rules,
// port lists and names, selection, the Windows NT rule, buffers, variants,
// what reaches the ALSA tee, device pacing, capture, the activity poll and
// every start failure text.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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

std::string thrown(const std::function<void()>& call) {
    try {
        call();
    } catch (const QelError& error) {
        return error.text();
    }
    return "(nothing thrown)";
}

std::string command(PatchObject& object, const std::string& text, bool* replied = nullptr) {
    char buffer[text::kBufferSize] = {};
    std::snprintf(buffer, sizeof buffer, "%s", text.c_str());
    const bool answer = object.conversate(buffer);
    if (replied) *replied = answer;
    return answer ? buffer : "";
}

// Blocks of `frames` samples per channel, fed to an object's inputs.
struct Signal {
    explicit Signal(int channels, int frames) : data(size_t(channels), std::vector<float>(size_t(frames))) {
        for (auto& channel : data) pointers.push_back(channel.data());
    }
    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
    float** ins() { return pointers.data(); }
};

const std::vector<std::string> kRigPcms = {"QEL rig recorded output", "QEL rig loopback", "QEL rig broken device",
                                           "QEL rig null",            "QEL rig paced output", "QEL rig file input"};
const std::vector<std::string> kAsioNames = {"ASIO: system", "ASIO: loopback", "ASIO: qelsink", "ASIO: qelsource"};

TEST(OneInstance, SecondInAndOutAreRefusedUntilTheFirstGoes) {
    REQUIRE_RIG();
    {
        AudioOut out;
        AudioIn in;
        EXPECT_EQ(thrown([] { AudioOut second; }),
                  "you can only have one audioOut - select the existing object and press PAGE_UP to get more inputs.");
        EXPECT_EQ(thrown([] { AudioIn second; }),
                  "you can only have one audioIn - doubleclick on the existing audioIn to select an ASIO driver and "
                  "select this object and press PAGE_UP to get more outputs.");
        EXPECT_EQ(AudioDeviceManager::instance().out(), &out);
        EXPECT_EQ(AudioDeviceManager::instance().in(), &in);
    }
    EXPECT_EQ(AudioDeviceManager::instance().out(), nullptr);
    EXPECT_EQ(AudioDeviceManager::instance().in(), nullptr);
    AudioOut again;
    AudioIn inAgain;
    EXPECT_EQ(AudioDeviceManager::instance().out(), &again);
}

TEST(OneInstance, TheNewestExtraOutputIsTheCurrentOne) {
    AudioDeviceManager& manager = AudioDeviceManager::instance();
    auto first = std::make_unique<AudioOutExtra>();
    auto second = std::make_unique<AudioOutExtra>();
    EXPECT_TRUE(manager.isCurrentExtra(second.get()));
    first.reset();  // an old one going does not clear the current one
    EXPECT_TRUE(manager.isCurrentExtra(second.get()));
    second.reset();
    EXPECT_FALSE(manager.hasExtra());
}

TEST(Ports, ListsAreDefaultThenPcmsThenTheDevicesOfTheStream) {
    REQUIRE_RIG();
    AudioOut out;
    AudioIn in;
    const size_t pcms = platform::alsa::listPcms(platform::alsa::Direction::Playback).size();
    ASSERT_EQ(pcms, kRigPcms.size());
    // Output: default, the PCMs, no DirectSound ports, the ASIO devices, then nothing.
    ASSERT_EQ(out.portCount(), int(pcms + kAsioNames.size() + 1));
    ASSERT_EQ(in.portCount(), int(pcms + kAsioNames.size() + 1));
    for (AudioOut* o : {&out}) (void)o;
    for (DeviceObject* device : {static_cast<DeviceObject*>(&out), static_cast<DeviceObject*>(&in)}) {
        std::vector<std::string> names;
        for (int port = 0; port <= device->portCount(); ++port) {
            bool replied = false;
            names.push_back(command(*device, "getname " + std::to_string(port), &replied));
            EXPECT_TRUE(replied) << port;
        }
        EXPECT_EQ(names.front(), "Default device");
        EXPECT_EQ(std::set<std::string>(names.begin() + 1, names.begin() + 1 + std::ptrdiff_t(pcms)),
                  std::set<std::string>(kRigPcms.begin(), kRigPcms.end()));
        EXPECT_EQ(std::vector<std::string>(names.end() - 5, names.end() - 1), kAsioNames);
        EXPECT_EQ(names.back(), "");  // at the count
        EXPECT_EQ(command(*device, "getname -1"), "");
    }
}

TEST(Ports, SelectionFollowsThePortNumber) {
    REQUIRE_RIG();
    AudioOut out;
    AudioIn in;
    const int pcms = int(kRigPcms.size());
    // With ASIO devices present port 0 means ASIO device 0 with 0 buffers.
    for (Selection s : {out.selection(), in.selection()}) (void)s;
    EXPECT_EQ(out.selection().mode, DeviceMode::Asio);
    EXPECT_EQ(out.selection().asioDevice, 0);
    EXPECT_EQ(out.selection().buffers, 0);
    EXPECT_EQ(in.selection().mode, DeviceMode::Asio);

    const int paced = rig::portNamed(out, "QEL rig paced output");
    ASSERT_GT(paced, 0);
    command(out, "setbuf 7");
    command(out, "setport " + std::to_string(paced));
    EXPECT_EQ(out.selection().mode, DeviceMode::Multimedia);
    EXPECT_STREQ(out.selection().pcm, "default");
    EXPECT_EQ(out.selection().waveDevice, paced - 1);
    EXPECT_EQ(out.selection().buffers, 7);  // selection keeps the buffers
    command(out, "setport " + std::to_string(pcms + 3));
    EXPECT_EQ(out.selection().mode, DeviceMode::Asio);
    EXPECT_EQ(out.selection().asioDevice, 2);  // qelsink
    EXPECT_EQ(out.selection().buffers, 7);

    const int file = rig::portNamed(in, "QEL rig file input");
    command(in, "setport " + std::to_string(file));
    EXPECT_EQ(in.selection().mode, DeviceMode::Multimedia);
    EXPECT_STREQ(in.selection().pcm, "qelfile");
    command(in, "setport " + std::to_string(pcms + 4));
    EXPECT_EQ(in.selection().asioDevice, 3);  // qelsource

    for (int bad : {out.portCount(), -1, 1000}) {
        const audio::Selection before = out.selection();
        EXPECT_EQ(command_thrown(out, bad), "audioOut:: the selected port does not exist on this system.");
        EXPECT_EQ(out.selection().asioDevice, before.asioDevice);
        EXPECT_EQ(thrown([&] { in.selectPort(bad); }), "audioIn:: the selected port does not exist on this system.");
    }
    EXPECT_EQ(thrown([] { AudioDeviceManager::instance().selectPort(4); }), "ASIO: this port does not exist.");
}

}  // namespace
