// The sound-file reader against the formats' own command-line decoders: each
// file is made at test time with sox, oggenc or lame, decoded by us and by
// the reference tool, and compared sample by sample.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "objects/core/qel_error.h"
#include "objects/tables/sound_file_reader.h"
#include "objects/tables/sound_test_support.h"

using soundtest::Decoded;
using soundtest::run;
using tables::SoundFileReader;

namespace {

// What one whole decode gave. The initial kind, -2, is none of the reader's kinds, so a result
// that was never filled in cannot pass a comparison.
struct Read {
    int kind = -2;
    int rate = 0;
    int channels = 0;
    int64_t total = 0;
    std::vector<float> left, right;
};

// Decodes a file to its end in blocks of `block` frames. The facts about the file are taken before
// the loop, because the reader closes itself at the end and totalFrames() is then 0.
Read readAll(const std::string& path, int block = 1000) {
    Read r;
    SoundFileReader reader;
    reader.setbuffersize(block);
    reader.open(path, "test");
    r.kind = reader.kind();
    r.rate = reader.sampleRate();
    r.channels = reader.channels();
    // The MPEG total comes from the frame index, so the index has to be finished before the total
    // is asked for.
    if (reader.kind() == SoundFileReader::kMpeg) reader.frameIndex().complete();
    r.total = reader.totalFrames();
    std::vector<float> l(block), rr(block);
    // Ends because a short block closes the file; keepOpenAtEnd must stay off here, or this would
    // loop for ever.
    while (reader.isOpen()) {
        const int got = reader.readBlock(l.data(), rr.data());
        // Only the delivered frames are kept; the zeros that fill up the last block would spoil
        // the length comparison.
        r.left.insert(r.left.end(), l.begin(), l.begin() + got);
        r.right.insert(r.right.end(), rr.begin(), rr.begin() + got);
    }
    return r;
}

// Returns the error text of a failed open. A successful open gives a sentence naming the back end,
// which matches none of the expected texts and shows in the test output what accepted the file.
std::string openFailure(const std::string& path) {
    SoundFileReader reader;
    try {
        reader.open(path, "table");
    } catch (const QelError& e) {
        return e.text();
    }
    return "opened as kind " + std::to_string(reader.kind());
}

// Largest difference between our channels and the reference's first two.
float largestDifference(const Read& ours, const Decoded& reference) {
    float worst = 0.0f;
    // Runs over our length, so callers first assert that both lengths agree. An empty decode would
    // give 0, a perfect match, which the same check rules out.
    for (size_t i = 0; i < ours.left.size(); ++i) {
        const int64_t frame = static_cast<int64_t>(i);
        const float l = reference.at(frame, 0);
        // A mono reference is compared with both of our sides, as the reader copies mono to left
        // and right.
        const float r = reference.channels > 1 ? reference.at(frame, 1) : l;
        worst = std::max({worst, std::fabs(ours.left[i] - l), std::fabs(ours.right[i] - r)});
    }
    return worst;
}

// Makes the encoded files and their reference decodes once for the whole suite; the tests share
// them through the static folder and only add files of their own. The outside tools sox, oggenc,
// oggdec, lame and mpg123 must be installed, as a failed run fails the set-up.
class Formats : public ::testing::Test {
protected:
    static soundtest::TempFolder* folder;
    static std::string file(const std::string& name) { return folder->file(name); }

