// `audioFromDisk`: the name list, selection, speed, looping and chaining,
// seeking, the MP3 index and the control outputs.
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "io/files/audio_from_disk.h"
#include "io/files/files_test_support.h"
#include "objects/core/disk_thread.h"
#include "objects/tables/sound_file_reader.h"
#include "objects/tables/sound_test_support.h"

using filestest::control;
using filestest::make;
using filestest::play;
using filestest::Played;
using filestest::send;
using soundtest::le16;
using soundtest::run;

namespace {

// Mono 16-bit, sample i = i (so every frame tells where it came from).
std::string rampWav(int frames, int rate) {
    std::string data;
    for (int i = 0; i < frames; ++i) data += le16(i);
    return soundtest::wavBytes(1, rate, 16, data);
}

float ramp(int i) { return static_cast<float>(i) * (1.0f / 32767.0f); }

}  // namespace

class Player : public ::testing::Test {
protected:
    soundtest::TempFolder folder;
    soundtest::DisabledLibraries ownParser{"Libsnd"};  // exact 1/32767 samples, WAV seeks of our own
    RecordingServices services;
    std::unique_ptr<PatchObject> player = make("audioFromDisk", &services);

    std::string wav(const std::string& name, int frames, int rate = 44100) {
        const std::string path = folder.file(name);
        soundtest::writeBytes(path, rampWav(frames, rate));
        return path;
    }
    void SetUp() override {
        ASSERT_NE(player, nullptr);
        player->setbuffersize(256);
    }
};

TEST_F(Player, PortsAndTheNameList) {
    EXPECT_TRUE(player->isAudioSource());
    EXPECT_EQ(player->kins, 5);
    EXPECT_EQ(player->aouts, 2);
    EXPECT_EQ(player->kouts, 0);
    EXPECT_EQ(send(*player, "_UP"), "");
    EXPECT_EQ(player->kouts, 2);
    send(*player, "_UP");
    EXPECT_EQ(player->kouts, 2);
    send(*player, "_DWN");
    EXPECT_EQ(player->kouts, 0);

    auto& names = static_cast<files::AudioFromDisk&>(*player).names();
    EXPECT_EQ(send(*player, "\"my take.wav\" plain.wav  \"x\""), "");
    EXPECT_EQ(names, (std::vector<std::string>{"my take.wav", "plain.wav", "x"}));
    EXPECT_EQ(send(*player, "other.wav"), "");
    EXPECT_EQ(names.size(), 4u);
    EXPECT_EQ(send(*player, "_whatever"), "");  // ignored
    EXPECT_EQ(names.size(), 4u);

    std::string many;
    for (int i = 0; i < 129; ++i) many += "\"n" + std::to_string(i) + "\" ";
    EXPECT_EQ(send(*player, many), "_audioFromDisk:: it is not allowed to have more than 128 filenames.");
    EXPECT_EQ(names.size(), 4u);  // the old list stays
    send(*player, "reset");
    EXPECT_TRUE(names.empty());
    for (int i = 0; i < 128; ++i) send(*player, "f" + std::to_string(i));
    EXPECT_EQ(send(*player, "one too many"), "_audioFromDisk: can't handle more than 128 files.");
    EXPECT_EQ(names.size(), 128u);
}

