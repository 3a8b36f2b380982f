// The `sample` and `hrtf` generators, run through table definitions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "objects/core/qel_error.h"
#include "objects/tables/sound_file_folder.h"
#include "objects/tables/sound_generators.h"
#include "objects/tables/sound_test_support.h"
#include "objects/tables/table_definition.h"

using soundtest::le16;
using soundtest::run;

namespace {

struct Outcome {
    std::vector<float> data;
    int rate = 0;
    std::string error;
};

// Turns a thrown QelError into text so that tests can compare messages; an empty error means
// success. Data and rate are copied after a failure too, so they hold whatever the record had by
// then. Other exceptions pass through.
Outcome define(const std::string& definition) {
    Outcome o;
    TableRecord record;
    try {
        tables::define(record, definition.c_str(), {});
    } catch (const QelError& e) {
        o.error = e.text();
    }
    o.data = record.data;
    o.rate = record.sampleRate;
    return o;
}

// A stereo 16-bit file of `frames` frames: left = frame number, right = -frame number.
std::string rampWav(int frames, int rate = 32000) {
    // Each frame carries its own number, negated on the right, so a single sample shows both its
    // frame and its channel. Frame numbers past 32767 would not fit in 16 bits.
    std::string data;
    for (int i = 0; i < frames; ++i) data += le16(i) + le16(-i);
    return soundtest::wavBytes(2, rate, 16, data);
}

// The reader scales 16-bit samples by the float 1/32767.
float left(int frame) { return static_cast<float>(frame) * (1.0f / 32767.0f); }
float right(int frame) { return static_cast<float>(-frame) * (1.0f / 32767.0f); }

}  // namespace

class SampleTables : public ::testing::Test {
protected:
    soundtest::TempFolder folder;
    soundtest::DisabledLibraries ownParser{"Libsnd"};  // exact 1/32767 scaling
    std::string x;

    void SetUp() override {
        x = folder.file("x.wav");
        soundtest::writeBytes(x, rampWav(5000));
    }
};

TEST_F(SampleTables, SizeSkipAndChannel) {
    const Outcome whole = define("sample -1 " + x);
    ASSERT_EQ(whole.error, "");
    ASSERT_EQ(whole.data.size(), 5000u);
    EXPECT_EQ(whole.rate, 32000);
    EXPECT_EQ(whole.data[4999], left(4999));

    // The skip is taken out of the requested size: 1000 - 200 leaves 800 samples, file frames 200
    // to 999.
    const Outcome part = define("sample 1000 " + x + " 200");
    ASSERT_EQ(part.error, "");
    ASSERT_EQ(part.data.size(), 800u);
    EXPECT_EQ(part.data[0], left(200));
    EXPECT_EQ(part.data[799], left(999));

    // Skips across read blocks, the right channel, and sizes beyond the file.
    const Outcome right = define("sample 9000 " + x + " 2100 1");
    ASSERT_EQ(right.error, "");
    // Only 5000 - 2100 = 2900 frames are left after the skip, so the size 9000 is cut to that.
    ASSERT_EQ(right.data.size(), 2900u);
    // The local Outcome hides the function of the same name, hence the `::`.
    EXPECT_EQ(right.data[0], ::right(2100));
    EXPECT_EQ(right.data[2899], ::right(4999));

    const Outcome none = define("sample 0 " + x);
    EXPECT_EQ(none.error, "");
    EXPECT_TRUE(none.data.empty());
}

TEST_F(SampleTables, QuotedNamesMayHoldBlanksAndCommas) {
    // The name needs quotes because both blanks and commas can separate arguments; the definition
    // below uses commas.
    const std::string spaced = folder.file("my file, take 2.wav");
    soundtest::writeBytes(spaced, rampWav(300));
    const Outcome o = define("sample,-1,\"" + spaced + "\"");
    ASSERT_EQ(o.error, "");
    EXPECT_EQ(o.data.size(), 300u);
    EXPECT_EQ(tables::gen::sampleFileName("  \"a b.wav\" 0 1"), "a b.wav");
    EXPECT_EQ(tables::gen::sampleFileName("plain.wav 200"), "plain.wav");
}