    static void SetUpTestSuite() {
        folder = new soundtest::TempFolder;
        const std::string stereo = file("stereo.wav");
        // Two tones plus a little noise, so every sample differs.
        ASSERT_TRUE(run({"sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", stereo, "synth", "1.3", "sine", "440",
                         "sine", "660", "gain", "-3", "dither", "-s"}));
        // Half a second at 22050 Hz is 11025 frames, a number that the block test below relies on
        // through mono16.wav.
        ASSERT_TRUE(run({"sox", "-R", "-n", "-r", "22050", "-c", "1", "-b", "8", file("mono8.wav"), "synth", "0.5", "sine", "300"}));
        // Three channels, so that libsndfile's path has to pick the first two out of wider frames.
        ASSERT_TRUE(run({"sox", "-R", "-n", "-r", "48000", "-c", "3", "-b", "24", file("three.aiff"), "synth", "0.4", "sine",
                         "200", "sine", "500", "sine", "900"}));
        ASSERT_TRUE(run({"sox", "-R", stereo, file("stereo.flac")}));
        ASSERT_TRUE(run({"oggenc", "-Q", "-q", "4", "-o", file("stereo.ogg"), stereo}));
        ASSERT_TRUE(run({"sox", "-R", file("mono8.wav"), "-b", "16", file("mono16.wav")}));
        // Becomes the MP3 with small frames: at 16000 Hz a frame is 576 samples, or 36 ms, which
        // at 32 kbit/s is 144 bytes. Seeking in it needs 8 frames of run-up to pass 1024 bytes,
        // where stereo.mp3 with about 418 bytes a frame needs only 3.
        ASSERT_TRUE(run({"sox", "-R", "-n", "-r", "16000", "-c", "2", "-b", "16", file("noise.wav"), "synth", "2", "pinknoise"}));
        ASSERT_TRUE(run({"lame", "--quiet", "-b", "32", file("noise.wav"), file("noise.mp3")}));
        ASSERT_TRUE(run({"oggenc", "-Q", "-o", file("mono.ogg"), file("mono16.wav")}));
        ASSERT_TRUE(run({"lame", "--quiet", "-b", "128", stereo, file("stereo.mp3")}));
        ASSERT_TRUE(run({"lame", "--quiet", "-m", "m", "-b", "32", "--resample", "22.05", file("mono16.wav"),
                         file("mono.mp3")}));
        // The tag stands before the first audio frame, so opening this file depends on starting
        // the header search in the right place.
        ASSERT_TRUE(run({"lame", "--quiet", "--id3v2-only", "--tt", "A title long enough to matter", stereo,
                         file("tagged.mp3")}));

        // The references: each format's own decoder to 16-bit WAV.
        ASSERT_TRUE(run({"oggdec", "-Q", "-o", file("stereo.ogg.wav"), file("stereo.ogg")}));
        ASSERT_TRUE(run({"oggdec", "-Q", "-o", file("mono.ogg.wav"), file("mono.ogg")}));
        // The two switches match the flags InitMP3 sets. With gapless trimming or the info frame
        // honoured, the reference would have fewer samples than the reader delivers.
        for (const char* name : {"stereo.mp3", "mono.mp3", "tagged.mp3", "noise.mp3"})
            ASSERT_TRUE(run({"mpg123", "-q", "--no-gapless", "--no-infoframe", "-w", file(std::string(name) + ".wav"),
                             file(name)}));
        // Float output keeps the reference free of a second rounding to 16 bits.
        ASSERT_TRUE(run({"sox", file("stereo.flac"), "-e", "floating-point", "-b", "32", file("stereo.flac.f32.wav")}));
        ASSERT_TRUE(run({"sox", file("three.aiff"), "-e", "floating-point", "-b", "32", file("three.aiff.f32.wav")}));
    }
    static void TearDownTestSuite() {
        delete folder;
        folder = nullptr;
    }
};
soundtest::TempFolder* Formats::folder = nullptr;

}  // namespace

