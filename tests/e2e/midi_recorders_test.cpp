// midiToDisk and scoreToDisk through the real binary: a signal that ends the
// engine leaves their running recordings complete.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/engine_process.h"
#include "tests/support/patch_requests.h"
#include "tests/support/temp_files.h"

namespace {

// Copies the bits unchanged, since a numeric conversion would give the float a different bit
// pattern and lose the message bytes.
float packed(uint32_t message) {
    float value;
    std::memcpy(&value, &message, sizeof value);
    return value;
}

// Big-endian read: bytes 00 00 01 02 give 258. The uint8_t casts keep bytes from 0x80 up from
// sign-extending; the caller ensures at + 3 is inside the string.
uint32_t be32(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
           uint8_t(b[at + 3]);
}

}  // namespace

TEST(MidiRecorders, EndingSignalsCompleteMidiAndScoreFiles) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        const std::string midi = tempPath("take.mid");
        const std::string score = tempPath("take");
        // No older file of that name may stand in for this round's recording.
        std::remove(midi.c_str());
        std::remove((score + ".sasl").c_str());
        EngineProcess engine(Transport::Pipe);
        PatchRequests patch(engine);
        const int recorder = patch.make("midiToDisk");
        engine.request(std::to_string(recorder) + ",-----" + midi);
        const int writer = patch.make("scoreToDisk");
        engine.request(std::to_string(writer) + ",-----" + score);
        patch.kon(recorder, 1.0f, 0);
        // The lowest byte comes first in the file: status 0x90, key 0x3C, velocity 0x64. The 0x80
        // message then releases that key.
        patch.kon(recorder, packed(0x643C90), 1);
        patch.kon(recorder, packed(0x003C80), 1);
        patch.kon(writer, 1.0f, 1);
        patch.kon(writer, 0.5f, 0);

        // Neither recorder has been sent a stop value, so both recordings are still running here.
        ASSERT_EQ(kill(engine.pid(), signal), 0);
        EXPECT_EQ(engine.waitExit(), -1);

        const std::string file = fileContents(midi);
        // 14 bytes of header chunk plus 8 of track tag and length make 22; the smallest track adds
        // a delta time and the three-byte end marker.
        ASSERT_GE(file.size(), 22u + 4);
        EXPECT_EQ(file.substr(0, 4), "MThd");
        EXPECT_EQ(file.substr(14, 4), "MTrk");
        EXPECT_EQ(be32(file, 18), file.size() - 22) << "the track's length is filled in";
        // The explicit length keeps the final zero byte, which would otherwise end the literal.
        EXPECT_EQ(file.substr(file.size() - 3), std::string("\xFF\x2F\x00", 3));
        EXPECT_NE(file.find(std::string("\x90\x3C\x64", 3)), std::string::npos);
        EXPECT_EQ(uint8_t(file[11]), 1) << "one track counted in the header";

        const std::string text = fileContents(score + ".sasl");
        EXPECT_NE(text.find("instance control arg0 0.5\n"), std::string::npos) << text;
        EXPECT_NE(text.find("  end\n\n"), std::string::npos) << text;
        std::remove(midi.c_str());
        std::remove((score + ".sasl").c_str());
    }
}
