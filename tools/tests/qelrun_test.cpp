// qelrun driven as a child process against the stand-in engine (fake_engine.cpp).

#include "child_run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <pty.h>
#include <sstream>
#include <unistd.h>

namespace {

using qelrun_test::ChildResult;
using qelrun_test::ChildRun;
using qelrun_test::runChild;

struct LogEntry {
    std::string kind;
    long long ms = 0;
    std::string text;
};

// A final newline adds no empty entry: "a\n" and "a" both give one line, while "a\n\n" gives "a"
// and "". Tests can therefore compare whole outputs with plain lists.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class Qelrun : public ::testing::Test {
protected:
    // Gives each test a directory of its own for scripts and the log, so tests running side by
    // side do not mix their logs.
    void SetUp() override {
        const char* base = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset. mkdtemp replaces the X characters in place, so the
        // pattern holds the real directory name only after the call below.
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/qelrun_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }

    void TearDown() override {
        // Every request of every run must have reached the engine as one zero-terminated write.
        for (const auto& entry : log()) EXPECT_NE(entry.kind, "unframed") << entry.text;
        // The log lies in this directory, so the removal has to come after the check above.
        std::filesystem::remove_all(dir_);
    }

    // Binary mode keeps bytes such as "\r\n" exactly as given. The temporary stream is destroyed
    // at the end of its statement, so the file is flushed and closed before a child can open it. A
    // second call with the same name replaces the text.
    std::string writeScript(const std::string& text, const std::string& name = "script.qel") {
        std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // Builds the command without running it, so a test can still change the input or environment.
    // The arguments follow the default --engine pair; a test that passes its own --engine relies
    // on the later one taking effect.
    ChildRun qelrun(std::vector<std::string> arguments) {
        ChildRun run;
        run.argv = {QELRUN_PATH, "--engine", QELRUN_FAKE_ENGINE_PATH};
        run.argv.insert(run.argv.end(), arguments.begin(), arguments.end());
        run.environment = {"QELRUN_FAKE_LOG=" + dir_ + "/engine.log"};
        return run;
    }

    // Runs `script` from a file named script.qel, with `options` before it.
    ChildResult runScript(const std::string& script, std::vector<std::string> options = {},
                          std::vector<std::string> environment = {}) {
        // The options are a copy of the caller's, so the script path can be appended to them as
        // the last argument.
        options.push_back(writeScript(script));
        ChildRun run = qelrun(options);
        run.environment.insert(run.environment.end(), environment.begin(), environment.end());
        return runChild(run);
    }

    std::vector<LogEntry> log() const {
        std::vector<LogEntry> entries;
        std::ifstream file(dir_ + "/engine.log");
        for (std::string line; std::getline(file, line);) {
            LogEntry entry;
            std::size_t first = line.find(' ');
            // Only the first two spaces separate fields, because requests may contain spaces
            // themselves: "request 1234 4,aaaaaset 1" gives the kind "request", 1234 ms and the
            // text "4,aaaaaset 1".
            std::size_t second = line.find(' ', first + 1);
            entry.kind = line.substr(0, first);
            entry.ms = std::atoll(line.c_str() + first + 1);
            entry.text = second == std::string::npos ? "" : line.substr(second + 1);
            entries.push_back(entry);
        }
        return entries;
    }

    // The requests the engine received, in order.
    std::vector<std::string> received() const {
        std::vector<std::string> requests;
        for (const auto& entry : log())
            if (entry.kind == "request") requests.push_back(entry.text);
        return requests;
    }

    bool engineEndedByExit() const {
        for (const auto& entry : log())
            if (entry.kind == "ended") return true;
        return false;
    }

    std::string dir_;
};

// Copies the bytes, because reading a float through an integer pointer would be undefined. The
// result is signed, so a set sign bit makes it negative: 440.0f gives 1138491392 and -0.5f gives
// -1090519040.
std::int32_t bitsOf(float value) {
    std::int32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

TEST_F(Qelrun, AtValuesBecomeBitPatternsAndOtherTextPassesUnchanged) {
    struct Case {
        const char* written;
        std::string sent;
    };
    // The last two rows hold '@' inside text that begins with "4,aaaaa". Both must pass unchanged,
    // even ",@x", which would be a bad value in a "_kin" line. "@-0" must keep its sign bit, hence
    // -2147483648 and not 0.
    const Case cases[] = {
        {"_kin=3,@440.0", "_kin=3,1138491392"},
        {"_kon=3,@-0.5,1", "_kon=3,-1090519040,1"},
        {"_kin=3,@0", "_kin=3,0"},
        {"_kin=3,@-0", "_kin=3,-2147483648"},
        {"_kin=3,@1", "_kin=3,1065353216"},
        {"_kin=3,1065353216", "_kin=3,1065353216"},  // already the integer spelling
        {"_kin=3,-5", "_kin=3,-5"},
        {"_kon=2,@1e-45,0", "_kon=2,1,0"},  // the smallest subnormal: bit pattern 1
        {"_kin=3,@inf", "_kin=3," + std::to_string(bitsOf(INFINITY))},
        {"_kin=3,@0.1", "_kin=3," + std::to_string(bitsOf(0.1f))},
        {"_setsamplerate @2.5", "_setsamplerate 1075838976"},
        {"4,aaaaamailto user@example.org", "4,aaaaamailto user@example.org"},
        {"4,aaaaanote @ home,@x", "4,aaaaanote @ home,@x"},
    };
    std::string script;
    for (const auto& c : cases) script += std::string(c.written) + "\n";

    ChildResult result = runScript(script);

    EXPECT_EQ(result.exitStatus, 0) << result.err;
    std::vector<std::string> expected;
    for (const auto& c : cases) expected.push_back(c.sent);
    // The script has no "(exit)" of its own; qelrun adds it after the last line.
    expected.push_back("(exit)");
    EXPECT_EQ(received(), expected);
    // The transcript must show the request as sent, with the integer in place of the '@' value.
    for (const auto& c : cases) EXPECT_TRUE(contains(result.out, "> " + c.sent + "\n")) << c.written;
}

TEST_F(Qelrun, LinesThatCannotBeSentAreReportedAndSkippedOrFailTheCheck) {
    const std::vector<std::pair<std::string, std::string>> badLines = {
        {"_kin=3,@44o", "bad value '@44o'"},
        {"_kin=3,@1e40", "bad value '@1e40'"},  // beyond float range
        {"_kin=3,@1e-50", "bad value"},         // underflows to zero
        {"_kon=3,@-,1", "bad value '@-'"},
        {"sleep soon", "sleep needs a number of seconds"},
        {"sleep -1", "sleep needs a number of seconds"},
        {"sleep", "sleep needs a number of seconds"},
    };
    for (const auto& [line, why] : badLines) {
        SCOPED_TRACE(line);
        std::string script = "_open\n" + line + "\n_open\n";

        std::filesystem::remove(dir_ + "/engine.log");
        ChildResult lenient = runScript(script);
        EXPECT_EQ(lenient.exitStatus, 0);
        EXPECT_TRUE(contains(lenient.err, "script.qel:2: \"" + line + "\": " + why)) << lenient.err;
        EXPECT_EQ(received(), (std::vector<std::string>{"_open", "_open", "(exit)"}));

        std::filesystem::remove(dir_ + "/engine.log");
        ChildResult strict = runScript(script, {"--check"});
        EXPECT_EQ(strict.exitStatus, 1);
        EXPECT_TRUE(contains(strict.err, "script.qel:2: \"" + line + "\"")) << strict.err;
        EXPECT_EQ(received(), (std::vector<std::string>{"_open", "(exit)"}));
    }
}

TEST_F(Qelrun, RequestsUpToTheBlockLimitArriveWholeLongerOnesAreRefused) {
    // The prefix "4,aaaaa" has 7 characters, so the text comes to exactly 2047 and fills the
    // 2048-byte block together with its zero byte. One more character would leave no room for that
    // zero.
    std::string longest = "4,aaaaa" + std::string(2047 - 7, 'x');
    std::string tooLong = longest + "y";

    ChildResult result = runScript(longest + "\n" + tooLong + "\n", {"--check"});

    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_TRUE(contains(result.err, "script.qel:2:")) << result.err;
    EXPECT_TRUE(contains(result.err, "longer than 2047")) << result.err;
    // The refused line is absent altogether: it must not arrive cut to the limit.
    EXPECT_EQ(received(), (std::vector<std::string>{longest, "(exit)"}));
    EXPECT_TRUE(contains(result.out, "< " + longest + "\n"));  // the echo comes back whole
}

TEST_F(Qelrun, DecodeShowsKoutValuesAsFloatsThatRoundTrip) {
    const std::string raw = "3,1138491392,5,-1090519040,7,0,9,144,11,-2147483648,13,2139095040,15,1065353217,";
    // 1065353217 is the float just above 1.0: it takes nine digits to tell the two apart.
    const std::int32_t bits[] = {1138491392, -1090519040, 0, 144, INT32_MIN, 2139095040, 1065353217};
    const std::string script = "_getkouts\n_kin=3,1065353216\n";

    ChildResult plain = runScript(script);
    EXPECT_TRUE(contains(plain.out, "< " + raw + "\n")) << plain.out;

    ChildResult decoded = runScript(script, {"--decode"});
    EXPECT_EQ(decoded.exitStatus, 0) << decoded.err;
    std::string reply;
    // Picks out the "_getkouts" reply: the other reply in this script is an echo that begins with
    // "_kin", so only one line starts with "< 3,".
    for (const auto& line : linesOf(decoded.out))
        if (line.rfind("< 3,", 0) == 0) reply = line.substr(2);
    ASSERT_FALSE(reply.empty()) << decoded.out;
    // The literal comparison stops before the value of index 9. Its pattern 144 is a tiny
    // subnormal float, whose spelling is left open and checked only by converting it back.
    EXPECT_EQ(reply.rfind("3,440,5,-0.5,7,0,9,", 0), 0u) << reply;
    EXPECT_EQ(reply.back(), ',');

    std::vector<std::string> fields;
    std::stringstream stream(reply);
    for (std::string field; std::getline(stream, field, ',');) fields.push_back(field);
    // getline gives no empty field after the final comma, so seven index and value pairs make
    // exactly 14 fields.
    ASSERT_EQ(fields.size(), 14u) << reply;
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(fields[2 * i], std::to_string(3 + 2 * i));
        // Compares bits and not floats, since 0 and -0 compare equal as floats. Nine digits are
        // needed here: 1.0000001 written with six digits would read back as 1 and give 1065353216.
        EXPECT_EQ(bitsOf(std::strtof(fields[2 * i + 1].c_str(), nullptr)), bits[i]) << fields[2 * i + 1];
    }
    // Only "_getkouts" replies are decoded.
    EXPECT_TRUE(contains(decoded.out, "< _kin=3,1065353216\n")) << decoded.out;
}

TEST_F(Qelrun, RepliesAreShownToTheirZeroByteOnOneLine) {
    ChildResult result = runScript("_open\n_help\n_empty\n4,aaaaaset 1\n");

    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(linesOf(result.out), (std::vector<std::string>{
                                       "> _open", "< ok",
                                       "> _help", "< first line\\fsecond line",
                                       "> _empty", "<",
                                       "> 4,aaaaaset 1", "< 4,aaaaaset 1",
                                       "> (exit)"}));
}

TEST_F(Qelrun, CheckFailsOnErrorRepliesButNotOnEchoesOrPlainReplies) {
    struct Case {
        const char* request;
        bool failsCheck;
        // Null exactly where failsCheck is false. The text is appended to a std::string only in
        // the failing branch, so a new failing row must supply one.
        const char* report;
    };
    const Case cases[] = {
        {"_err", true, "error reply \"_QelEngine:: command not found.\""},
        {"_nozero", true, "reply block has no terminating zero byte"},
        {"_loadon", false, nullptr},  // an echo that begins with '_' is success
        {"_open", false, nullptr},
        {"_empty", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        // Comments and blank lines count in the reported numbers: comment 1, "_open" 2, blank 3,
        // and the request under test 4.
        std::string script = "# a comment\n_open\n\n" + std::string(c.request) + "\n_open\n";

        std::filesystem::remove(dir_ + "/engine.log");
        ChildResult strict = runScript(script, {"--check"});
        EXPECT_EQ(strict.exitStatus, c.failsCheck ? 1 : 0) << strict.err;
        if (c.failsCheck) {
            EXPECT_TRUE(contains(strict.err, "script.qel:4: \"" + std::string(c.request) + "\": " + c.report))
                << strict.err;
            // The final "_open" is missing because --check stops at the failure, but the engine is
            // still told to exit and, as checked below, awaited.
            EXPECT_EQ(received(), (std::vector<std::string>{"_open", c.request, "(exit)"}));
        } else {
            EXPECT_EQ(strict.err, "");
            EXPECT_EQ(received(), (std::vector<std::string>{"_open", c.request, "_open", "(exit)"}));
        }
        EXPECT_TRUE(engineEndedByExit());

        std::filesystem::remove(dir_ + "/engine.log");
        ChildResult lenient = runScript(script);
        EXPECT_EQ(lenient.exitStatus, 0) << lenient.err;
        EXPECT_EQ(received(), (std::vector<std::string>{"_open", c.request, "_open", "(exit)"}));
        if (c.failsCheck) {
            EXPECT_TRUE(contains(lenient.err, "script.qel:4:")) << lenient.err;
        }
    }
}

TEST_F(Qelrun, AnEngineThatDiesFailsTheRunNamingTheLine) {
    struct Case {
        const char* script;
        const char* faultLine;
        const char* ending;
    };
    const Case cases[] = {
        {"_open\n# c\ndie\n_open\n", "script.qel:3: \"die\": engine closed its output before replying", "exit status 3"},
        {"_open\n# c\nkill\n_open\n", "script.qel:3: \"kill\": engine closed its output before replying", "signal 9"},
        {"_open\n# c\ncloseout\n_open\n", "script.qel:3: \"closeout\": engine closed its output", "exit status 0"},
        {"_open\n# c\n_bye\n_open\n", "script.qel:4: \"_open\": engine", "exit status 5"},
    };
    for (const auto& c : cases) {
        // A lost engine has to fail the run in both modes, unlike an error reply, which fails it
        // only under --check.
        for (bool check : {true, false}) {
            SCOPED_TRACE(std::string(c.script) + (check ? " --check" : ""));
            std::filesystem::remove(dir_ + "/engine.log");
            ChildResult result = runScript(c.script, check ? std::vector<std::string>{"--check"}
                                                           : std::vector<std::string>{});
            EXPECT_EQ(result.exitStatus, 1);
            EXPECT_TRUE(contains(result.err, c.faultLine)) << result.err;
            EXPECT_TRUE(contains(result.err, c.ending)) << result.err;
            std::vector<std::string> requests = received();
            ASSERT_FALSE(requests.empty());
            // Once the output is gone no "(exit)" may be sent, not even to the "closeout" engine,
            // which is still reading its input.
            EXPECT_NE(requests.back(), "(exit)");
            EXPECT_FALSE(contains(result.out, "> (exit)")) << result.out;
        }
    }
}

TEST_F(Qelrun, SleepPausesBetweenRequests) {
    ChildResult result = runScript("_open\nsleep 0.3\n_open\n  sleep 0\n_open\n");

    EXPECT_EQ(result.exitStatus, 0) << result.err;
    std::vector<long long> times;
    for (const auto& entry : log())
        if (entry.kind == "request") times.push_back(entry.ms);
    // Three "_open" requests and the final "(exit)".
    ASSERT_EQ(times.size(), 4u);
    EXPECT_GE(times[1] - times[0], 300);
    EXPECT_LT(times[1] - times[0], 3000);
    EXPECT_LT(times[2] - times[1], 250);
    EXPECT_FALSE(contains(result.out, "sleep"));  // directives are not requests
}

TEST_F(Qelrun, CommentsAndBlankLinesAreNotSent) {
    // Covers a line of spaces only, an indented comment, CRLF endings and a '#' with no space
    // after it. If "#_err" were taken as a request, it would show up in the received list.
    ChildResult result = runScript("# heading\n\n   \n  # indented comment\r\n_open\r\n#_err\n");

    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(received(), (std::vector<std::string>{"_open", "(exit)"}));  // CR of CRLF scripts dropped
}

TEST_F(Qelrun, ExitIsSentAtTheEndAndTheEngineAwaited) {
    ChildResult result = runScript("_open\n");

    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(received(), (std::vector<std::string>{"_open", "(exit)"}));
    // The stand-in takes 100 ms between receiving "(exit)" and ending.
    EXPECT_TRUE(engineEndedByExit());
    EXPECT_EQ(linesOf(result.out).back(), "> (exit)");
}

TEST_F(Qelrun, AnExplicitExitIsSentOnceAndLaterLinesAreNotSent) {
    const std::string script = "_open\n(exit)\n# done\n_open\n";

    ChildResult lenient = runScript(script);
    EXPECT_EQ(lenient.exitStatus, 0) << lenient.err;
    EXPECT_EQ(received(), (std::vector<std::string>{"_open", "(exit)"}));
    EXPECT_TRUE(engineEndedByExit());
    EXPECT_TRUE(contains(lenient.err, "script.qel:4: \"_open\": after (exit), not sent")) << lenient.err;
    EXPECT_FALSE(contains(lenient.out, "< (exit)"));  // "(exit)" has no reply

    std::filesystem::remove(dir_ + "/engine.log");
    ChildResult strict = runScript(script, {"--check"});
    EXPECT_EQ(strict.exitStatus, 1);
    EXPECT_EQ(received(), (std::vector<std::string>{"_open", "(exit)"}));
}

TEST_F(Qelrun, AnEngineThatDoesNotEndAfterExitIsKilledAndFailsTheRun) {
    ChildResult result = runScript("_open\n", {"--timeout", "0.5"}, {"QELRUN_FAKE_IGNORE_EXIT=1"});

    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_TRUE(contains(result.err, "engine did not end after (exit)")) << result.err;
    EXPECT_TRUE(contains(result.err, "killed by qelrun")) << result.err;
    EXPECT_LT(result.seconds, 10);
}

TEST_F(Qelrun, NoReplyWithinTheTimeoutFailsTheRunNamingTheLine) {
    // Uses the "--timeout=0.5" spelling, where the test above passes the value as a separate word,
    // so both forms are covered.
    ChildResult result = runScript("_open\nhang\n_open\n", {"--timeout=0.5"});

    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_TRUE(contains(result.err, "script.qel:2: \"hang\": no reply within 0.5 s")) << result.err;
    // A silent engine gets neither the next line nor "(exit)", since it would not read them.
    EXPECT_EQ(received(), (std::vector<std::string>{"_open", "hang"}));
    EXPECT_LT(result.seconds, 10);
}

TEST_F(Qelrun, TheEngineGetsTheLaunchTokenAndOneMoreWord) {
    runScript("_open\n");

    std::vector<LogEntry> entries = log();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front().kind, "start");
    // Argument count, then the token: the stand-in only serves the pipe transport with this token.
    EXPECT_EQ(entries.front().text.rfind("2 QelEngine1 ", 0), 0u) << entries.front().text;
}

TEST_F(Qelrun, ReadsTheScriptFromStandardInput) {
    // No script argument and "-" must behave alike, and reports then use "<stdin>" as the file
    // name. The "_err" reply is reported, yet the status stays 0 because --check is not given.
    for (std::vector<std::string> arguments : {std::vector<std::string>{}, std::vector<std::string>{"-"}}) {
        std::filesystem::remove(dir_ + "/engine.log");
        ChildRun run = qelrun(arguments);
        run.input = "_open\n_err\n";
        ChildResult result = runChild(run);

        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_EQ(received(), (std::vector<std::string>{"_open", "_err", "(exit)"}));
        EXPECT_TRUE(contains(result.out, "> _open\n< ok\n")) << result.out;
        EXPECT_TRUE(contains(result.err, "<stdin>:2: \"_err\"")) << result.err;
    }
}

TEST_F(Qelrun, ATerminalGetsAPromptAndOnlyTheReplies) {
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) GTEST_SKIP() << "no pseudo-terminal available";
    // Byte 4 is the terminal's default end-of-input character; at the start of a line it makes the
    // reader see end of file. The terminal holds the typed text until the child reads it, so it
    // can be written beforehand.
    const char typed[] = "_open\n\x04";  // a line, then end of input
    ASSERT_EQ(write(master, typed, sizeof typed - 1), static_cast<ssize_t>(sizeof typed - 1));