// Each back end decodes exactly what the reference decoder does. Decoders
// that produce 16-bit samples are compared through the reader's scale
// 1/32767 (tolerance: rounding of one float multiplication); libsndfile's
// floats are compared with sox's float output.
TEST_F(Formats, EachBackEndMatchesTheReferenceDecoder) {
    // One decode to check: the file, its reference, the expected facts and the libraries to switch
    // off for it. The divisor turns the reference's 16-bit samples into floats and must match the
    // scale of the back end expected.
    struct Case {
        const char* name;
        const char* reference;
        float divisor;  // 0: the reference is float
        int kind;
        int rate;
        int channels;
        const char* disabled;
    };
    // stereo.wav appears twice, because the back end decides the scale: our own parser divides by
    // 32767, libsndfile by 32768. mono.ogg is expected with two channels, since the Vorbis back
    // end never reports fewer, while mono.mp3 reports one.
    const Case cases[] = {
        {"stereo.wav", "stereo.wav", 32767.0f, SoundFileReader::kWav, 44100, 2, "Libsnd"},
        {"mono8.wav", "mono8.wav", 0.0f, SoundFileReader::kWav, 22050, 1, "Libsnd"},  // (x - 128) / 128 both
        {"stereo.wav", "stereo.wav", 32768.0f, SoundFileReader::kSndfile, 44100, 2, ""},
        {"stereo.flac", "stereo.flac.f32.wav", 0.0f, SoundFileReader::kSndfile, 44100, 2, ""},
        {"three.aiff", "three.aiff.f32.wav", 0.0f, SoundFileReader::kSndfile, 48000, 3, ""},
        {"stereo.ogg", "stereo.ogg.wav", 32767.0f, SoundFileReader::kVorbis, 44100, 2, ""},
        {"mono.ogg", "mono.ogg.wav", 32767.0f, SoundFileReader::kVorbis, 22050, 2, ""},
        {"stereo.mp3", "stereo.mp3.wav", 32767.0f, SoundFileReader::kMpeg, 44100, 2, ""},
        {"mono.mp3", "mono.mp3.wav", 32767.0f, SoundFileReader::kMpeg, 22050, 1, ""},
        {"tagged.mp3", "tagged.mp3.wav", 32767.0f, SoundFileReader::kMpeg, 44100, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " disabled: " + c.disabled);
        // Has to stand before readAll, as a reader fixes its available back ends in its
        // constructor.
        soundtest::DisabledLibraries off(c.disabled);
        const Read ours = readAll(file(c.name));
        Decoded reference = soundtest::readBack(file(c.reference), c.divisor);
        // Guards against a reference that came out empty or nearly so, against which a broken
        // decode could pass.
        ASSERT_GT(reference.frames(), 1000);
        EXPECT_EQ(ours.kind, c.kind);
        EXPECT_EQ(ours.rate, c.rate);
        EXPECT_EQ(ours.channels, c.channels);
        EXPECT_EQ(ours.total, reference.frames());
        // An assertion, not an expectation: the comparison below reads the reference at each of
        // our frame numbers.
        ASSERT_EQ(static_cast<int64_t>(ours.left.size()), reference.frames());
        EXPECT_LE(largestDifference(ours, reference), c.divisor > 0.0f ? 1e-7f : 1e-6f);
    }
}

TEST_F(Formats, BlocksEndWithZerosAndTheFileCloses) {
    SoundFileReader reader;
    // 11025 frames in blocks of 4096 come out as 4096, 4096 and 2833, so the third read is the
    // short one that closes the file.
    reader.setbuffersize(4096);
    reader.open(file("mono16.wav"), "test");  // 11025 frames
    ASSERT_EQ(reader.totalFrames(), 11025);
    // The 9.0 marks places that were never written; the zeros checked below must have come from
    // the reader.
    std::vector<float> left(4096, 9.0f), right(4096, 9.0f);
    EXPECT_EQ(reader.readBlock(left.data(), right.data()), 4096);
    EXPECT_EQ(left, right);  // a mono file gives the same samples on both sides
    EXPECT_EQ(reader.readBlock(left.data(), right.data()), 4096);
    EXPECT_EQ(reader.readBlock(left.data(), right.data()), 11025 - 8192);
    EXPECT_EQ(reader.kind(), SoundFileReader::kNone);
    // The position outlives the close and tells how many frames were delivered.
    EXPECT_EQ(reader.position(), 11025);
    for (int i = 11025 - 8192; i < 4096; ++i) ASSERT_EQ(left[i], 0.0f) << i;
    // Marked again, to show that a read with no file open still clears the whole block.
    std::fill(left.begin(), left.end(), 9.0f);
    EXPECT_EQ(reader.readBlock(left.data(), right.data()), 0);
    EXPECT_EQ(left, std::vector<float>(4096, 0.0f));
    EXPECT_EQ(reader.totalFrames(), 0);
}

