// qelweb's checks of what it serves, and its bridge to the real engine.
#include "qelweb/engine_bridge.h"
#include "qelweb/web_guard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <string>
#include <vector>

namespace {

TEST(WebGuard, OnlyTheLoopbackNamesOfThisPortAndTheirOriginsPass) {
    struct Case {
        const char* host;
        bool allowed;
    };
    for (const Case& c : {Case{"127.0.0.1:8000", true}, Case{"localhost:8000", true}, Case{"127.0.0.1", false},
                          Case{"127.0.0.1:8001", false}, Case{"evil.example:8000", false},
                          Case{"127.0.0.1:8000.evil.example", false}, Case{"LOCALHOST:8000", false},
                          Case{"", false}, Case{"127.0.0.1:80000", false}}) {
        EXPECT_EQ(qelweb::hostAllowed(c.host, 8000), c.allowed) << c.host;
        EXPECT_EQ(qelweb::originAllowed(std::string("http://") + c.host, 8000, false), c.allowed) << c.host;
    }
    EXPECT_FALSE(qelweb::originAllowed("https://127.0.0.1:8000", 8000, false));
    // The last argument lets a missing origin pass, as the final two checks show, but it does not
    // extend to the literal "null".
    EXPECT_FALSE(qelweb::originAllowed("null", 8000, true));
    EXPECT_FALSE(qelweb::originAllowed("", 8000, false));
    EXPECT_TRUE(qelweb::originAllowed("", 8000, true));
}

TEST(WebGuard, TokensAreFreshAndFoundOnlyUnderTheirOwnName) {
    const std::string a = qelweb::makeToken(), b = qelweb::makeToken();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
    EXPECT_EQ(qelweb::queryValue("/ws?token=abc", "token"), "abc");
    EXPECT_EQ(qelweb::queryValue("/ws?x=1&token=abc&y=2", "token"), "abc");
    // "mytoken=abc" contains "token=abc", so a plain substring search would wrongly find it. An
    // absent name gives an empty string.
    EXPECT_EQ(qelweb::queryValue("/ws?mytoken=abc", "token"), "");
    EXPECT_EQ(qelweb::queryValue("/ws", "token"), "");
    EXPECT_EQ(qelweb::resourcePath("/ws?token=abc"), "/ws");
    EXPECT_TRUE(qelweb::sameSecret(a, a));
    // A shortened, a lengthened and an empty value must each differ from the token, so the
    // comparison may not stop at the shorter length.
    EXPECT_FALSE(qelweb::sameSecret(a.substr(0, 31), a));
    EXPECT_FALSE(qelweb::sameSecret(a + "0", a));
    EXPECT_FALSE(qelweb::sameSecret("", a));
}

// Collects the bridge's frames for the page.
struct Frames {
    // Guards seen; the callback may add frames from another thread while the test waits.
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::string> seen;

    void add(std::string frame) {
        std::lock_guard<std::mutex> hold(lock);
        seen.push_back(std::move(frame));
        arrived.notify_all();
    }
    // Waits until a frame with this beginning came, then returns every frame so far.
    std::vector<std::string> until(const std::string& start) {
        std::unique_lock<std::mutex> hold(lock);
        // The condition is tested before waiting, so a frame that came earlier counts as well.
        // Tests therefore call take() before waiting for a beginning that an old frame already
        // has. After 20 seconds the frames so far are returned, and the caller's comparison fails
        // instead of hanging.
        arrived.wait_for(hold, std::chrono::seconds(20), [&] {
            for (const std::string& f : seen)
                if (f.rfind(start, 0) == 0) return true;
            return false;
        });
        return seen;
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> hold(lock);
        std::vector<std::string> out;
        out.swap(seen);
        return out;
    }
};

TEST(EngineBridge, RepliesComeInOrderAndRefusalsKeepTheirPlace) {
    Frames frames;
    // The callback holds a reference to frames, which is declared first and so outlives the
    // bridge. The first letter of a frame tells its kind: 's' for state, 'r' for a reply, 'x' for
    // a request without one.
    qelweb::EngineBridge bridge(QELWEB_ENGINE_PATH, 20000, [&](std::uint64_t, std::string f) { frames.add(f); });
    std::string error;
    ASSERT_TRUE(bridge.start(error)) << error;
    EXPECT_EQ(frames.take(), std::vector<std::string>{"srunning"});
    bridge.submit(1, "_newobj=oscil");
    // The refusal is queued between two requests and must come out between their replies, not
    // ahead of them.
    bridge.refuse(1, "not sent: too long");
    bridge.submit(1, "_specs=0");
    bridge.submit(1, "_newwire=0,10,0,30");
    const std::vector<std::string> seen = frames.until("r_Engine");
    EXPECT_EQ(seen, (std::vector<std::string>{"rok:0", "xnot sent: too long", "r??@>",
                                              "r_Engine:: new wire: wire provided backwards..."}));
    // Clears the replies so that only the frame caused by the shutdown is left to compare.
    frames.take();
    EXPECT_EQ(bridge.shutdown(), "exit status 0");
    EXPECT_EQ(frames.take(), std::vector<std::string>{"sended: exit status 0"});
}

TEST(EngineBridge, AKilledEngineIsReportedAndARestartGivesAnEmptyOne) {
    signal(SIGPIPE, SIG_IGN);  // as qelweb does: a write to the dead engine fails instead
    EXPECT_EQ(qelweb::requestProblem(std::string(2047, 'x')), "");
    EXPECT_NE(qelweb::requestProblem(std::string(2048, 'x')), "");
    // The length is passed explicitly, since the literal alone would end at its inner zero byte.
    EXPECT_NE(qelweb::requestProblem(std::string("a\0b", 3)), "");

    Frames frames;
    qelweb::EngineBridge bridge(QELWEB_ENGINE_PATH, 20000, [&](std::uint64_t, std::string f) { frames.add(f); });
    std::string error;
    ASSERT_TRUE(bridge.start(error)) << error;
    bridge.submit(1, "_newobj=oscil");
    frames.until("rok:0");
    // kill() with 0 or a negative number would signal a whole group of processes, possibly the
    // test itself, so the test must stop here without a real pid.
    ASSERT_GT(bridge.enginePid(), 0);
    kill(static_cast<pid_t>(bridge.enginePid()), SIGKILL);
    frames.take();
    bridge.submit(1, "_specs=0");
    std::vector<std::string> seen = frames.until("sended:");
    // The request that meets the dead engine gets its own 'x' frame first, and the state change
    // follows it.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].substr(0, 1), "x");
    EXPECT_EQ(seen[1].rfind("sended: signal 9", 0), 0u) << seen[1];
    EXPECT_EQ(bridge.state().rfind("ended: signal 9", 0), 0u);
    frames.take();
    bridge.submit(1, "_specs=0");
    EXPECT_EQ(frames.until("x")[0], "x the engine is not running; restart it from the page");
    frames.take();
    bridge.restart();
    bridge.submit(2, "_newobj=oscil");
    seen = frames.until("r");
    // The reply "ok:0" again, as for the first object of the killed engine, shows that nothing was
    // carried over.
    EXPECT_EQ(seen, (std::vector<std::string>{"srunning", "rok:0"}));  // a new, empty engine
    frames.take();
    bridge.submit(2, "(exit)");
    // The list was just emptied, so the old "srunning" cannot satisfy this wait; it ends with the
    // "sended" frame.
    seen = frames.until("s");
    EXPECT_EQ(seen, (std::vector<std::string>{"x (exit) has no reply; the engine ended", "sended: exit status 0"}));
}

}  // namespace
