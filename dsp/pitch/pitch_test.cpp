/*
 * Exercises the pitch objects through their ports: they are created by name from the registry, fed
 * through kin and read through kout. A table of cases covers the conversions, and the remaining
 * tests cover port counts, shared tuning, refusals and zero input. The tuning is global to the
 * process, so the fixture puts it back to 440 around each test, and a test that needs another
 * value sets it before delivering input, because a conversion reads the tuning inside kin.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "dsp/pitch/tuning.h"
#include "objects/core/object_registry.h"
#include "objects/core/qel_error.h"

void qelRegisterFamily_pitch();

namespace {

// Registers the family on each call, so registration has to tolerate being repeated. An unknown
// name is recorded as a failure but still returns null, because a fatal assertion can't be used in
// a function that returns a value.
std::unique_ptr<PatchObject> make(const std::string& name) {
    qelRegisterFamily_pitch();
    auto object = ObjectRegistry::create(name, ObjectContext{});
    EXPECT_NE(object, nullptr) << name;
    return object;
}

// Delivers a value and returns what the object sends.
float convert(PatchObject& object, float value) {
    EXPECT_TRUE(object.kin(value, 0));
    // A start value that none of the cases expects, so a kout that returns true without writing
    // anything shows up as a wrong result.
    float out = -12345.0f;
    EXPECT_TRUE(object.kout(&out, 0));
    return out;
}

// Returns the text of the thrown QelError. A kin that merely returns false without throwing also
// ends in "(accepted)", so comparing with the expected text checks that the refusal is thrown.
std::string refusalOf(PatchObject& object, float value) {
    try {
        object.kin(value, 0);
    } catch (const QelError& error) {
        return error.text();
    }
    return "(accepted)";
}

// Restoring 440 afterwards as well keeps a changed tuning from leaking into tests outside this
// fixture that run in the same process.
class PitchTest : public ::testing::Test {
protected:
    void SetUp() override { pitch::setTuning(440.0f); }
    void TearDown() override { pitch::setTuning(440.0f); }
};

struct Case {
    const char* type;
    float tuning;
    float input;
    float expected;
    float tolerance;  // 0 = exact
};

// Expected values are musical facts (A4 = the tuning, equal temperament), not
// the formulas restated.
const Case kCases[] = {
    {"cpsmidi", 440, 69, 440, 0.001f},
    {"cpsmidi", 440, 60, 261.6256f, 0.001f},
    {"cpsmidi", 440, 81, 880, 0.001f},
    {"cpsmidi", 440, 0, 8.175799f, 0.0001f},
    {"cpsoct", 440, 8.75f, 440, 0.001f},
    {"cpsoct", 440, 8.0f, 261.6256f, 0.001f},
    {"cpsoct", 440, 9.75f, 880, 0.001f},
    {"cpspch", 440, 8.09f, 440, 0.001f},
    {"cpspch", 440, 8.07f, 391.9954f, 0.001f},  // 8.07 is not exact in a float
    {"cpspch", 440, 8.0f, 261.6256f, 0.001f},
    {"cpspch", 440, 8.12f, 261.6256f, 0.001f},  // beyond .11 reads as .00
    {"cpspch", 440, 9.11f, 987.7666f, 0.001f},
    {"midicps", 440, 440, 69, 0},
    {"midicps", 440, 880, 81, 0},
    {"midicps", 440, 450, 69, 0},  // the next integer below
    {"midicps", 440, 430, 68, 0},
    {"midicps", 440, 262, 60, 0},
    {"midioct", 440, 8.75f, 69, 0},
    {"midioct", 440, 8.0f, 60, 0},
    {"midioct", 440, 8.76f, 69, 0},  // the nearest integer
    {"midioct", 440, 8.80f, 70, 0},
    {"midipch", 440, 8.09f, 69, 0},
    {"midipch", 440, 8.07f, 67, 0},
    {"midipch", 440, 9.11f, 83, 0},
    {"midipch", 440, 8.15f, 60, 0},  // beyond .11 reads as .00
    {"octcps", 440, 440, 8.75f, 0.00001f},
    {"octcps", 440, 880, 9.75f, 0.00001f},
    {"octcps", 440, 220, 7.75f, 0.00001f},
    {"octmidi", 440, 60, 8.0f, 0.00001f},
    {"octmidi", 440, 69, 8.75f, 0.00001f},
    {"octmidi", 440, 72, 9.0f, 0.00001f},
    {"octpch", 440, 8.09f, 8.75f, 0.00001f},
    {"octpch", 440, 8.07f, 8.583333f, 0.00001f},
    {"octpch", 440, 8.12f, 8.0f, 0.00001f},
    {"pchcps", 440, 440, 8.09f, 0.00001f},
    {"pchcps", 440, 880, 9.09f, 0.00001f},
    {"pchcps", 440, 450, 8.09f, 0.00001f},  // the semitone below
    {"pchcps", 440, 470, 8.10f, 0.00001f},
    {"pchmidi", 440, 69, 8.09f, 0.00001f},
    {"pchmidi", 440, 60, 8.0f, 0.00001f},
    {"pchmidi", 440, 59, 7.11f, 0.00001f},
    {"pchmidi", 440, 72, 9.0f, 0.00001f},
    {"pchmidi", 440, 69.5f, 8.095f, 0.00001f},  // a fractional semitone stays
    {"pchoct", 440, 8.75f, 8.09f, 0.00001f},
    {"pchoct", 440, 8.5f, 8.06f, 0.00001f},
    {"pchoct", 440, 8.0f, 8.0f, 0.00001f},
    // Another tuning moves every frequency conversion with it.
    {"cpsmidi", 432, 69, 432, 0.001f},
    {"cpsmidi", 432, 57, 216, 0.001f},
    {"cpsoct", 432, 8.75f, 432, 0.001f},
    {"cpspch", 432, 8.09f, 432, 0.001f},
    {"cpspch", 432, 8.00f, 256.8687f, 0.001f},
    {"midicps", 432, 432, 69, 0},
    {"midicps", 432, 440, 69, 0},
    {"midicps", 432, 420, 68, 0},
    {"octcps", 432, 864, 9.75f, 0.00001f},
    {"pchcps", 432, 432, 8.09f, 0.00001f},
    {"pchcps", 432, 440, 8.09f, 0.00001f},
    {"octmidi", 432, 69, 8.75f, 0.00001f},  // no frequency involved
    {"midipch", 432, 8.09f, 69, 0},
};

TEST_F(PitchTest, ConversionsFollowTheTuningInForce) {
    for (const Case& c : kCases) {
        // Has to come before the value is delivered: the result is computed in kin and stored.
        // With 432 in force, midicps of 440 gives 69 + 12 * log2(440 / 432), about 69.3, which
        // floors to 69.
        pitch::setTuning(c.tuning);
        auto object = make(c.type);
        const float got = convert(*object, c.input);
        // The MIDI number results are whole, so they are compared exactly. midicps rounds down, so
        // even a tiny shortfall at 880 Hz would give 80 instead of 81, a full semitone that no
        // small tolerance should hide.
        if (c.tolerance == 0)
            EXPECT_EQ(got, c.expected) << c.type << "(" << c.input << ") at " << c.tuning;
        else
            EXPECT_NEAR(got, c.expected, c.tolerance) << c.type << "(" << c.input << ") at " << c.tuning;
    }
}

TEST_F(PitchTest, PortsAreOneControlInputAndOutput) {
    for (const char* type : {"gettune", "settune", "cpsmidi", "cpsoct", "cpspch", "midicps", "midioct", "midipch",
                             "octpch", "octcps", "octmidi", "pchcps", "pchmidi", "pchoct"}) {
        auto object = make(type);
        EXPECT_EQ(object->kins, 1) << type;
        EXPECT_EQ(object->kouts, 1) << type;
        // Counts are not negative, so a sum of zero means neither audio inputs nor audio outputs.
        EXPECT_EQ(object->ains + object->aouts, 0) << type;
    }
}

TEST_F(PitchTest, SettuneChangesEveryObjectAtOnceAndGettuneReports) {
    // Both conversions exist before the tuning changes, which shows that they look it up for each
    // value instead of keeping a copy from construction.
    auto before = make("cpsmidi");
    auto other = make("cpsoct");
    auto settune = make("settune");
    auto gettune = make("gettune");
    EXPECT_FLOAT_EQ(convert(*gettune, 0.0f), 440.0f);

    EXPECT_FLOAT_EQ(convert(*settune, 432.0f), 432.0f);  // sends the tuning now in force
    EXPECT_NEAR(convert(*before, 69.0f), 432.0f, 0.001f);
    EXPECT_NEAR(convert(*other, 8.75f), 432.0f, 0.001f);
    // The 123 only triggers the output; gettune ignores the value it receives.
    EXPECT_FLOAT_EQ(convert(*gettune, 123.0f), 432.0f);

    // A result already sent keeps the tuning it was made with.
    float held = 0.0f;
    // Only the tuning changes here and no new value is delivered, so kout must repeat the stored
    // 432 instead of converting 69 again at 440.
    pitch::setTuning(440.0f);
    ASSERT_TRUE(before->kout(&held, 0));
    EXPECT_NEAR(held, 432.0f, 0.001f);
}

TEST_F(PitchTest, SettuneRefusesZeroNegativeAndNonFiniteAndKeepsTheTuning) {
    auto settune = make("settune");
    // Starts from 432 and not the fixture's 440, so a refusal that fell back to 440 would be
    // noticed.
    ASSERT_FLOAT_EQ(convert(*settune, 432.0f), 432.0f);
    // Negative zero compares equal to zero and NaN fails every ordered comparison, so both fail
    // the test for a value above 0. Positive infinity passes that test and is caught only by the
    // separate finiteness check.
    for (float bad : {0.0f, -0.0f, -440.0f, std::nanf(""), INFINITY}) {
        EXPECT_EQ(refusalOf(*settune, bad), "settune:: global pitch must be positive.") << bad;
        EXPECT_FLOAT_EQ(pitch::tuning(), 432.0f);
    }
}

TEST_F(PitchTest, NegativeArgumentsAreRefusedAndTheLastResultStays) {
    struct Refusal {
        const char* type;
        float good;
        const char* text;
    };
    const Refusal refusals[] = {
        {"cpsmidi", 69, "cpsmidi:: the given MIDI pitch representation must be a positive number."},
        {"cpsoct", 8.75f, "cpsoct:: the given octave-fraction representation must be a positive number."},
        {"cpspch", 8.09f, "cpspch:: the given pitch-class representation must be a positive number."},
        {"midicps", 440, "midicps:: the given cycles-per-second representation must be a positive number."},
        {"midioct", 8.75f, "midioct:: the given octave-fraction representation must be a positive number."},
        {"midipch", 8.09f, "midipch:: the given pitch-class representation must be a positive number."},
        {"octcps", 440, "octcps:: the given cycles-per-second representation must be a positive number."},
        {"octmidi", 60, "octmidi:: the given MIDI pitch representation must be a positive number."},
        {"octpch", 8.09f, "octpch:: the given pitch-class representation must be a positive number."},
        {"pchcps", 440, "pchcps:: the given cycles-per-second representation must be a positive number."},
        {"pchmidi", 69, "pchmidi:: the given MIDI pitch representation must be a positive number."},
        {"pchoct", 8.75f, "pchoct:: the given octave-fraction representation must be a positive number."},
    };
    for (const Refusal& r : refusals) {
        auto object = make(r.type);
        // A good value first, so there is a stored result for the refusals to leave alone. The
        // refusal is thrown before the assignment in kin, which is why the old result survives.
        const float result = convert(*object, r.good);
        EXPECT_EQ(refusalOf(*object, -0.5f), r.text);
        EXPECT_EQ(refusalOf(*object, std::nanf("")), r.text);
        float held = -1.0f;
        ASSERT_TRUE(object->kout(&held, 0));
        // Exact equality is right even for fractional results, since both reads return the same
        // stored float.
        EXPECT_EQ(held, result) << r.type;
    }
}

// The logarithm of 0 is minus infinity, so the three conversions from a frequency return 0 early.
// That convert succeeds also shows that kin accepts 0, despite the refusal text asking for a
// positive number.
TEST_F(PitchTest, ZeroIsAcceptedAndAZeroFrequencyGivesAFiniteResult) {
    for (const char* type : {"midicps", "octcps", "pchcps"}) {
        auto object = make(type);
        const float got = convert(*object, 0.0f);
        EXPECT_EQ(got, 0.0f) << type;
    }
    // Pitch class 0 is an ordinary value, 8.75 octaves below the tuning, or about 1.02 Hz. The
    // temporary object lives until the end of the full expression, so the reference passed to
    // convert stays valid.
    EXPECT_NEAR(convert(*make("cpspch"), 0.0f), 440.0f / std::pow(2.0f, 8.75f), 0.0001f);
    // MIDI 0 lies 60 semitones, or five octaves, below the note that reads as 8.0, hence 3.0.
    EXPECT_FLOAT_EQ(convert(*make("octmidi"), 0.0f), 3.0f);
}

}  // namespace