// Positioning per back end: after a seek the next samples are those of the
// reference at the target (MPEG through the frame index, with the decoder
// primed by earlier frames so the bit reservoir is filled).
TEST_F(Formats, SeeksLandOnTheTargetFrame) {
    struct Case {
        const char* name;
        const char* reference;
        float divisor;
        const char* disabled;
    };
    const Case cases[] = {
        {"stereo.wav", "stereo.wav", 32767.0f, "Libsnd"},
        {"stereo.wav", "stereo.wav", 32768.0f, ""},
        {"stereo.ogg", "stereo.ogg.wav", 32767.0f, ""},
        {"stereo.mp3", "stereo.mp3.wav", 32767.0f, ""},
        {"mono.mp3", "mono.mp3.wav", 32767.0f, ""},
    };
    for (const Case& c : cases) {
        // In force before the reader inside the loop is made; with it stereo.wav goes to our own
        // parser, without it to libsndfile.
        soundtest::DisabledLibraries off(c.disabled);
        const Decoded reference = soundtest::readBack(file(c.reference), c.divisor);
        const int64_t length = reference.frames();
        // The first frame, the one after it, two places inside the file and one near the end. The
        // last leaves 700 frames, so a block of 512 is still full there.
        for (int64_t target : {int64_t(0), int64_t(1), length / 3, length / 2 + 17, length - 700}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(target));
            SoundFileReader reader;
            reader.setbuffersize(512);
            reader.open(file(c.name), "test");
            // MPEG seeks look their target up in the index, and one that is not finished may lack
            // it.
            if (reader.kind() == SoundFileReader::kMpeg) reader.frameIndex().complete();
            ASSERT_TRUE(reader.seekFrame(target));
            // Also checks that the frames dropped on the way from the earlier starting point were
            // counted exactly.
            EXPECT_EQ(reader.position(), target);
            std::vector<float> left(512), right(512);
            const int got = reader.readBlock(left.data(), right.data());
            ASSERT_EQ(got, std::min<int64_t>(512, reference.frames() - target));
            float worst = 0.0f;
            for (int i = 0; i < got; ++i) {
                worst = std::max(worst, std::fabs(left[i] - reference.at(target + i, 0)));
                // A mono reference has no channel 1, so its channel 0 stands for the right side
                // too.
                worst = std::max(worst, std::fabs(right[i] - reference.at(target + i, reference.channels > 1 ? 1 : 0)));
            }
            EXPECT_LE(worst, 1e-7f);
        }
    }
    SoundFileReader reader;
    reader.open(file("stereo.mp3"), "test");
    reader.frameIndex().complete();
    // The last valid target is one less than the total. For MPEG, the frame after it is refused
    // and not clamped as in a WAV file.
    EXPECT_FALSE(reader.seekFrame(reader.totalFrames()));  // beyond the last frame
    EXPECT_TRUE(reader.seekSeconds(0.5));
    // 0.5 s times 44100 Hz; without a time seek of its own, MPEG goes through seekFrame.
    EXPECT_EQ(reader.position(), 22050);
}

// Every seek target, not just a few: a decoder started part-way through must
// give the very samples of a decode from the beginning (bit reservoir,
// overlap and the synthesis filter's buffer phase all matter here).
TEST_F(Formats, MpegSeeksAreExactEverywhere) {
    // Three frame sizes, about 418, 104 and 144 bytes, so the run-up before a target takes 3, 10
    // and 8 frames before it is rounded to the period of 8.
    for (const char* name : {"stereo.mp3", "mono.mp3", "noise.mp3"}) {
        const Decoded reference = soundtest::readBack(file(std::string(name) + ".wav"), 32767.0f);
        SoundFileReader reader;
        reader.setbuffersize(64);
        std::vector<float> left(64), right(64);
        int mismatches = 0;
        // The step of 331 shares no factor with the frame lengths of 1152 and 576 samples, so the
        // targets wander through the frame: 0, 331, 662, 993, then 1324, which is 172 in the next
        // one. The bound keeps a full block of 64 after each target.
        for (int64_t target = 0; target + 64 <= reference.frames(); target += 331) {
            // Opening again closes the file before it and gives each target a new decoder and
            // index, so no seek can profit from the one before.
            reader.open(file(name), "test");
            reader.frameIndex().complete();
            ASSERT_TRUE(reader.seekFrame(target)) << name << " " << target;
            ASSERT_EQ(reader.readBlock(left.data(), right.data()), 64);
            for (int i = 0; i < 64; ++i)
                if (left[i] != reference.at(target + i, 0)) ++mismatches;
        }
        EXPECT_EQ(mismatches, 0) << name;
    }
}

