// The command set through the real engine binary, in both transports.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "objects/core/object_registry.h"
#include "tests/support/engine_process.h"

namespace {

// The table below is one script, not separate cases: ids count up from 0, so table is 0 and the
// first + is 1, and later rows use those numbers. The id freed by _delobj=2 goes to the next new
// object, and after _cleanAll counting starts at 0 again. Adding or moving a row that makes or
// deletes an object can change what the rows after it must expect.
struct Exchange {
    std::string request;
    std::string reply;
};

// One session: each request in turn, with the exact reply the front end gets.
const std::vector<Exchange> kSession = {
    {"_xdversion", "145"},
    {"_xdfoo", "Qelxtra():: the command 'foo' is not found."},
    {"_xdcache", "Qelxtra():: the command 'cache' is not found."},
    {"_xdcache reset", "_xdcache reset"},
    {"_xdcache sounds/local.wav", "cache:: file is cached"},
    {"_bogus", "_QelEngine:: command not found."},
    {"_geterror", ""},
    {"_getkouts", ""},
    {"_xdgetPatchingError",
     "Qelxtra():: warning, getPatchingError is not in use anymore, you can safely remove the command."},
    {"_help", "_help"},
    {"_Qeld /tmp/video", "_Qeld /tmp/video"},
    {"_setinterqual 0", "_setinterqual 0"},
    {"_setsamplerate 44100", ""},
    {"_setsamplerate 0", "_setsamplerate():: can't have a samplerate of zero"},
    {"_setbuffersize 512", ""},
    {"_setbuffersize 4", ""},
    {"_newobj=Oscil", "_Can't add new object: object does not exist or plugin not found."},
    {"_newobj=+ ", "_Can't add new object: object does not exist or plugin not found."},
    {"_newobj=table", "ok:0"},
    {"_newobj=+", "ok:1"},
    {"_specs=1", ">>A?"},
    {"_specs=99", "_Error:: getSpecs: object does not exist."},
    {"_specs=-1", "_Error:: getSpecs: object does not exist."},
    {"0,-----getsize", "16"},
    {"0getsize", "_Error: invalid parsing of object-specific string."},
    {"77,-----getsize", "_Engine:: conversate error: object not found."},
    {"99999999999999999999,-----getsize", "_Engine:: conversate error: object not found."},
    {"0,-----", "_table: table needs at least 2 parameters."},
    {"0,", "_table: table needs at least 2 parameters."},
    {"0,help", ""},
    {"_kin=1", "_Error: invalid parsing at kin."},
    {"_kin=99,5", "_QelEngine::kinn(): object does not exist."},
    {"_kon=1,5", "_Error: invalid parsing at kon."},
    {"_kon=99,5,0", "_kon(): object does not exist"},
    {"_delobj=99", "_Engine:: deleting object: object not found."},
    {"_newwire=1,40", "_Error: invalid parsing of new wire."},
    {"_delwire=1,40,2", "_Error: invalid parsing of new wire."},
    {"_newwire=1,12,2,31", "_Engine:: new wire: wire provided backwards..."},
    {"_newwire=1,22,2,41", "_Engine:: new wire: wire provided backwards..."},
    {"_newwire=1,31,2,22", "_Engine:: new wire: wire can never exist according to the numbers."},
    {"_newwire=99,40,1,20", "_Engine:: new wire: 'from' object does not exist."},
    {"_newwire=1,40,99,20", "_Engine:: new wire: 'to' object does not exist."},
    {"_newobj=+", "ok:2"},
    {"_newwire=1,40,2,23", "_Error while making a new wire: the number of control inputs/outputs is not right."},
    {"_newwire=1,30,2,10", "_Error while making a new wire: the number of audio inputs/outputs is not right."},
    {"_newwire=1,40,2,20", "ok"},
    {"_newwire=1,40,2,20", "_That wire already exists!"},
    {"_delwire=1,40,2,21", "_Engine::del wire:: wire does not exist."},
    {"_delwire=1,12,2,31", "_Engine:: del wire: wire provided backwards..."},
    {"_delwire=1,31,2,22", "_Engine:: del wire: wire can never exist."},
    {"_delwire=99,40,1,20", "_Engine:: del wire: 'from' object does not exist."},
    {"_delwire=1,40,99,20", "_Engine:: del wire: 'to' object does not exist."},
    {"_delwire=1,40,2,20", "ok"},
    {"_newobb>>+", "ok:>>A? 3"},
    {"_newobb?>+", "ok:@?>> 4"},
    {"_newobb>>", "_Can't add new object: object does not exist or plugin not found."},
    {"_newobj=nrSlow", "ok:-1"},
    {"_newobb>>nr", "ok:-1"},
    {"_inf 1 0 0", ""},
    {"_inf 99,0,0", "_inf 99,0,0"},
    {"4,-----_UP", ""},
    {"_specs=4", ">>B>"},  // audio form, then one step on to the table form
    {"_kon=1,5,-3", "_kon(): that control input does not exist."},
    {"_open", "ok"},
    {"_open", "ok"},
    {"_close", "ok"},
    {"_close", "ok"},
    {"_delobj=2", "ok"},
    {"_newobj=+", "ok:2"},
    {"_cleanAll", "_cleanAll"},
    {"_specs=0", "_Error:: getSpecs: object does not exist."},
    {"_newobj=+", "ok:0"},
    {"_loadon", "_loadon"},
    {"_newobj=+", "ok:1"},
    {"_loadoff", "_loadoff"},
    {"_pr 1 2", "_Engine:: applying preset: this is no entry list of a preset manager."},
    {"_prx 1", "_prx 1"},
};

class CommandSet : public ::testing::TestWithParam<Transport> {};

// The wire rows rest on the numbers of the ends: 10 and up are audio inputs, 20 control inputs, 30
// audio outputs, 40 control outputs. So 1,12,2,31 starts at an input and is backwards, 1,31,2,22
// leads audio into a control input and cannot exist, and 1,40,2,20 is accepted once and refused as
// a duplicate the second time.
TEST_P(CommandSet, EveryRequestGetsItsExactReply) {
    EngineProcess engine(GetParam());
    // EXPECT lets the session go on after a wrong reply, and the printed request tells which row
    // failed; later failures may only follow from the first.
    for (const Exchange& exchange : kSession) EXPECT_EQ(engine.request(exchange.request), exchange.reply)
        << "request: " << exchange.request;
    // Each transport has its own end mark, a newline or a zero byte: the length 7 is the six
    // characters of "(exit)" and the zero after them.
    engine.sendRaw(GetParam() == Transport::Line ? "(exit)\n" : std::string("(exit)", 7));
    std::string reply;
    EXPECT_FALSE(engine.readReply(reply, 5000)) << "(exit) must not be answered";
    EXPECT_EQ(engine.waitExit(), 0);
}

// The input ends while audio is open and without an (exit); the engine must still finish with
// status 0.
TEST_P(CommandSet, EndOfInputEndsInOrder) {
    EngineProcess engine(GetParam());
    EXPECT_EQ(engine.request("_newobj=+"), "ok:0");
    EXPECT_EQ(engine.request("_open"), "ok");
    engine.closeInput();
    EXPECT_EQ(engine.waitExit(), 0);
}

// The wording of the replies is not checked, just that one came; the two exact requests at the end
// show that the object survived and that no other was made.
TEST_P(CommandSet, MalformedRequestsEachGetOneReplyAndChangeNothing) {
    EngineProcess engine(GetParam());
    EXPECT_EQ(engine.request("_newobj=+"), "ok:0");
    const std::vector<std::string> garbage = {
        "", "_", "_kin=", "_kon=,,", "_newwire=,,,", "_delobj=", "_specs=", "_inf", "_inf x y z", ",",
        "0,-", "-5,-----x", "_newobb", "_newobb\x01\x02+", std::string("\x7f\xfe\xff garbage"), "_setbuffersize",
        "_setsamplerate -5", "_setinterqual 999", "_setbuffersize 99999999", "_kon=0,1,99",
        "0,-----_UP", "0,-----_DWN",
    };
    for (const std::string& line : garbage) {
        const std::string reply = engine.request(line);
        EXPECT_NE(reply, "<no reply>") << line;
    }
    // The list ends with _UP and _DWN on object 0, one step on and one back, so the form must be
    // the one it began with; keep the two together.
    EXPECT_EQ(engine.request("_specs=0"), ">>A?");
    EXPECT_EQ(engine.request("_newobj=+"), "ok:1");  // nothing else was made
}

// Without the name generator the two runs would be numbered 0 and 1 in the test names.
INSTANTIATE_TEST_SUITE_P(BothTransports, CommandSet, ::testing::Values(Transport::Line, Transport::Pipe),
                         [](const auto& info) { return info.param == Transport::Line ? "Line" : "Pipe"; });

TEST(LaunchToken, WrongOrMissingTokenIsRefusedWithoutReadingInput) {
    // No token, a wrong digit, and a wrong case with an extra argument. The status is 0 even for a
    // refusal, so the text on standard error is what tells it, and the empty output shows that
    // _xdversion got no 145.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, std::vector<std::string>{"QelEngine2"}, std::vector<std::string>{"qelEngine1", "x"}}) {
        const ProgramResult result = runProgram(enginePath(), arguments, "_xdversion\n");
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.err, "This program cannot run in DOS mode.\n");
        EXPECT_EQ(result.out, "");
    }
}

