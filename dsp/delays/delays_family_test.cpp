/*
 * Tests the delay objects as a patch gets them, created by name through the registry. One table
 * fixes the ports of each type, and another the exact error texts together with the lengths that
 * must survive a refused value. The last two tests run the audio objects on noise and silence, to
 * see that reset removes the past and that long decays stay free of denormal numbers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "dsp/delays/delays_test_support.h"
#include "dsp/delays/reverberators.h"

void qelRegisterFamily_delays();

namespace delays {
namespace {

using namespace delays::testing;

// Registers the family again on each call, so the tests rely on repeated registration being
// harmless.
std::unique_ptr<PatchObject> make(const char* name) {
    qelRegisterFamily_delays();
    return harness::create(name);
}

TEST(DelaysFamily, RegistersEveryTypeWithItsPorts) {
    struct Case {
        const char* name;
        int ains, aouts, kins, kouts;
        bool polled;
    };
    // These are the ports of a new object. delayOK starts in its audio form with one tap, hence
    // two audio inputs, the signal and the time.
    const Case cases[] = {
        {"allpass", 1, 1, 2, 0, false},    {"allpassrev", 1, 1, 2, 0, false}, {"comb", 1, 1, 2, 0, false},
        {"comblpf", 1, 1, 3, 0, false},    {"delay", 1, 1, 1, 0, false},      {"delay1", 1, 1, 0, 0, false},
        {"delayEvent", 0, 0, 2, 1, true},  {"fracdelay", 0, 0, 7, 2, false},  {"delayOK", 2, 1, 0, 0, false},
    };
    for (const Case& c : cases) {
        const auto object = make(c.name);
        ASSERT_TRUE(object) << c.name;
        EXPECT_EQ(object->ains, c.ains) << c.name;
        EXPECT_EQ(object->aouts, c.aouts) << c.name;
        EXPECT_EQ(object->kins, c.kins) << c.name;
        EXPECT_EQ(object->kouts, c.kouts) << c.name;
        EXPECT_FALSE(object->isAudioSource()) << c.name;
        EXPECT_EQ(object->isPolled(), c.polled) << c.name;
        // Only delayOK describes itself.
        char text[2048] = "";
        // The buffer starts as an empty string, so a type without help has to leave it empty.
        object->help(text);
        EXPECT_EQ(text[0] != '\0', std::string(c.name) == "delayOK") << c.name;
    }
}

TEST(DelaysFamily, ErrorTextsLeaveTheSettingsInForce) {
    struct Case {
        const char* name;
        int input;
        float value;
        const char* text;
    };
    // The value 0.00001 s is 0.441 samples at 44100 Hz: greater than zero, yet under one sample,
    // so it reaches the second check. For comblpf -40.5 counts as too big, so the size is judged
    // before the sign.
    const Case cases[] = {
        {"delay", 0, -0.5f, "delay:: 1st controlinput: can't have a negative delaytime."},
        {"delay", 0, 64.5f,
         "delay:: 1st controlinput: preventing losing performance power: the given value is too big, the size is in "
         "seconds, not in samples."},
        {"fracdelay", 0, 0.0f, "fracdelay:: 1st input:: can't have a negative or zero delay size."},
        {"fracdelay", 0, -2.0f, "fracdelay:: 1st input:: can't have a negative or zero delay size."},
        {"allpass", 0, 0.0f, "allpass:: 1st input: the time argument must be greater than zero."},
        {"allpass", 0, 0.00001f, "allpass:: 1st input: the time argument must be at least one sample big."},
        {"allpassrev", 0, -1.0f, "allpassrev:: 1st input: the time argument must be greater than zero."},
        {"allpassrev", 0, 0.00001f, "allpassrev:: 1st input: the time argument must be at least one sample big."},
        {"comb", 0, 0.0f, "comb:: 1st input: the time argument must be greater than zero."},
        {"comb", 0, 0.00001f, "comb:: 1st input: the time argument must be at least one sample big."},
        {"comblpf", 0, 0.0f, "comblpf:: 1st input: the time argument cannot be zero."},
        {"comblpf", 0, 40.5f, "comblpf:: 1st input: value too big, the time argument is in seconds, not in samples."},
        {"comblpf", 0, -40.5f, "comblpf:: 1st input: value too big, the time argument is in seconds, not in samples."},
        {"comblpf", 0, 0.00001f, "comblpf:: 1st input: the time argument must be at least one sample big."},
        {"comblpf", 1, 1.0f, "comblpf: 2nd input: 'gain1' must between zero and one."},
        {"comblpf", 1, -0.1f, "comblpf: 2nd input: 'gain1' must between zero and one."},
        {"comblpf", 1, 0.9f, "comblpf:: 2nd input: this gain value is too high."},
        {"comblpf", 2, 1.0f, "comblpf: 3rd input: 'gain' must between zero and one."},
        {"comblpf", 2, -0.5f, "comblpf: 3rd input: 'gain' must between zero and one."},
    };
    for (const Case& c : cases) {
        // A new object for each case, so one refused value cannot hide the effect of another.
        const auto object = make(c.name);
        EXPECT_EQ(kinError(*object, c.value, c.input), c.text) << c.name << " " << c.value;
        if (auto* reverberator = dynamic_cast<Reverberator*>(object.get())) {
            // The lengths a new object has, 0.33 s and 0.03 s at 44100 Hz; a refused time or gain
            // must not change them. For types that are not reverberators the cast gives null and
            // the check is skipped.
            EXPECT_EQ(reverberator->length(), std::string(c.name) == "comblpf" ? 14553 : 1323) << c.name;
        }
    }
    // Limits are inclusive where the texts say so.
    EXPECT_EQ(kinError(*make("delay"), 64.0f, 0), "");
    // The temporary object lives until the end of the full expression, so the reference handed to
    // kinError stays valid during the call.
    EXPECT_EQ(kinError(*make("comblpf"), 40.0f, 0), "");
    EXPECT_EQ(kinError(*make("comblpf"), 0.0f, 1), "");
    EXPECT_EQ(kinError(*make("comblpf"), 0.0f, 2), "");
}

TEST(DelaysFamily, ResetClearsWhatTheLinesHold) {
    const std::vector<float> noise = whiteNoise(5000, 8), probe = whiteNoise(3000, 9);
    // delayOK's tap reads its time from input 1: 0.01 s throughout.
    const auto feed = [](PatchObject& o, const std::vector<float>& x) {
        if (o.ains == 1) return run(o, x);
        std::vector<float> out;
        std::vector<float> signal(64), time(64, 0.01f);
        // Takes whole blocks only: of 5000 samples 4992 are used, of 3000 samples 2944. Both
        // objects get the same cut, so the comparison holds.
        for (size_t start = 0; start + 64 <= x.size(); start += 64) {
            std::copy(x.begin() + long(start), x.begin() + long(start + 64), signal.begin());
            float* ins[] = {signal.data(), time.data()};
            // The output overwrites the signal buffer, which is refilled for each block. The time
            // buffer is not an output and keeps its 0.01 s.
            float* outs[] = {signal.data()};
            o.process(ins, outs);
            out.insert(out.end(), signal.begin(), signal.end());
        }
        return out;
    };
    for (const char* name : {"delay", "delay1", "delayOK", "allpass", "allpassrev", "comb", "comblpf"}) {
        SCOPED_TRACE(name);
        // The quiet twin is the reference. It runs for as many samples as the loud one, so after
        // reset both stand at the same place and only leftover contents could make them differ.
        auto loud = make(name), quiet = make(name);
        for (PatchObject* o : {loud.get(), quiet.get()}) {
            o->setbuffersize(64);
            // Without a time delay passes its input through, and there would be nothing to clear.
            if (std::string(name) == "delay") o->kin(0.01f, 0);
        }
        feed(*loud, noise);
        feed(*quiet, std::vector<float>(noise.size(), 0.0f));
        loud->reset();
        quiet->reset();
        EXPECT_EQ(feed(*loud, probe), feed(*quiet, probe));
    }
    auto line = make("fracdelay");
    line->kin(0.1f, 0);
    line->kin(0.05f, 2);
    line->kin(5.0f, 3);
    line->reset();
    // Reads the place where 5 was written before the reset. The marker of -1 below shows a kout
    // that sent nothing.
    line->kin(0.05f, 1);
    float value = -1.0f;
    line->kout(&value, 0);
    EXPECT_EQ(value, 0.0f);
}

TEST(DelaysFamily, ReverberatorsRunLongWithoutDenormals) {
    const std::vector<float> noise = whiteNoise(1000000, 3);
    const std::vector<float> silence(1 << 18, 0.0f);
    for (const char* name : {"allpass", "allpassrev", "comb", "comblpf"}) {
        SCOPED_TRACE(name);
        const auto object = make(name);
        object->setbuffersize(512);
        object->kin(0.0371f, 0);
        // The feedback gain sits on input 1 for the first three types, but on input 2 for comblpf.
        if (std::string(name) != "comblpf") object->kin(0.97f, 1);
        else object->kin(0.95f, 2);
        for (float v : run(*object, noise)) ASSERT_TRUE(std::isfinite(v));
        // isnormal is false for zero as well, so even after 262144 silent samples the output must
        // be a small ordinary number. The line itself may hold exact zeros.
        for (float v : run(*object, silence)) ASSERT_TRUE(std::isnormal(v)) << v;
        for (float v : static_cast<Reverberator&>(*object).line()) ASSERT_TRUE(v == 0.0f || std::isnormal(v)) << v;
    }
}

}  // namespace
}  // namespace delays