TEST_F(Player, SelectingAndStopping) {
    const std::string a = wav("a.wav", 1000);
    send(*player, a);
    EXPECT_EQ(send(*player, "getplaying"), "-1");
    EXPECT_EQ(control(*player, 2, 0), "audioFromDisk: this filename number does not exist.");
    EXPECT_EQ(control(*player, -1, 0), "audioFromDisk: this filename number does not exist.");
    EXPECT_EQ(control(*player, NAN, 0), "audioFromDisk: this filename number does not exist.");
    EXPECT_EQ(control(*player, 1.9f, 0), "");  // truncated to 1
    EXPECT_EQ(send(*player, "getplaying"), "1");
    EXPECT_EQ(send(*player, "_isPlaying"), "true");
    EXPECT_EQ(send(*player, "_getSizeNow"), "1000");
    EXPECT_EQ(control(*player, 0, 0), "");
    EXPECT_EQ(send(*player, "getplaying"), "-1");
    EXPECT_EQ(send(*player, "_isPlaying"), "false");
    EXPECT_EQ(send(*player, "_getSizeNow"), "0");
    Played p;
    play(*player, 1, p);
    EXPECT_EQ(p.left, std::vector<float>(256, 0.0f));

    send(*player, folder.file("missing.wav"));
    EXPECT_EQ(control(*player, 2, 0), "audioFromDisk:: sample not found or invalid - " + folder.file("missing.wav"));
    EXPECT_EQ(send(*player, "getplaying"), "-1");  // set only after a successful open
}

