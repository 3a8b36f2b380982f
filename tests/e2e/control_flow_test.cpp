// Control values through the real binary: from "_kon=" through objects to the
// front end's "_getkouts", and loops reported through "_geterror".
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/engine_process.h"

namespace {

// Drains "_getkouts" until something arrives or a second has passed.
std::string awaitKouts(EngineProcess& engine) {
    for (int i = 0; i < 500; ++i) {
        const std::string reply = engine.request("_getkouts");
        if (!reply.empty()) return reply;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
}

std::string awaitError(EngineProcess& engine) {
    for (int i = 0; i < 500; ++i) {
        const std::string reply = engine.request("_geterror");
        if (!reply.empty()) return reply;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
}

TEST(ControlFlow, AComputedValueReachesAWatchedControl) {
    EngineProcess engine(Transport::Pipe);
    ASSERT_EQ(engine.request("_newobj=+"), "ok:0");
    ASSERT_EQ(engine.request("_newobj=numberField"), "ok:1");
    EXPECT_EQ(engine.request("1,-----A"), "0.000000");
    ASSERT_EQ(engine.request("_newwire=0,40,1,20"), "ok");
    EXPECT_EQ(engine.request("_kon=0," + bits(2.0f) + ",0"), "ok");
    EXPECT_EQ(engine.request("_kon=0," + bits(3.0f) + ",1"), "ok");
    EXPECT_EQ(engine.request("_getkouts"), "");  // neither operand fires
    EXPECT_EQ(engine.request("_kon=0," + bits(0.0f) + ",2"), "ok");
    EXPECT_EQ(awaitKouts(engine), "1," + bits(5.0f) + ",");
    // A value the front end sets itself is not reported back to it.
    EXPECT_EQ(engine.request("_kin=1," + bits(7.0f)), "ok");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(engine.request("_getkouts"), "");
    EXPECT_EQ(engine.request("1,-----D"), "7.000000");
}

TEST(ControlFlow, AFeedbackLoopIsReportedUnderTheObjectThatClosesIt) {
    EngineProcess engine(Transport::Line);
    ASSERT_EQ(engine.request("_newobj=+"), "ok:0");
    ASSERT_EQ(engine.request("_newobj=+"), "ok:1");
    ASSERT_EQ(engine.request("_newwire=0,40,1,22"), "ok");
    ASSERT_EQ(engine.request("_newwire=1,40,0,22"), "ok");
    EXPECT_EQ(engine.request("_kon=0," + bits(1.0f) + ",2"), "ok");
    EXPECT_EQ(awaitError(engine), "Error: infinite loop detected in control flow.,0");
    EXPECT_EQ(engine.request("_geterror"), "");
    EXPECT_EQ(engine.request("_xdversion"), "145");  // still serving
}

TEST(ControlFlow, AValueRefusedByTheFrontEndsRequestIsAnsweredDirectly) {
    EngineProcess engine(Transport::Pipe);
    ASSERT_EQ(engine.request("_newobj=/"), "ok:0");
    EXPECT_EQ(engine.request("_kon=0," + bits(0.0f) + ",1"), "_'/':: 2nd argument is zero.");
    EXPECT_EQ(engine.request("_geterror"), "");  // answered, not queued
}

}  // namespace

namespace {

TEST(HelpAndPorts, DelayOkDescribesItselfThroughTheChannel) {
    EngineProcess engine(Transport::Line);
    ASSERT_EQ(engine.request("_newobj=delayOK"), "ok:0");
    const std::string help = engine.request("0,help");
    EXPECT_EQ(help.rfind("delayOK is a multi-tap fractional audio delayline with a variable delaytime.\f\f", 0), 0u)
        << help;
    EXPECT_EQ(help.find('\n'), std::string::npos);  // one reply line: newlines travel as form feeds
    EXPECT_EQ(engine.request("_inf 0 0 0"), "audio input");
    EXPECT_EQ(engine.request("_inf 0,2,1"), engine.request("_inf 0 2 1"));  // commas or blanks alike
    ASSERT_EQ(engine.request("_newobj=+"), "ok:1");
    EXPECT_EQ(engine.request("1,help"), "");  // no help text: an empty reply
}

}  // namespace
