// Audio through the real binary: sources, in-place chains and mixing, read
// back as control values through audioControl and a watched number field.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/engine_process.h"
#include "tests/support/patch_requests.h"

namespace {

// The parameter is the block size; each case gets a fresh engine process.
class AudioFlow : public ::testing::TestWithParam<int> {
protected:
    AudioFlow() : engine_(Transport::Pipe, {"QEL_TIMESCALE=0"}) {}

    int constant(float value) {
        const int id = patch_.make("upsamp");
        patch_.kon(id, value, 0);
        return id;
    }
    // Waits (up to 5 s, however loaded the machine) until the watched field
    // reports `expected`; returns the last report seen.
    std::string reported(int field, float expected) {
        // A report is the field's id, the value as bits() writes it and a comma; the whole reply
        // must match.
        const std::string wanted = std::to_string(field) + "," + bits(expected) + ",";
        std::string last;
        for (int i = 0; i < 500; ++i) {
            const std::string reply = engine_.request("_getkouts");
            // An empty reply carries no report and must not replace the last one, so after a
            // timeout the failed comparison shows what was really reported.
            if (!reply.empty()) last = reply;
            if (last == wanted) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return last;
    }
    // Builds the measuring end, audioControl into numberField. Returns the field and leaves the
    // audioControl's id in meterInput_, which is -1 until then, so call it before wiring to the
    // meter.
    int meter() {
        const int toControl = patch_.make("audioControl");
        const int field = patch_.make("numberField");
        EXPECT_EQ(engine_.request(std::to_string(field) + ",-----A"), "0.000000");
        patch_.wire(toControl, 40, field, 20);
        meterInput_ = toControl;
        return field;
    }

    EngineProcess engine_;
    // Built from engine_, so it must stay declared after it.
    PatchRequests patch_{engine_};
    int meterInput_ = -1;
};

TEST_P(AudioFlow, AChainOfMultipliersAndTwoWiresMixedIntoOneInput) {
    ASSERT_EQ(engine_.request("_setbuffersize " + std::to_string(GetParam())), "");
    const int a = constant(0.5f);
    const int b = constant(3.0f);
    const int c = constant(0.25f);
    const int multiply = patch_.make("*");
    engine_.request(std::to_string(multiply) + ",-----_UP");
    const int field = meter();
    patch_.wire(a, 30, multiply, 10);
    patch_.wire(b, 30, multiply, 11);
    patch_.wire(multiply, 30, meterInput_, 10);
    patch_.wire(c, 30, meterInput_, 10);  // meets the product at one input: the engine mixes them
    ASSERT_EQ(engine_.request("_open"), "ok");
    // 0.5 * 3.0 + 0.25 = 1.75, and each step is exact in a float, so the bits can be compared
    // without a tolerance.
    const float mixed = 0.5f * 3.0f + 0.25f;
    EXPECT_EQ(reported(field, mixed), std::to_string(field) + "," + bits(mixed) + ",");
    // Cut while the engine runs: just the product 1.5 should remain.
    EXPECT_EQ(engine_.request("_delwire=" + std::to_string(c) + ",30," + std::to_string(meterInput_) + ",10"), "ok");
    EXPECT_EQ(reported(field, 1.5f), std::to_string(field) + "," + bits(1.5f) + ",");
    EXPECT_EQ(engine_.request("_close"), "ok");
    EXPECT_EQ(engine_.request("_geterror"), "");
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, AudioFlow, ::testing::Values(512, 64, 1024));

TEST(EngineSettings, ReadersReportTheSettingsAndTheirChanges) {
    EngineProcess engine(Transport::Line);
    ASSERT_EQ(engine.request("_newobj=k_rate"), "ok:0");
    ASSERT_EQ(engine.request("_newobj=numberField"), "ok:1");
    ASSERT_EQ(engine.request("1,-----A"), "0.000000");
    ASSERT_EQ(engine.request("_newwire=0,40,1,20"), "ok");
    // Takes the next non-empty reply, whatever it holds, so one change must give one report: a
    // second would be taken for the answer to the following step.
    auto next = [&] {
        for (int i = 0; i < 500; ++i) {
            const std::string reply = engine.request("_getkouts");
            if (!reply.empty()) return reply;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::string();
    };
    ASSERT_EQ(engine.request("_kin=0,0"), "ok");
    // 44100 / 512 = 86.1328125, the rate before a setting is sent; then 44100 / 256 = 172.265625
    // and 48000 / 256 = 187.5. The later two come without another _kin.
    EXPECT_EQ(next(), "1," + bits(86.1328125f) + ",");
    ASSERT_EQ(engine.request("_setbuffersize 256"), "");  // the engine passes the change on
    EXPECT_EQ(next(), "1," + bits(44100.0f / 256.0f) + ",");
    ASSERT_EQ(engine.request("_setsamplerate 48000"), "");
    EXPECT_EQ(next(), "1," + bits(48000.0f / 256.0f) + ",");
}

}  // namespace