// The front end's start opens the file before the object is claimed: blocks
// and commands go on meanwhile (silence while paced), and the file then
// starts from its first frame.
TEST_F(Player, BlocksAndCommandsRunWhileAFileOpensForTheFrontEnd) {
    static std::atomic<int> opening{0};  // 1 held in the open, 2 let go, 3 gave up waiting
    opening = 0;
    files::AudioFromDisk::setOperationHook([] {
        opening = 1;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (opening == 1 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
        if (opening == 1) opening = 3;
    });
    disk::setUnpaced(false);
    send(*player, wav("a.wav", 5000));
    std::string reply = "not yet";
    std::thread frontEnd([&] { reply = control(*player, 1, 0); });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (opening == 0 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    ASSERT_EQ(opening, 1);
    Played during;
    play(*player, 3, during);
    EXPECT_EQ(send(*player, "getplaying"), "-1");
    EXPECT_EQ(send(*player, "_isPlaying"), "false");
    EXPECT_EQ(opening, 1) << "the block or the command waited for the open";
    EXPECT_EQ(during.left, std::vector<float>(3 * 256, 0.0f));
    opening = 2;
    frontEnd.join();
    files::AudioFromDisk::setOperationHook(nullptr);
    disk::setUnpaced(true);
    EXPECT_EQ(reply, "");
    EXPECT_EQ(send(*player, "getplaying"), "1");
    Played after;
    play(*player, 2, after);
    for (int i = 0; i < 512; ++i) ASSERT_EQ(after.left[i], ramp(i)) << i;
    EXPECT_TRUE(services.errors.empty());
}

TEST_F(Player, PassThroughAtTheFilesOwnRate) {
    send(*player, wav("a.wav", 1000));
    control(*player, 1, 0);
    Played p;
    play(*player, 5, p);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(p.left[i], ramp(i)) << i;
    EXPECT_EQ(p.right, p.left);
    for (size_t i = 1000; i < p.left.size(); ++i) ASSERT_EQ(p.left[i], 0.0f);
    EXPECT_EQ(send(*player, "quant"), "0");
    EXPECT_EQ(send(*player, "_isPlaying"), "false");
    EXPECT_EQ(send(*player, "getplaying"), "1");  // end mode 0: the number stays
}

// Half speed: the output alternates between buffer samples and the points
// halfway between neighbours, across the 512-frame buffers; a file at half
// the engine's rate plays the same way at 100 %.
TEST_F(Player, InterpolatedSpeeds) {
    struct Case {
        int fileRate;
        float percent;
        float step;
    };
    for (const Case c : {Case{44100, 50.0f, 0.5f}, Case{22050, 100.0f, 0.5f}, Case{44100, 200.0f, 2.0f},
                         Case{44100, 75.0f, 0.75f}}) {
        SCOPED_TRACE(c.percent);
        send(*player, "reset");
        send(*player, wav("r" + std::to_string(c.fileRate) + ".wav", 3000, c.fileRate));
        EXPECT_EQ(control(*player, c.percent, 2), "");
        ASSERT_EQ(control(*player, 1, 0), "");
        Played p;
        play(*player, 8, p);
        // The first sample is the silence before the file (position -1).
        EXPECT_EQ(p.left[0], 0.0f);
        float position = -1.0f + c.step;
        for (int i = 1; i < 1500; ++i, position += c.step) {
            const float expected = position <= 0.0f ? (1.0f + position) * ramp(0) : ramp(0) + position * ramp(1);
            ASSERT_NEAR(p.left[i], expected, 2e-7f) << i;
        }
    }
    for (float bad : {-0.5f, 200.5f, NAN})
        EXPECT_EQ(control(*player, bad, 2),
                  "audioFromDisk:: the speed must be between 0.0 and 200.0 - use a table to do these kind of things");
}

// With end mode 1 the file starts again right after its last frame; with 2
// the list advances and ends silently after the last name; "setnext " wins
// over the end mode once.
TEST_F(Player, LoopingAndChaining) {
    send(*player, wav("a.wav", 300));
    send(*player, wav("b.wav", 200));
    control(*player, 1, 1);
    control(*player, 1, 0);
    Played loop;
    play(*player, 8, loop);
    for (int i = 0; i < 2048; ++i) ASSERT_EQ(loop.left[i], ramp(i % 300)) << i;

    control(*player, 2, 1);
    control(*player, 1, 0);
    Played chain;
    play(*player, 4, chain);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(chain.left[i], ramp(i));
    for (int i = 0; i < 200; ++i) ASSERT_EQ(chain.left[300 + i], ramp(i));
    for (size_t i = 500; i < chain.left.size(); ++i) ASSERT_EQ(chain.left[i], 0.0f);
    EXPECT_EQ(send(*player, "getplaying"), "2");
    EXPECT_EQ(send(*player, "_isPlaying"), "false");

    control(*player, 1, 1);
    control(*player, 1, 0);
    send(*player, "setnext 2");
    Played next;
    play(*player, 4, next);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(next.left[i], ramp(i));
    for (int i = 0; i < 700; ++i) ASSERT_EQ(next.left[300 + i], ramp(i % 200)) << i;  // then file 2 loops
    EXPECT_EQ(send(*player, "getplaying"), "2");

    // A file that no longer opens ends playback quietly.
    send(*player, "reset");
    send(*player, wav("c.wav", 100));
    send(*player, folder.file("gone.wav"));
    control(*player, 2, 1);
    control(*player, 1, 0);
    Played gone;
    play(*player, 3, gone);
    EXPECT_EQ(gone.left[99], ramp(99));
    EXPECT_EQ(gone.left[100], 0.0f);
    EXPECT_EQ(send(*player, "_isPlaying"), "false");
    EXPECT_EQ(send(*player, "getplaying"), "1");
}

TEST_F(Player, ControlOutputsAfterEveryBlock) {
    send(*player, wav("a.wav", 600, 22050));
    control(*player, 1, 0);
    Played p;
    play(*player, 1, p);
    EXPECT_TRUE(services.sent.empty());  // no control outputs yet
    send(*player, "_UP");
    play(*player, 4, p);
    ASSERT_EQ(services.sent.size(), 8u);
    for (const auto& s : services.sent) EXPECT_EQ(s.id, 7);
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(services.sent[i].output, static_cast<int>(i % 2));
    // At half speed the stage reads 512 frames ahead of its output.
    EXPECT_EQ(services.sent[0].value, 256.0f);
    EXPECT_FLOAT_EQ(services.sent[1].value, 512.0f / 22050.0f);
    EXPECT_FLOAT_EQ(services.sent[5].value, 512.0f / 22050.0f);
    // The last 88 frames come as 178 samples; the file is closed by then.
    EXPECT_EQ(services.sent[6].value, 178.0f);
    EXPECT_EQ(services.sent[7].value, 0.0f);
    EXPECT_EQ(send(*player, "quant"), "178");
    play(*player, 1, p);
    EXPECT_EQ(send(*player, "quant"), "0");
}

TEST_F(Player, SeekingByPercentAndSeconds) {
    send(*player, wav("a.wav", 44100));
    control(*player, 1, 0);
    EXPECT_EQ(control(*player, 50, 3), "");
    Played half;
    play(*player, 1, half);
    EXPECT_EQ(half.left[0], ramp(22050));
    EXPECT_EQ(control(*player, 0.25f, 4), "");
    Played quarter;
    play(*player, 1, quarter);
    EXPECT_EQ(quarter.left[0], ramp(11025));
    EXPECT_EQ(control(*player, 100.5f, 3), "audioFromDisk:: 4th input: only a number between 0 and 100 is allowed.");
    EXPECT_EQ(control(*player, -1, 3), "audioFromDisk:: 4th input: only a number between 0 and 100 is allowed.");
    EXPECT_EQ(control(*player, -0.1f, 4), "audioFromDisk:: 5th input: time can't be negative.");
}

class Mp3Player : public ::testing::Test {
protected:
    soundtest::TempFolder folder;
    RecordingServices services;
    std::unique_ptr<PatchObject> player = make("audioFromDisk", &services);
    soundtest::Decoded reference;
    std::string mp3;

    void SetUp() override {
        mp3 = folder.file("long.mp3");
        // 30 s: about 1300 frames, more than two 500-frame index slices.
        ASSERT_TRUE(run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", folder.file("long.wav"), "synth", "30",
                         "sine", "300-900", "sine", "500"}));
        ASSERT_TRUE(run({"lame", "--quiet", "--tt", "Tune", folder.file("long.wav"), mp3}));
        ASSERT_TRUE(run({"mpg123", "-q", "--no-gapless", "--no-infoframe", "-w", folder.file("ref.wav"), mp3}));
        reference = soundtest::readBack(folder.file("ref.wav"), 32767.0f);
        player->setbuffersize(512);
        send(*player, mp3);
    }
};

