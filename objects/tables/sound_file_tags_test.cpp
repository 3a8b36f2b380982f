// Tags of Ogg and MP3 files made by oggenc and lame, and hand-made ID3 tags
// of the three versions.
#include <gtest/gtest.h>

#include "objects/tables/id3_reader.h"
#include "objects/tables/sound_file_reader.h"
#include "objects/tables/sound_file_tags.h"
#include "objects/tables/sound_test_support.h"

using soundtest::run;
using tables::getTag;

// The encoded files are made once for the whole suite and shared through the static folder; the
// tests only read them, so their order does not matter.
class Tags : public ::testing::Test {
protected:
    static soundtest::TempFolder* folder;
    static std::string file(const std::string& name) { return folder->file(name); }

    static void SetUpTestSuite() {
        folder = new soundtest::TempFolder;
        // Half a second at 44100 Hz gives 22050 samples per channel, the number META_LENGTH must
        // report for the Ogg file.
        ASSERT_TRUE(run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", file("t.wav"), "synth", "0.5", "sine", "300"}));
        ASSERT_TRUE(run({"oggenc", "-Q", "-c", "ARTISTSORT=Sorted", "-c", "ARTIST=Some One", "-c", "DATE=1999", "-c",
                         "title=Tune", "-o", file("t.ogg"), file("t.wav")}));
        ASSERT_TRUE(run({"lame", "--quiet", "--add-id3v2", "--tt", "Tune", "--ta", "Some One", "--tl", "Album", "--ty",
                         "2001", "--tn", "7", "--tc", "a comment", file("t.wav"), file("t.mp3")}));
        ASSERT_TRUE(run({"lame", "--quiet", "--id3v1-only", "--tt", "Old Style", "--ta", "Old Artist", "--ty", "1987",
                         file("t.wav"), file("v1.mp3")}));
        ASSERT_TRUE(run({"cp", file("t.ogg"), file("t.ogg.copy")}));
    }
    static void TearDownTestSuite() {
        delete folder;
        folder = nullptr;
    }
};
soundtest::TempFolder* Tags::folder = nullptr;

TEST_F(Tags, OggComments) {
    EXPECT_EQ(getTag(file("t.ogg"), "artist"), "Some One");  // not ARTISTSORT, which comes first
    EXPECT_EQ(getTag(file("t.ogg"), "TITLE"), "Tune");
    EXPECT_EQ(getTag(file("t.ogg"), "year"), "1999");
    EXPECT_EQ(getTag(file("t.ogg"), "album"), "");
    EXPECT_EQ(getTag(file("t.ogg"), "META_LENGTH"), "22050");
    EXPECT_EQ(getTag(file("t.ogg.copy"), "artist"), "");  // only names ending in ".ogg"
    EXPECT_EQ(getTag(file("missing.ogg"), "artist"), "");
    soundtest::DisabledLibraries off("vorbisfile");
    EXPECT_EQ(getTag(file("t.ogg"), "artist"), "");
}

TEST_F(Tags, Mp3TextFrames) {
    struct Case {
        const char* file;
        const char* field;
        const char* value;
    };
    // t.mp3 is asked by plain names in either case and by the raw frame id TIT2. v1.mp3 was
    // encoded with --id3v1-only, so its answers come from an ID3v1 tag. The composer and the v1
    // album were not set, and t.wav has the wrong ending, so these give an empty string.
    const Case cases[] = {
        {"t.mp3", "title", "Tune"},     {"t.mp3", "ARTIST", "Some One"}, {"t.mp3", "album", "Album"},
        {"t.mp3", "year", "2001"},      {"t.mp3", "track", "7"},         {"t.mp3", "comment", "a comment"},
        {"t.mp3", "TIT2", "Tune"},      {"t.mp3", "composer", ""},       {"v1.mp3", "title", "Old Style"},
        {"v1.mp3", "artist", "Old Artist"}, {"v1.mp3", "year", "1987"},  {"v1.mp3", "album", ""},
        {"t.wav", "title", ""},         {"missing.mp3", "title", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(getTag(file(c.file), c.field), c.value) << c.file << " " << c.field;

    tables::SoundFileReader reader;
    reader.open(file("t.mp3"), "test");
    // The expected length comes from the reader's frame index, completed first so that
    // totalFrames() covers the whole file.
    reader.frameIndex().complete();
    EXPECT_EQ(getTag(file("t.mp3"), "META_LENGTH"), std::to_string(reader.totalFrames()));
    soundtest::DisabledLibraries off("id3wrap");
    EXPECT_EQ(getTag(file("t.mp3"), "title"), "");
}

namespace {

// Splits n into four groups of 7 bits, highest first, leaving each top bit clear: 200 becomes 0,
// 0, 1, 72, since 128 + 72 = 200. Values must stay below 2^28 to fit.
std::string syncsafe(uint32_t n) {
    return {static_cast<char>((n >> 21) & 127), static_cast<char>((n >> 14) & 127), static_cast<char>((n >> 7) & 127),
            static_cast<char>(n & 127)};
}
std::string big32(uint32_t n) {
    return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}
// Builds the 10-byte ID3v2 header, whose size field counts just the bytes after it. The zero
// revision is appended as a char, because a string literal would end at the NUL and add nothing.
std::string tag(int version, int flags, const std::string& frames) {
    return std::string("ID3") + static_cast<char>(version) + '\0' + static_cast<char>(flags) + syncsafe(frames.size()) + frames;
}

}  // namespace

// Hand-made tags: version 2.2 ids and sizes, 2.3 with UTF-16 and an extended
// header, 2.4 with syncsafe frame sizes, UTF-8 and unsynchronisation.
TEST(Id3Reader, VersionsAndEncodings) {
    soundtest::TempFolder folder;
    // The explicit lengths keep the embedded zero bytes. The first byte selects the encoding: 0
    // for Latin-1, 1 for UTF-16 with a byte order mark.
    const std::string latin1 = std::string("\0Caf\xe9", 5);
    const std::string utf16 = std::string("\x01\xff\xfeH\0i\0\0\0", 9);  // BOM little-endian "Hi"
    // Encoding byte, language "eng", an empty description with its NUL, then the text: 1 + 3 + 1 +
    // 4 = 9 bytes.
    const std::string comment = std::string("\0eng\0said", 9);
    struct Case {
        const char* label;
        std::string bytes;
        const char* field;
        const char* value;
    };
    // Version 2.2 frame headers take 6 bytes, the later ones 10. The 200-byte 2.4 frame is 1
    // encoding byte, 4 digits and 195 zeros; its size bytes 0, 0, 1, 72 read as plain big-endian
    // would be 328, more than the tag holds. In the unsynchronised frame FF 00 shrinks to FF,
    // leaving FF 41, which is C3 BF 41 in UTF-8.
    const Case cases[] = {
        {"2.2", tag(2, 0, std::string("TT2\0\0\x05", 6) + latin1), "TITLE", "Caf\xc3\xa9"},
        {"2.2 comment", tag(2, 0, std::string("COM\0\0\x09", 6) + comment), "COMMENT", "said"},
        {"2.3 UTF-16", tag(3, 0, "TPE1" + big32(9) + std::string("\0\0", 2) + utf16), "ARTIST", "Hi"},
        {"2.3 extended header", tag(3, 0x40, big32(6) + std::string(6, '\0') + "TALB" + big32(5) + std::string("\0\0", 2) + latin1),
         "ALBUM", "Caf\xc3\xa9"},
        {"2.4 syncsafe UTF-8", tag(4, 0, "TDRC" + syncsafe(200) + std::string("\0\0", 2) + "\x03" + "2004" + std::string(195, '\0')),
         "YEAR", "2004"},
        {"2.4 unsynchronised frame",
         tag(4, 0, "TIT2" + syncsafe(4) + std::string("\0\x02", 2) + std::string("\x00\xff\x00\x41", 4)), "TITLE", "\xc3\xbf" "A"},
        {"2.3 compressed frame is skipped", tag(3, 0, "TIT2" + big32(5) + std::string("\0\x80", 2) + latin1), "TITLE", ""},
        {"padding ends the frames", tag(3, 0, std::string(20, '\0') + "TIT2" + big32(5) + std::string("\0\0", 2) + latin1), "TITLE", ""},
        {"frame larger than the tag", tag(3, 0, "TIT2" + big32(500) + std::string("\0\0", 2) + latin1), "TITLE", ""},
        {"version 5", tag(5, 0, "TIT2" + big32(5) + std::string("\0\0", 2) + latin1), "TITLE", ""},
    };
    int index = 0;
    for (const Case& c : cases) {
        const std::string path = folder.file("f" + std::to_string(index++) + ".mp3");
        soundtest::writeBytes(path, c.bytes + std::string(64, '\0'));
        EXPECT_EQ(tables::id3::readText(path, c.field), c.value) << c.label;
    }
}
