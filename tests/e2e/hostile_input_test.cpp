// Requests a careless or hostile front end may send, through the real binary:
// each gets its answer, and the engine neither dies nor stops answering.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/engine_process.h"

namespace {

TEST(FormChange, WiresOnVanishedPortsAreRemovedAndReportedWhileTheAudioRuns) {
    EngineProcess engine(Transport::Pipe, {"QEL_TIMESCALE=0"});
    EXPECT_EQ(engine.request("_newobj=samphold"), "ok:0");
    EXPECT_EQ(engine.request("_newobj=gain"), "ok:1");
    EXPECT_EQ(engine.request("_newobj=+"), "ok:2");
    EXPECT_EQ(engine.request("_newwire=0,30,1,10"), "ok");
    EXPECT_EQ(engine.request("_newwire=2,40,0,20"), "ok");  // control 0 stays in both forms
    EXPECT_EQ(engine.request("0,-----_UP"), "");
    EXPECT_EQ(engine.request("_open"), "ok");
    for (int i = 0; i < 20; ++i) ASSERT_EQ(engine.request("_specs=0"), ">>@?") << "round " << i;
    EXPECT_EQ(engine.request("_geterror"),
              "Engine:: form change removed wires on ports that no longer exist: 0,30,1,10.,0");
    EXPECT_EQ(engine.request("_geterror"), "");
    EXPECT_EQ(engine.request("_delwire=0,30,1,10"), "_Engine::del wire:: wire does not exist.");
    EXPECT_EQ(engine.request("_delwire=2,40,0,20"), "ok");
    // Back to the audio form: the port exists again and takes a wire.
    EXPECT_EQ(engine.request("0,-----_DWN"), "");
    const std::string audioForm = "??" "?>";
    EXPECT_EQ(engine.request("_specs=0"), audioForm);
    EXPECT_EQ(engine.request("_newwire=0,30,1,10"), "ok");
    for (int i = 0; i < 20; ++i) ASSERT_EQ(engine.request("_specs=0"), audioForm) << "round " << i;
    EXPECT_EQ(engine.request("_geterror"), "");
    EXPECT_EQ(engine.request("_close"), "ok");
}

}  // namespace

namespace {

// 32 layers of two "abs", each wired to both of the next: one value would
// make 2^32 deliveries. The propagation stops at its budget and says where.
TEST(PropagationBudget, ALatticeThatMultipliesOneValueStopsAndIsReported) {
    EngineProcess engine(Transport::Pipe);
    constexpr int kLayers = 32;
    for (int id = 0; id < 2 * kLayers; ++id) ASSERT_EQ(engine.request("_newobj=abs"), "ok:" + std::to_string(id));
    for (int layer = 0; layer + 1 < kLayers; ++layer)
        for (int from = 2 * layer; from < 2 * layer + 2; ++from)
            for (int to = 2 * layer + 2; to < 2 * layer + 4; ++to)
                ASSERT_EQ(engine.request("_newwire=" + std::to_string(from) + ",40," + std::to_string(to) + ",20"),
                          "ok");
    EXPECT_EQ(engine.request("_kon=0," + bits(-1.0f) + ",0"), "ok");
    std::string error;
    for (int attempt = 0; attempt < 500 && error.empty(); ++attempt) {
        error = engine.request("_geterror");
        if (error.empty()) usleep(20000);
    }
    const std::string text = "Error: control flow stopped here after 1000000 deliveries of one value.,";
    ASSERT_EQ(error.rfind(text, 0), 0u) << error;
    const int stoppedAt = std::stoi(error.substr(text.size()));
    EXPECT_GE(stoppedAt, 2);
    EXPECT_LT(stoppedAt, 2 * kLayers);
    EXPECT_EQ(engine.request("_geterror"), "");  // told once
    EXPECT_EQ(engine.request("_specs=0"), ">>??");
    engine.sendRaw(std::string("(exit)", 7));
    EXPECT_EQ(engine.waitExit(5000), 0);
}

}  // namespace