TEST_F(Mp3Player, TheIndexGrowsASliceAtATime) {
    control(*player, 1, 0);
    // Every command, input and block indexes 500 more frames.
    EXPECT_EQ(send(*player, "_getSizeNow"), "_Please wait untill the mp3-file is completely indexed");
    EXPECT_EQ(control(*player, 50, 3), "Please wait untill the mp3-file is completely indexed");
    Played p;
    play(*player, 1, p);
    const std::string size = send(*player, "_getSizeNow");
    EXPECT_EQ(size, std::to_string(reference.frames()));
    EXPECT_EQ(send(*player, "_getTag title " + mp3), "Tune");
    EXPECT_EQ(send(*player, "_getTag album " + mp3), "");
}

TEST_F(Mp3Player, SeeksThroughTheIndex) {
    control(*player, 1, 0);
    for (int i = 0; i < 4; ++i) send(*player, "_isPlaying");  // completes the index
    ASSERT_EQ(send(*player, "_getSizeNow"), std::to_string(reference.frames()));
    EXPECT_EQ(control(*player, 12.5f, 4), "");
    Played p;
    play(*player, 2, p);
    const int64_t target = static_cast<int64_t>(12.5 * 44100);
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(p.left[i], reference.at(target + i, 0)) << i;
    EXPECT_EQ(control(*player, 31, 4), "The time you are requesting to scroll to, is unavailable.");
    EXPECT_EQ(control(*player, 100, 3), "The time you are requesting to scroll to, is unavailable.");
    Played after;
    play(*player, 1, after);
    EXPECT_EQ(after.left[0], reference.at(target + 1024, 0));  // the failed seeks left the position alone
}