    ChildRun run = qelrun({});
    run.inputFd = slave;
    ChildResult result = runChild(run);
    // Both ends stay open until the child has finished, because closing the master earlier would
    // hang up its terminal.
    close(slave);
    close(master);

    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // The second prompt shows that qelrun asked again after the reply and only then met the end of
    // input.
    EXPECT_TRUE(contains(result.out, "qel> < ok\nqel> ")) << result.out;
    EXPECT_FALSE(contains(result.out, "> _open")) << result.out;
    EXPECT_EQ(received(), (std::vector<std::string>{"_open", "(exit)"}));
}

TEST_F(Qelrun, DefaultEngineIsTheOneBesideQelrun) {
    std::filesystem::create_directory(dir_ + "/bin");
    // A real copy, so the running program's own path lies in this directory. The command is built
    // by hand below because qelrun() would add --engine and bypass the default.
    std::filesystem::copy_file(QELRUN_PATH, dir_ + "/bin/qelrun");
    std::filesystem::create_symlink(QELRUN_FAKE_ENGINE_PATH, dir_ + "/bin/qelengine");

    ChildRun run;
    run.argv = {dir_ + "/bin/qelrun", writeScript("_open\n")};
    run.environment = {"QELRUN_FAKE_LOG=" + dir_ + "/engine.log"};
    ChildResult result = runChild(run);

    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(received(), (std::vector<std::string>{"_open", "(exit)"}));
}

TEST_F(Qelrun, CommandLineMistakesAreUsageErrors) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* message;
    };
    std::string script = writeScript("_open\n");
    // Mistakes give status 2, apart from the 1 of a failed run. A null message marks the --help
    // row, which must succeed and print its usage to standard output. The "--engine" row overrides
    // the one that qelrun() has already put in front.
    const Case cases[] = {
        {{"--help"}, 0, nullptr},
        {{"--bogus", script}, 2, "unknown option '--bogus'"},
        {{dir_ + "/missing.qel"}, 2, "cannot open script"},
        {{"--engine", dir_ + "/no-engine", script}, 2, "cannot start engine"},
        {{"--timeout", "soon", script}, 2, "--timeout needs a number"},
        {{script, script}, 2, "only one script"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        ChildResult result = runChild(qelrun(c.arguments));
        EXPECT_EQ(result.exitStatus, c.status);
        if (c.message) {
            EXPECT_TRUE(contains(result.err, c.message)) << result.err;
        } else {
            EXPECT_TRUE(contains(result.out, "Usage: qelrun")) << result.out;
        }
    }
    EXPECT_TRUE(received().empty());  // no case reached an engine
}

}  // namespace