namespace {

// A folder of its own with a FIFO (never opened by a writer) and a device.
struct FifoFolder {
    FifoFolder() {
        char pattern[] = "/tmp/qel-fifo-XXXXXX";
        folder = mkdtemp(pattern);
        fifo = folder + "/sound.wav";
        EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    }
    ~FifoFolder() {
        unlink(fifo.c_str());
        unlink((folder + "/out.wav").c_str());
        rmdir(folder.c_str());
    }
    std::string folder;
    std::string fifo;
};

// Every sound-file name is opened without waiting, and only a regular file is taken.
TEST(SoundFileNames, AFifoOrADeviceIsRefusedWithoutBlocking) {
    FifoFolder files;
    EngineProcess engine(Transport::Pipe);
    EXPECT_EQ(engine.request("_newobj=table"), "ok:0");
    EXPECT_EQ(engine.request("_newobj=audioFromDisk"), "ok:1");
    EXPECT_EQ(engine.request("_newobj=audioToDisk"), "ok:2");
    for (const std::string& name : {files.fifo, std::string("/dev/zero"), std::string("/dev/tty")}) {
        EXPECT_EQ(engine.request("0,-----sample -1 " + name), "_table:: sample not found or invalid - " + name);
        EXPECT_EQ(engine.request("1,-----_getTag META_LENGTH " + name), "");
        EXPECT_EQ(engine.request("1,-----_getTag artist " + name), "");
        EXPECT_EQ(engine.request("1,-----reset"), "");
        EXPECT_EQ(engine.request("1,-----" + name), "");
        EXPECT_EQ(engine.request("_kon=1," + bits(1.0f) + ",0"), "_audioFromDisk:: sample not found or invalid - " + name);
    }
    EXPECT_EQ(engine.request("2,-----reset"), "");
    EXPECT_EQ(engine.request("2,-----" + files.fifo), "");
    EXPECT_EQ(engine.request("_kon=2," + bits(1.0f) + ",0"), "_audioToDisk: 1st controlinput:: can't make your output file.");
    // A regular file still records.
    EXPECT_EQ(engine.request("2,-----reset"), "");
    EXPECT_EQ(engine.request("2,-----" + files.folder + "/out.wav"), "");
    EXPECT_EQ(engine.request("_kon=2," + bits(1.0f) + ",0"), "ok");
    EXPECT_EQ(engine.request("_kon=2," + bits(0.0f) + ",0"), "ok");
    struct stat info;
    ASSERT_EQ(stat((files.folder + "/out.wav").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_GE(info.st_size, 44);
}

// Rates from 1,000 to 768,000 Hz; no buffer beyond ten minutes at the rate.
TEST(Limits, SampleRatesOutsideTheRangeAndBuffersBeyondTenMinutesAreRefused) {
    EngineProcess engine(Transport::Pipe);
    const std::string outside = "_setsamplerate():: the samplerate must lie between 1000 and 768000 Hz.";
    for (const char* rate : {"999", "768001", "2147483647"})
        EXPECT_EQ(engine.request(std::string("_setsamplerate ") + rate), outside) << rate;
    EXPECT_EQ(engine.request("_newobj=compressor"), "ok:0");
    EXPECT_EQ(engine.request("_newobj=delayOK"), "ok:1");
    EXPECT_EQ(engine.request("1,-----48000"), "_delayOK:: can't allocate enough memory for this size of delay");
    EXPECT_EQ(engine.request("_setsamplerate 1000"), "");
    EXPECT_EQ(engine.request("1,-----600"), "");
    EXPECT_EQ(engine.request("1,-----601"), "_delayOK:: can't allocate enough memory for this size of delay");
    EXPECT_EQ(engine.request("_kon=0," + bits(600.0f) + ",6"), "ok");
    EXPECT_EQ(engine.request("_kon=0," + bits(601.0f) + ",6"),
              "_compressor:: 7th input: not enough memory available for this look-ahead time.");
    // 768 kHz: ten minutes would be 460,800,000 samples; 2^27 is the cap.
    EXPECT_EQ(engine.request("_setsamplerate 768000"), "");
    EXPECT_EQ(engine.request("1,-----175"), "_delayOK:: can't allocate enough memory for this size of delay");
    EXPECT_EQ(engine.request("_geterror"), "");
}

}  // namespace

namespace {

// An ALSA configuration without any PCM and no JACK server: the stream
// library must not take the engine down; the failure is the missing card's.
TEST(AudioDevices, AnAlsaConfigurationWithoutPcmsFailsLikeAMissingCard) {
    char pattern[] = "/tmp/qel-alsa-XXXXXX";
    const int file = mkstemp(pattern);
    ASSERT_GE(file, 0);
    close(file);
    const std::string noServer = "JACK_DEFAULT_SERVER=qel-no-server-" + std::to_string(getpid());
    auto failureWith = [&](std::vector<std::string> environment) {
        EngineProcess engine(Transport::Pipe, environment);
        EXPECT_EQ(engine.request("_newobj=audioOut"), "ok:0");
        EXPECT_EQ(engine.request("_open"), "ok");
        const std::string error = engine.request("_geterror");
        EXPECT_EQ(engine.request("_specs=0"), "@>>>");
        EXPECT_EQ(engine.request("_close"), "ok");
        return error;
    };
    const std::string empty = failureWith({std::string("ALSA_CONFIG_PATH=") + pattern, noServer});
    const std::string missingCard = failureWith({"ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf", noServer});
    unlink(pattern);
    EXPECT_FALSE(empty.empty());
    EXPECT_EQ(empty, missingCard);
}

}  // namespace