// A name ending in '3' is tried as MPEG audio and never given to libsndfile;
// without the MPEG decoder it gets the missing-library text unless the WAV
// parser reads it.
TEST_F(Formats, SwitchedOffLibrariesChangeTheBackEndOrTheText) {
    {
        soundtest::DisabledLibraries off("mpglib");
        // The WAV parser is still asked and refuses the MP3 data; only then does the
        // missing-library text appear.
        EXPECT_EQ(openFailure(file("stereo.mp3")),
                  "table:: \"mpglib\" library not found to decode file - " + file("stereo.mp3"));
        EXPECT_EQ(readAll(file("stereo.ogg")).kind, SoundFileReader::kVorbis);
    }
    {
        soundtest::DisabledLibraries off("vorbisfile");
        EXPECT_EQ(readAll(file("stereo.ogg")).kind, SoundFileReader::kSndfile);  // libsndfile knows Ogg too
    }
    {
        // With both switched off, only the built-in WAV parser remains for names that do not end
        // in '3', so Ogg and FLAC fail while WAV still reads.
        soundtest::DisabledLibraries off("vorbisfile, Libsnd");
        EXPECT_EQ(openFailure(file("stereo.ogg")), "table:: sample not found or invalid - " + file("stereo.ogg"));
        EXPECT_EQ(openFailure(file("stereo.flac")), "table:: sample not found or invalid - " + file("stereo.flac"));
        EXPECT_EQ(readAll(file("stereo.wav")).kind, SoundFileReader::kWav);
    }
    // WAV data under a name ending in '3': the MPEG attempt has to refuse it before the WAV parser
    // gets its turn.
    ASSERT_TRUE(run({"cp", file("stereo.wav"), file("wave.take3")}));
    EXPECT_EQ(readAll(file("wave.take3")).kind, SoundFileReader::kWav);
    // No such file exists yet; the copy two statements down makes it. A missing file and one in
    // the wrong format get the same text.
    EXPECT_EQ(openFailure(file("stereo.flac") + "3"), "table:: sample not found or invalid - " + file("stereo.flac") + "3");
    // libsndfile could read this FLAC data, as it does under the other name, but the '3' keeps it
    // from being asked.
    ASSERT_TRUE(run({"cp", file("stereo.flac"), file("stereo.flac3")}));
    EXPECT_EQ(openFailure(file("stereo.flac3")), "table:: sample not found or invalid - " + file("stereo.flac3"));
    {
        soundtest::DisabledLibraries off("mpglib");
        // The text follows the name and not the contents: FLAC data also gets the missing MPEG
        // library message.
        EXPECT_EQ(openFailure(file("stereo.flac3")), "table:: \"mpglib\" library not found to decode file - " + file("stereo.flac3"));
        EXPECT_EQ(readAll(file("wave.take3")).kind, SoundFileReader::kWav);
    }
    EXPECT_EQ(openFailure(file("nothing-here.wav")), "table:: sample not found or invalid - " + file("nothing-here.wav"));
}