TEST(PlayerLibraries, WithoutTheMpegDecoder) {
    soundtest::TempFolder folder;
    ASSERT_TRUE(run({"sox", "-n", "-r", "44100", "-c", "1", folder.file("t.wav"), "synth", "0.2", "sine", "300"}));
    ASSERT_TRUE(run({"lame", "--quiet", folder.file("t.wav"), folder.file("t.mp3")}));
    soundtest::DisabledLibraries off("mpglib");
    auto player = make("audioFromDisk");
    send(*player, folder.file("t.mp3"));
    EXPECT_EQ(control(*player, 1, 0), "audioFromDisk:: \"mpglib\" library not found to decode file - " + folder.file("t.mp3"));
    EXPECT_EQ(send(*player, "_getSizeNow"), "0");
}

// The player decodes ahead on the disk thread. Outside a paced cycle (as here)
// `process` waits for it, so what comes out must be exactly what a direct
// decode of each file gives, however long the files are (many times the
// read-ahead ring), however the blocks cut them, across seeks, loops and chains.
class ReadAheadPlayer : public ::testing::Test {
protected:
    struct Reference {
        std::vector<float> left, right;
        size_t frames() const { return left.size(); }
    };
    soundtest::TempFolder folder;
    RecordingServices services;
    std::unique_ptr<PatchObject> player = make("audioFromDisk", &services);
    std::string wav, ogg, mp3;
    Reference wavRef, oggRef, mp3Ref;

    // The same decoder, straight through the whole file.
    static Reference decode(const std::string& path) {
        Reference r;
        tables::SoundFileReader reader;
        reader.setbuffersize(1000);
        reader.open(path, "test");
        std::vector<float> l(1000), rr(1000);
        for (int got; (got = reader.readBlock(l.data(), rr.data())) > 0;) {
            r.left.insert(r.left.end(), l.begin(), l.begin() + got);
            r.right.insert(r.right.end(), rr.begin(), rr.begin() + got);
        }
        return r;
    }
    void SetUp() override {
        ASSERT_NE(player, nullptr);
        // 100000 stereo frames (2.3 s, three times the ring), channels apart.
        std::string data;
        for (int i = 0; i < 100000; ++i) data += le16((i * 7) % 65536 - 32768) + le16(32767 - (i * 3) % 65536);
        wav = folder.file("long.wav");
        soundtest::writeBytes(wav, soundtest::wavBytes(2, 44100, 16, data));
        ASSERT_TRUE(run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", folder.file("tone.wav"), "synth", "1.5", "sine",
                         "300-900", "sine", "500"}));
        ogg = folder.file("tone.ogg");
        mp3 = folder.file("tone.mp3");
        ASSERT_TRUE(run({"oggenc", "-Q", "-o", ogg, folder.file("tone.wav")}));
        ASSERT_TRUE(run({"lame", "--quiet", folder.file("tone.wav"), mp3}));
        wavRef = decode(wav);
        oggRef = decode(ogg);
        mp3Ref = decode(mp3);
        ASSERT_EQ(wavRef.frames(), 100000u);
        ASSERT_GT(oggRef.frames(), 60000u);
        ASSERT_GT(mp3Ref.frames(), 60000u);
    }
    // `played` from `at` on holds `ref` from `from` on, `count` frames.
    static void expectSame(const Played& played, size_t at, const Reference& ref, size_t from, size_t count,
                           const char* what) {
        ASSERT_GE(played.left.size(), at + count) << what;
        ASSERT_GE(ref.frames(), from + count) << what;
        for (size_t i = 0; i < count; ++i) {
            ASSERT_EQ(played.left[at + i], ref.left[from + i]) << what << " frame " << i;
            ASSERT_EQ(played.right[at + i], ref.right[from + i]) << what << " frame " << i;
        }
    }
    static int blocksFor(size_t frames, int block) { return static_cast<int>(frames / static_cast<size_t>(block)) + 1; }
};