TEST_F(SampleTables, ArgumentErrors) {
    struct Case {
        std::string definition;
        std::string error;
    };
    // Each row breaks one rule. The skip is tested against both limits: 200 exceeds the size 100,
    // and 5001 exceeds the 5000 frames of the file when size -1 asks for all of it.
    const Case cases[] = {
        {"sample 100", "table:: sample: can't make sample table without at least the size and the filename."},
        {"sample 100 " + x + " 0 2", "table:: sample: can only readout channel 0 or 1."},
        {"sample 100 " + x + " 0 -1", "table:: sample: can only readout channel 0 or 1."},
        {"sample 100 " + x + " -1", "table:: sample: skip can't be negative."},
        {"sample -2 " + x, "table:: sample: size can't be negative."},
        {"sample 100 " + x + " 200", "table:: sample: your read offset is bigger than the given size or bigger than the filesize."},
        {"sample -1 " + x + " 5001", "table:: sample: your read offset is bigger than the given size or bigger than the filesize."},
        {"sample -1 " + folder.file("missing.wav"), "table:: sample not found or invalid - " + folder.file("missing.wav")},
    };
    for (const Case& c : cases) EXPECT_EQ(define(c.definition).error, c.error) << c.definition;
}

TEST(SampleTablesFromMpeg, TheLengthComesFromTheCompleteIndex) {
    soundtest::TempFolder folder;
    ASSERT_TRUE(run({"sox", "-n", "-r", "44100", "-c", "1", "-b", "16", folder.file("t.wav"), "synth", "2", "sine", "300"}));
    ASSERT_TRUE(run({"lame", "--quiet", folder.file("t.wav"), folder.file("t.mp3")}));
    // Without gapless trimming mpg123 keeps the encoder's delay and padding, and --no-infoframe
    // makes it decode the info frame as audio, so its length matches a count of all frames.
    ASSERT_TRUE(run({"mpg123", "-q", "--no-gapless", "--no-infoframe", "-w", folder.file("ref.wav"), folder.file("t.mp3")}));
    const soundtest::Decoded reference = soundtest::readBack(folder.file("ref.wav"), 32767.0f);
    const Outcome o = define("sample -1 " + folder.file("t.mp3"));
    ASSERT_EQ(o.error, "");
    // The lengths must agree before the loop, which indexes the reference by table position; one
    // index serves both because the file is mono. The stride of 97 checks a sparse selection of
    // samples.
    ASSERT_EQ(static_cast<int64_t>(o.data.size()), reference.frames());
    EXPECT_EQ(o.rate, 44100);
    for (size_t i = 0; i < o.data.size(); i += 97) ASSERT_FLOAT_EQ(o.data[i], reference.samples[i]) << i;
}

