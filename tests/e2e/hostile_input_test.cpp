// Requests a careless or hostile front end may send, through the real binary:
// each gets its answer, and the engine neither dies nor stops answering.
#include <gtest/gtest.h>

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