TEST(TypeList, TypesFlagPrintsEveryCreatableTypeOnceAndExits) {
    const ProgramResult result = runProgram(enginePath(), {"--types"}, "_xdversion\n");
    EXPECT_EQ(result.exitStatus, 0);
    std::vector<std::string> names;
    std::string line;
    // A name is stored only when its newline arrives, so text left in line means that the list did
    // not end with one.
    for (char c : result.out) {
        if (c != '\n') { line += c; continue; }
        names.push_back(line);
        line.clear();
    }
    EXPECT_EQ(line, "") << "the list ends with a newline";
    // An empty list would pass the order and duplicate checks below without proving anything.
    ASSERT_GT(names.size(), 50u);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // Looks only at neighbours, which is enough in a sorted list.
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << "a name is listed twice";
    // The very list of the registry (no device is opened to check it), and the binary makes them.
    ObjectRegistry::registerAllFamilies();
    EXPECT_EQ(names, ObjectRegistry::names());
    EngineProcess engine(Transport::Line);
    for (const char* name : {"oscil", "table", "tablewrite", "rms", "audioToDisk"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
        // rfind from position 0 tests just the prefix, so the id does not matter.
        EXPECT_EQ(engine.request(std::string("_newobj=") + name).rfind("ok:", 0), 0u) << name;
    }
    // With the flag anywhere else the launch-token rule still holds.
    const ProgramResult other = runProgram(enginePath(), {"--types", "x"}, "_xdversion\n");
    EXPECT_EQ(other.err, "This program cannot run in DOS mode.\n");
    EXPECT_EQ(other.out, "");
}

TEST(PipeTransport, RepliesAreWholeBlocksWithTheTextUpToTheFirstZero) {
    EngineProcess engine(Transport::Pipe);
    EXPECT_EQ(engine.request("_xdversion"), "145");
    // A reply fills a fixed block: "145" takes bytes 0 to 2, the zero is byte 3, and the other
    // 2044 still have to be read before the next reply.
    ASSERT_EQ(engine.lastBlock().size(), 2048u);
    EXPECT_EQ(engine.lastBlock().substr(0, 4), std::string("145\0", 4));
}

TEST(PipeTransport, AnOverlongRequestIsRefusedOnceAndItsTailDiscarded) {
    EngineProcess engine(Transport::Pipe);
    // The tail is a request of its own if it is not discarded up to the zero.
    engine.sendRaw(std::string(2048, 'x') + "_xdversion" + std::string(1, '\0'));
    std::string reply;
    ASSERT_TRUE(engine.readReply(reply));
    EXPECT_EQ(reply, "_Error: request too long.");
    // If the tail had been run as a request, its 145 would arrive here instead.
    EXPECT_EQ(engine.request("_xdfoo"), "Qelxtra():: the command 'foo' is not found.");
}

TEST(PipeTransport, SeveralRequestsInOneWriteAreEachAnsweredInOrder) {
    EngineProcess engine(Transport::Pipe);
    // The count is needed because the text holds zeros: 10 + 11 + 9 + 7 = 37 bytes, each request
    // with its own zero. Change it along with the text.
    engine.sendRaw(std::string("_newobj=+\0_xdversion\0_specs=0\0_xdbar\0", 37));
    for (const char* expected : {"ok:0", "145", ">>A?", "Qelxtra():: the command 'bar' is not found."}) {
        std::string reply;
        ASSERT_TRUE(engine.readReply(reply)) << expected;
        EXPECT_EQ(reply, expected);
    }
}

TEST(PipeTransport, ARequestSplitAcrossWritesIsReadWhole) {
    EngineProcess engine(Transport::Pipe);
    engine.sendRaw("_xdver");
    // Gives the engine time to read the first half alone; the second brings the zero as its fifth
    // byte.
    usleep(50000);
    engine.sendRaw(std::string("sion", 5));
    std::string reply;
    ASSERT_TRUE(engine.readReply(reply));
    EXPECT_EQ(reply, "145");
}

// Without its zero the request is unfinished and is dropped, unlike the last line of the line
// transport, which is answered without its newline.
TEST(PipeTransport, EndOfInputInsideARequestEndsWithoutReply) {
    EngineProcess engine(Transport::Pipe);
    engine.sendRaw("_xdvers");
    engine.closeInput();
    std::string reply;
    EXPECT_FALSE(engine.readReply(reply, 3000));
    EXPECT_EQ(engine.waitExit(), 0);
}

TEST(LineTransport, OverlongLinesAreRefusedAndCarriageReturnsDropped) {
    EngineProcess engine(Transport::Line);
    engine.sendRaw(std::string(5000, 'y') + "\n");
    std::string reply;
    ASSERT_TRUE(engine.readReply(reply));
    EXPECT_EQ(reply, "_Error: request too long.");
    // If the carriage return were kept, the command name would not match.
    EXPECT_EQ(engine.request("_xdversion\r"), "145");
    engine.sendRaw("_xdversion");  // the last line without a newline is answered
    engine.closeInput();
    ASSERT_TRUE(engine.readReply(reply));
    EXPECT_EQ(reply, "145");
    EXPECT_EQ(engine.waitExit(), 0);
}

TEST(LineTransport, MoreThanTwoArgumentsAlsoUseLines) {
    // Three arguments, the token among them, still give a reply by lines.
    EngineProcess engine(Transport::Line, {}, {"QelEngine1", "a", "b"});
    EXPECT_EQ(engine.request("_xdversion"), "145");
}

TEST(CommandChannel, WhatObjectsPrintNeverReachesTheReplies) {
    // Descriptor 1 of the engine points at standard error: only replies use the channel.
    const ProgramResult result = runProgram(enginePath(), {"QelEngine1"}, "_xdversion\n(exit)\n");
    // An exact match: a stray print would show up here, and (exit) adds no reply.
    EXPECT_EQ(result.out, "145\n");
    EXPECT_EQ(result.exitStatus, 0);
}

TEST(VstFolder, TheFirstFolderOfTheSettingIsReported) {
    EngineProcess engine(Transport::Line, {"VST_PATH=/opt/plugins:/other"});
    // The setting lists folders separated by colons; the answer stops before the first one.
    EXPECT_EQ(engine.request("_vstdir"), "/opt/plugins");
}

}  // namespace