// The reader's own WAV parser: what it refuses and what it still reads.
TEST(WavParser, RefusalsAndAcceptedVariants) {
    using soundtest::le16;
    using soundtest::le32;
    soundtest::TempFolder folder;
    // Without this libsndfile would be tried first and could accept files that our own parser is
    // meant to refuse.
    soundtest::DisabledLibraries off("Libsnd");
    // Four 16-bit samples, which are two stereo frames or 8 bytes of data.
    const std::string frames = le16(1000) + le16(-1000) + le16(32767) + le16(-32768);
    const std::string good = soundtest::wavBytes(2, 8000, 16, frames);
    std::string noFmt = good;
    // The format tag starts right after the 12 bytes of the RIFF header. With it spoilt, the
    // search runs to the end of the file.
    noFmt.replace(12, 4, "fmX ");
    std::string noData = good;
    // 12 header bytes, 8 for the chunk's tag and length and 16 of format data put the data tag at
    // 36, its length at 40 and the samples at 44.
    noData.replace(36, 4, "daTa");
    struct Case {
        const char* label;
        std::string bytes;
        bool reads;
        int64_t frames;
    };
    // The cuts fall at different reads: 10 is inside the 12-byte header, 30 inside the format data
    // that ends at 36, and 41 leaves one of the four length bytes. Cutting after 44 + 6 leaves 6
    // of 8 sample bytes, one whole frame. 1000 channels is the most accepted: 4000 bytes / 2 /
    // 1000 are 2 frames.
    const Case cases[] = {
        {"canonical", good, true, 2},
        {"no fmt chunk", noFmt, false, 0},
        {"no data chunk", noData, false, 0},
        {"format tag 3 (float)", soundtest::wavBytes(2, 8000, 16, frames, 3), false, 0},
        {"24 bits", soundtest::wavBytes(2, 8000, 24, frames.substr(0, 6)), false, 0},
        {"no channels", soundtest::wavBytes(0, 8000, 16, frames), false, 0},
        {"1001 channels", soundtest::wavBytes(1001, 8000, 16, frames), false, 0},
        {"rate 0", soundtest::wavBytes(2, 0, 16, frames), false, 0},
        {"not RIFF", "RIFX" + good.substr(4), false, 0},
        {"not WAVE", good.substr(0, 8) + "AVI " + good.substr(12), false, 0},
        {"cut in the RIFF header", good.substr(0, 10), false, 0},
        {"cut in the fmt chunk", good.substr(0, 30), false, 0},
        {"cut before the data length", good.substr(0, 41), false, 0},
        {"empty file", "", false, 0},
        {"data cut short: only what is there", good.substr(0, 44 + 6), true, 1},
        {"a chunk before fmt", good.substr(0, 12) + "LIST" + le32(4) + "abcd" + good.substr(12), true, 2},
        {"fmt with an extension", good.substr(0, 16) + le32(18) + good.substr(20, 16) + le16(0) + good.substr(36), true, 2},
        {"1000 channels", soundtest::wavBytes(1000, 8000, 16, std::string(4000, '\0')), true, 2},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Numbered names give each case its own file, so none reads the bytes of another.
        const std::string path = folder.file("case" + std::to_string(index++) + ".wav");
        soundtest::writeBytes(path, c.bytes);
        if (!c.reads) {
            EXPECT_EQ(openFailure(path), "table:: sample not found or invalid - " + path);
            continue;
        }
        const Read r = readAll(path);
        EXPECT_EQ(r.kind, SoundFileReader::kWav);
        EXPECT_EQ(r.total, c.frames);
        ASSERT_EQ(static_cast<int64_t>(r.left.size()), c.frames);
        // The wide file holds only zeros, so the two sample values below do not apply to it.
        if (c.frames >= 1 && std::string(c.label) != "1000 channels") {
            EXPECT_FLOAT_EQ(r.left[0], 1000.0f / 32767.0f);
            EXPECT_FLOAT_EQ(r.right[0], -1000.0f / 32767.0f);
        }
    }
}

TEST(WavParser, SampleScaling) {
    soundtest::TempFolder folder;
    soundtest::DisabledLibraries off("Libsnd");
    // The two ends of the 16-bit range, to fix the divisor: only the positive one lands exactly on
    // 1.
    soundtest::writeBytes(folder.file("m16.wav"), soundtest::wavBytes(1, 44100, 16, soundtest::le16(-32768) + soundtest::le16(32767)));
    // The length is passed because the first byte is zero, at which a plain C string would end.
    soundtest::writeBytes(folder.file("m8.wav"), soundtest::wavBytes(1, 44100, 8, std::string("\x00\xff\x80", 3)));
    const Read r16 = readAll(folder.file("m16.wav"));
    ASSERT_EQ(r16.left.size(), 2u);
    // -32768 / 32767, a little below -1; the reader does not clip it.
    EXPECT_FLOAT_EQ(r16.left[0], -1.0000305f);
    EXPECT_EQ(r16.left[1], 1.0f);
    EXPECT_EQ(r16.right, r16.left);
    const Read r8 = readAll(folder.file("m8.wav"));
    ASSERT_EQ(r8.left.size(), 3u);
    EXPECT_EQ(r8.left[0], -1.0f);
    // 255 / 128 - 1. The 8-bit range reaches -1 exactly but stays one step short of 1.
    EXPECT_EQ(r8.left[1], 0.9921875f);
    EXPECT_EQ(r8.left[2], 0.0f);
}