TEST_F(ReadAheadPlayer, ChainsThroughEveryKindOfFileWithoutAGap) {
    player->setbuffersize(300);  // blocks that cut across every decoding chunk
    for (const std::string& name : {wav, ogg, mp3, wav}) send(*player, name);
    control(*player, 2, 1);
    control(*player, 1, 0);
    const size_t total = 2 * wavRef.frames() + oggRef.frames() + mp3Ref.frames();
    Played p;
    play(*player, blocksFor(total, 300) + 2, p);
    size_t at = 0;
    for (const Reference* ref : {&wavRef, &oggRef, &mp3Ref, &wavRef}) {
        expectSame(p, at, *ref, 0, ref->frames(), "chain");
        at += ref->frames();
    }
    for (size_t i = at; i < p.left.size(); ++i) ASSERT_EQ(p.left[i], 0.0f) << i;
    EXPECT_EQ(send(*player, "getplaying"), "4");
    EXPECT_EQ(send(*player, "_isPlaying"), "false");
}

TEST_F(ReadAheadPlayer, LoopsAndSeeksRefillTheRing) {
    struct Case {
        const char* what;
        int file;  // 1 wav, 2 ogg, 3 mp3
        int block;
        int input;  // 3: percent, 4: seconds
        float where;
    };
    const Case cases[] = {
        {"wav by seconds", 1, 512, 4, 1.25f},
        {"wav by percent", 1, 333, 3, 90.0f},
        {"ogg by percent", 2, 512, 3, 40.0f},
        {"mp3 by seconds", 3, 256, 4, 0.75f},
        {"mp3 by percent", 3, 1024, 3, 10.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        player = make("audioFromDisk", &services);
        player->setbuffersize(c.block);
        for (const std::string& name : {wav, ogg, mp3}) send(*player, name);
        const Reference& ref = c.file == 1 ? wavRef : c.file == 2 ? oggRef : mp3Ref;
        control(*player, 1, 1);
        control(*player, static_cast<float>(c.file), 0);
        // Well into the file, the ring full ahead of the position.
        const int before = blocksFor(ref.frames() / 3, c.block);
        Played p;
        play(*player, before, p);
        expectSame(p, 0, ref, 0, static_cast<size_t>(before * c.block), "before the seek");
        // MP3 seeks need the whole index: every command indexes a slice more.
        for (int i = 0; i < 10 && send(*player, "_getSizeNow").rfind("_Please", 0) == 0; ++i) {}
        ASSERT_EQ(control(*player, c.where, c.input), "");
        const size_t target = c.input == 4 ? static_cast<size_t>(static_cast<double>(c.where) * 44100)
                                           : static_cast<size_t>(static_cast<double>(ref.frames()) * (c.where / 100.0));
        // Plays to the end, then the loop starts over, twice.
        Played after;
        const size_t rest = ref.frames() - target;
        play(*player, blocksFor(rest + 2 * ref.frames(), c.block), after);
        expectSame(after, 0, ref, target, rest, "after the seek");
        expectSame(after, rest, ref, 0, ref.frames(), "first loop");
        expectSame(after, rest + ref.frames(), ref, 0, ref.frames(), "second loop");
        expectSame(after, rest + 2 * ref.frames(), ref, 0, after.left.size() - rest - 2 * ref.frames(), "third loop");
    }
}

// Values that do not come from the front end (the control thread's, or
// those sent from inside a block) reach `kin` without being prepared: the disk
// thread opens and moves the files, an offline render waits for it, and a
// refusal goes to the error list instead of being thrown.
TEST_F(ReadAheadPlayer, StartsAndSeeksFromOtherThreadsAreCarriedOutByTheDiskThread) {
    const auto deliver = [this](float value, int input) {
        try {
            player->kin(value, input);
        } catch (const QelError& e) {
            return std::string(e.text());
        }
        return std::string();
    };
    struct Case {
        const char* what;
        int file;
        int input;
        float where;
    };
    const Case cases[] = {
        {"wav by percent", 1, 3, 40.0f},
        {"ogg by seconds", 2, 4, 0.5f},
        {"mp3 by percent", 3, 3, 25.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        player = make("audioFromDisk", &services);
        player->setbuffersize(512);
        for (const std::string& name : {wav, ogg, mp3}) send(*player, name);
        send(*player, folder.file("missing.wav"));
        const Reference& ref = c.file == 1 ? wavRef : c.file == 2 ? oggRef : mp3Ref;
        ASSERT_EQ(deliver(static_cast<float>(c.file), 0), "");
        Played p;
        play(*player, 3, p);
        expectSame(p, 0, ref, 0, 3 * 512, "from the start");
        for (int i = 0; i < 10 && send(*player, "_getSizeNow").rfind("_Please", 0) == 0; ++i) {}
        ASSERT_EQ(deliver(c.where, c.input), "");
        const size_t target = c.input == 4 ? static_cast<size_t>(static_cast<double>(c.where) * 44100)
                                           : static_cast<size_t>(static_cast<double>(ref.frames()) * (c.where / 100.0));
        Played after;
        play(*player, 6, after);
        expectSame(after, 0, ref, target, 6 * 512, "after the seek");
        EXPECT_EQ(send(*player, "getplaying"), std::to_string(c.file));

        services.errors.clear();
        ASSERT_EQ(deliver(4, 0), "");
        Played refused;
        play(*player, 1, refused);
        EXPECT_EQ(refused.left, std::vector<float>(512, 0.0f)) << "a start that fails stops the playing file";
        EXPECT_EQ(send(*player, "getplaying"), std::to_string(c.file));
        ASSERT_EQ(services.errors.size(), 1u);
        EXPECT_EQ(services.errors[0].text, "audioFromDisk:: sample not found or invalid - " + folder.file("missing.wav"));
        EXPECT_EQ(services.errors[0].id, 7);
        ASSERT_EQ(deliver(static_cast<float>(c.file), 0), "");
        ASSERT_EQ(deliver(0, 0), "");
        Played stopped;
        play(*player, 1, stopped);
        EXPECT_EQ(stopped.left, std::vector<float>(512, 0.0f));
        EXPECT_EQ(send(*player, "getplaying"), "-1");
    }
}

// The interpolating stage reads the ring 512 frames at a time; its output at
// file position x = -1 + i·step is the straight line between the two frames
// around x (the frame before the file is silence).
TEST_F(ReadAheadPlayer, InterpolatedSpeedsReadTheSameFrames) {
    for (float percent : {50.0f, 137.0f}) {
        SCOPED_TRACE(percent);
        player = make("audioFromDisk", &services);
        player->setbuffersize(512);
        send(*player, wav);
        control(*player, percent, 2);
        control(*player, 1, 0);
        Played p;
        play(*player, blocksFor(static_cast<size_t>(wavRef.frames() * 100 / percent), 512) + 1, p);
        const float step = static_cast<float>(44100.0 * (percent * 0.01f) / 44100);
        float position = 511.0f;
        int64_t base = -512;
        size_t i = 0;
        const auto at = [&](const std::vector<float>& d, int64_t j) { return j < 0 || j >= static_cast<int64_t>(d.size()) ? 0.0f : d[static_cast<size_t>(j)]; };
        for (; i < p.left.size(); ++i) {
            while (position >= 511.0f) {
                base += 512;
                position -= 512.0f;
            }
            const int k = static_cast<int>(std::floor(position));
            if (base + k >= static_cast<int64_t>(wavRef.frames())) break;
            const float f = position - static_cast<float>(k);
            for (int channel = 0; channel < 2; ++channel) {
                const std::vector<float>& d = channel == 0 ? wavRef.left : wavRef.right;
                const float l0 = at(d, base + k);
                const float expected = f == 0.0f ? l0 : (1.0f - f) * l0 + f * at(d, base + k + 1);
                ASSERT_EQ((channel == 0 ? p.left : p.right)[i], expected) << i;
            }
            position += step;
        }
        EXPECT_GT(i, wavRef.frames() * 90 / static_cast<size_t>(percent)) << "played most of the file";
        for (; i < p.left.size(); ++i) ASSERT_EQ(p.left[i], 0.0f) << i;
    }
}