// hrtf picks a file by elevation (to a multiple of 10) and azimuth (folded
// onto 0..180, the ears swapping above 180), trying larger azimuths up to
// 180 until a file opens.
TEST(Hrtf, FileChoice) {
    soundtest::TempFolder folder;
    ASSERT_EQ(::mkdir(folder.file("compact").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(folder.file("diffuse").c_str(), 0755), 0);
    // The choice depends on which of these files open, not on their sound, so four frames are
    // enough.
    for (const char* name : {"compact/H20e090a.wav", "compact/H-20e090a.wav", "compact/H0e090a.wav", "compact/H0e095a.wav",
                             "compact/H90e000a.wav", "compact/H30e180a.wav", "diffuse/H0e090a.wav"})
        soundtest::writeBytes(folder.file(name), rampWav(4));
    struct Case {
        int elevation, azimuth;
        bool diffuse;
        int leftRight;
        const char* file;
        int channel;
    };
    // Elevation goes to the nearest ten, with 25 going down to 20 and 26 up to 30. Azimuth 270
    // folds to 360 - 270 = 90 and flips leftRight, so 0 reads channel 1. At elevation 30, azimuth
    // 100 climbs to 180, where the one file for that elevation is.
    const Case cases[] = {
        {23, 90, false, 0, "compact/H20e090a.wav", 0},
        {25, 90, false, 1, "compact/H20e090a.wav", 1},
        {-23, 90, false, 0, "compact/H-20e090a.wav", 0},
        {0, 270, false, 0, "compact/H0e090a.wav", 1},
        {0, 270, false, 1, "compact/H0e090a.wav", 0},
        {4, 91, false, 0, "compact/H0e095a.wav", 0},  // the next azimuth that exists
        {90, 0, false, 0, "compact/H90e000a.wav", 0},
        {86, 180, false, 0, "compact/H90e180a.wav", 0},  // nothing up to 180: the last name tried
        {26, 100, false, 0, "compact/H30e180a.wav", 0},
        {0, 90, true, 0, "diffuse/H0e090a.wav", 0},
    };
    for (const Case& c : cases) {
        const tables::gen::HrtfChoice choice = tables::gen::chooseHrtf(folder.path(), c.elevation, c.azimuth, c.diffuse, c.leftRight);
        EXPECT_EQ(choice.file, folder.file(c.file)) << c.elevation << " " << c.azimuth;
        EXPECT_EQ(choice.channel, c.channel) << c.elevation << " " << c.azimuth;
    }
    // With the working folder ".", names are relative to the current folder.
    EXPECT_EQ(tables::gen::chooseHrtf(".", 23, 90, false, 0).file.substr(0, 8), "compact/");
}

TEST(Hrtf, DefinitionsReadTheChosenChannel) {
    soundtest::TempFolder folder;
    soundtest::DisabledLibraries ownParser("Libsnd");
    ASSERT_EQ(::mkdir(folder.file("compact").c_str(), 0755), 0);
    soundtest::writeBytes(folder.file("compact/H0e090a.wav"), rampWav(128, 44100));
    // The sound file folder outlives this test, so the old value is copied here and put back at
    // the end.
    const std::string before = tables::soundFileFolder();
    tables::setSoundFileFolder(folder.path().c_str());

    const Outcome l = define("hrtf 0 90 0 0");
    // Azimuth 270 folds to 90, so both definitions read the same file: frame 5 is 5/32767 on the
    // left and -5/32767 on the right.
    const Outcome r = define("hrtf 0 270 0 0");
    ASSERT_EQ(l.error, "");
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(l.data.size(), 128u);
    EXPECT_EQ(l.rate, 44100);
    EXPECT_EQ(l.data[5], left(5));
    EXPECT_EQ(r.data[5], right(5));  // above 180 the other ear

    const std::string wrong = "hrtf:: wrong parameters...check elevation (between -90 and 90) and azimuth (between 0 and 360)";
    // Each definition is one step outside a limit; the last one fails on leftRight, under the same
    // message.
    for (const char* definition : {"hrtf 91 90 0 0", "hrtf -91 90 0 0", "hrtf 0 361 0 0", "hrtf 0 -1 0 0", "hrtf 0 90 0 2"})
        EXPECT_EQ(define(definition).error, wrong) << definition;
    EXPECT_EQ(define("hrtf 0 90 0").error,
              "hrtf:: need at least four parameters (elevation <-90,90> , azimuth <0,360> (0=front of noose), which set, leftRight <0 or 1>)");
    // No file exists for elevation 40, so the search runs on to azimuth 180 and the error names
    // that last candidate, in the wording that `sample` uses.
    EXPECT_EQ(define("hrtf 40 90 0 0").error, "table:: sample not found or invalid - " + folder.file("compact/H40e180a.wav"));
    tables::setSoundFileFolder(before.c_str());
}
