// One-operand functions: results in control, audio and table forms,
// refusals, the reduction of large circular arguments, the constants, the
// own random sequence of `rand`, the variant commands and the table inputs.
#include <chrono>
#include <cmath>
#include <ctime>

#include "objects/math/math_test_support.h"
#include "objects/math/unary_ops.h"

using namespace mathtest;

namespace {

// 21 is not a multiple of four or eight, so code that handles samples in groups must also get the
// leftover ones right.
constexpr int kBlock = 21;

// The function's result for one operand in control form (empty when refused),
// in audio form (own output and in place) and in table form.
struct Results {
    bool controlRefused = false;
    float control = 0.0f;
    std::vector<float> audio, audioInPlace, table;
};

// Makes a separate object for each form, so no form can show a result left behind by another. The
// two audio runs share one object, which suits functions that keep nothing between blocks.
Results resultsOf(const char* name, float x) {
    Results r;
    auto control = make(name);
    // An empty text means nothing was thrown, and the inner check then requires kin to return
    // true, which is what fires the output. After a refusal kout is not read, so control stays 0.
    if (thrownText([&] { EXPECT_TRUE(control->kin(x, 0)); }).empty()) {
        EXPECT_TRUE(control->kout(&r.control, 0));
    } else {
        r.controlRefused = true;
    }
    auto audio = makeInForm(name, 1, kBlock);
    // The ports are listed as audio inputs, audio outputs, control inputs, control outputs.
    EXPECT_EQ(portsOf(*audio), (Ports{1, 1, 0, 0}));
    r.audio = runBlock(*audio, {std::vector<float>(kBlock, x)});
    r.audioInPlace = runBlock(*audio, {std::vector<float>(kBlock, x)}, 0);
    auto table = makeInForm(name, 2);
    EXPECT_EQ(portsOf(*table), (Ports{0, 0, 3, 0}));
    Table in(std::vector<float>(5, x));
    table->kin(in.handle(), 0);
    table->kin(in.handle(), 1);  // in place
    // Any value at the third input starts the calculation. It returns false even on success,
    // because the table form has no control output to fire.
    EXPECT_FALSE(table->kin(0.0f, 2));
    r.table = in.data();
    return r;
}

struct FunctionCase {
    const char* name;
    float x, result;
    bool controlRefuses;  // the value the audio and table forms give instead
};

TEST(UnaryFunctions, EveryFormGivesTheSameResult) {
    // Computed the same way as the `PI` function's own constant, so the two are the same float.
    const float pi = float(4.0 * std::atan(1.0));
    // Two rows worked through: ampdb of 0.1 is 20 * -1 + 90 = 70, and dbamp of 70 is 10 to the
    // power (70 - 90) * 0.05 = -1, which is 0.1. The rows with 3e9 and 1e10 lie beyond the 32-bit
    // integer range, where a conversion to int would be undefined; floats that large have no
    // fraction, so `frac` gives 0.
    const FunctionCase cases[] = {
        {"!", 0, 1, false},          {"!", -0.5f, 0, false},       {"abs", -2.5f, 2.5f, false},
        {"acos", 1, 0, false},       {"acos", -1, pi, false},      {"acos", 1.5f, 0, true},
        {"asin", 1, pi / 2, false},  {"asin", -1.01f, 0, true},    {"atan", 1, pi / 4, false},
        {"ampdb", 1, 90, false},     {"ampdb", 0.1f, 70, false},   {"ampdb", 0, 0, false},
        {"ampdb", -1, 0, false},     {"ceil", -2.5f, -2, false},   {"ceil", 2.1f, 3, false},
        {"cos", 0, 1, false},        {"cos", pi, -1, false},       {"dbamp", 90, 1, false},
        {"dbamp", 70, 0.1f, false},  {"dbamp", 0, 0, true},        {"dbamp", -5, 0, true},
        {"exp", 1, 2.7182817f, false}, {"floor", -2.5f, -3, false}, {"frac", -2.25f, -0.25f, false},
        {"frac", 3.75f, 0.75f, false}, {"frac", 1e10f, 0, false},  {"int", -3.7f, -3, false},
        {"int", 3.7f, 3, false},     {"int", 3e9f, 3e9f, false},   {"log", 2.7182817f, 1, false},
        {"log", 0, 0, true},         {"log", -1, 0, true},         {"log10", 1000, 3, false},
        {"log10", 0, 0, true},       {"sgn", 4, 1, false},         {"sgn", 0, 0, false},
        {"sgn", -0.1f, -1, false},   {"sqrt", 6.25f, 2.5f, false}, {"sqrt", 0, 0, false},
        {"sqrt", -0.01f, 0, true},   {"sin", pi / 2, 1, false},    {"tan", pi / 4, 1, false},
        {"E", 123, 2.7182817f, false}, {"PI", -4, pi, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.x));
        const Results r = resultsOf(c.name, c.x);
        EXPECT_EQ(r.controlRefused, c.controlRefuses);
        if (!c.controlRefuses) {
            EXPECT_FLOAT_EQ(r.control, c.result);
        }
        // Refused operands are checked here too: audio and table forms cannot refuse, so they must
        // give the listed substitute, 0 in those rows.
        for (const auto* block : {&r.audio, &r.audioInPlace, &r.table})
            for (float v : *block) EXPECT_FLOAT_EQ(v, c.result);
    }
}

// Compares with EXPECT_EQ, since the EXPECT_FLOAT_EQ used for the other functions would let a
// constant be off by up to four units in the last place.
TEST(UnaryFunctions, ConstantsAreExactForEveryInput) {
    for (float x : {0.0f, 1.0f, -7.5f, 1e30f}) {
        EXPECT_EQ(resultsOf("E", x).control, 2.7182817f);
        EXPECT_EQ(resultsOf("E", x).control, float(std::exp(1.0)));
        EXPECT_EQ(resultsOf("PI", x).table[0], float(4.0 * std::atan(1.0)));
    }
}

// kin asks for the refusal before it stores a result, so the exception must leave the earlier
// result readable at kout.
TEST(UnaryFunctions, RefusalsKeepThePreviousResultAndDoNotFire) {
    const struct {
        const char* name;
        float accepted, refused;
        const char* text;
    } refusals[] = {
        {"acos", 0.5f, 1.0001f, "acos:: 1st controlinput: the input is higher than 1 or lower than -1."},
        {"acos", 0.5f, -2.0f, "acos:: 1st controlinput: the input is higher than 1 or lower than -1."},
        {"asin", 0.5f, 3.0f, "asin:: 1st controlinput: the input is higher than 1 or lower than -1."},
        {"log", 2.0f, 0.0f, "log:: 1st controlinput: the input is lower than or equal to zero."},
        {"log", 2.0f, -1.0f, "log:: 1st controlinput: the input is lower than or equal to zero."},
        {"log10", 2.0f, 0.0f, "log10:: 1st controlinput: the input is lower than or equal to zero."},
        {"sqrt", 2.0f, -1e-30f, "sqrt:: 1st controlinput: the input can't be negative."},
        {"dbamp", 80.0f, 0.0f, "dbamp: the amplitude can't be negative or zero."},
        {"dbamp", 80.0f, -3.0f, "dbamp: the amplitude can't be negative or zero."},
    };
    for (const auto& r : refusals) {
        auto f = make(r.name);
        // The accepted operands all give results other than 0, such as 0.316 for dbamp of 80, so a
        // refusal that cleared the result would be noticed.
        f->kin(r.accepted, 0);
        float before;
        ASSERT_TRUE(koutValue(*f, 0, before));
        EXPECT_EQ(thrownText([&] { f->kin(r.refused, 0); }), r.text) << r.name << " " << r.refused;
        float after;
        ASSERT_TRUE(koutValue(*f, 0, after));
        EXPECT_EQ(after, before) << r.name;
    }
}

// 84 pi is a whole number of turns, so the reduced argument gives the value
// of the function at the original argument.
TEST(CircularFunctions, LargeArgumentsAreReducedAndTheReductionEnds) {
    const auto started = std::chrono::steady_clock::now();
    for (const char* name : {"cos", "sin", "tan"}) {
        // 262.5 lies between the two limits, so control and audio reduce it while the table form
        // uses it as it is; 263.5 is past both. At 1e12 neighbouring floats are 65536 apart, so
        // subtracting 84 pi in float would leave the value unchanged and a loop of subtractions
        // would never end.
        for (float x : {262.5f, 263.5f, -263.5f, 1000.25f, -12345.5f, 1e6f, 1e12f, -1e12f}) {
            double exact = std::string(name) == "cos" ? std::cos(double(x))
                           : std::string(name) == "sin" ? std::sin(double(x)) : std::tan(double(x));
            const Results r = resultsOf(name, x);
            // The slope of tan is 1 + tan^2, so a small error in the reduced argument grows by
            // that factor near a pole. The allowance grows in step: for an exact value of 5 it is
            // 0.05.
            const double tolerance = 2e-3 * std::max(1.0, exact * exact);
            EXPECT_NEAR(r.control, exact, tolerance) << name << " " << x;
            EXPECT_NEAR(r.audio[0], exact, tolerance) << name << " " << x;
            EXPECT_NEAR(r.table[0], exact, tolerance) << name << " " << x;
        }
        // Here only finiteness can be asked for. 84 pi is itself rounded to a double, and that
        // tiny error times the number of multiples removed, about 4e27 for 1e30, is far more than
        // a whole turn.
        for (float x : {1e30f, -3e38f}) {
            const Results r = resultsOf(name, x);
            EXPECT_TRUE(std::isfinite(r.control) && std::isfinite(r.audio[0]) && std::isfinite(r.table[0]))
                << name << " " << x;
        }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    // Below the limits nothing is subtracted.
    EXPECT_EQ(math::reduceLargeArgument(262.0f, math::kSampleLimit), 262.0f);
    // The argument equals the limit here; the comparisons are strict, so it is not reduced.
    EXPECT_EQ(math::reduceLargeArgument(-263.0f, math::kElementLimit), -263.0f);
    // 84 pi is about 263.894. The remainder of 262.5 is 262.5 itself, still above the limit of
    // 262, so one more multiple is taken off and -1.394 is left.
    EXPECT_NEAR(math::reduceLargeArgument(262.5f, math::kSampleLimit), 262.5 - 84 * M_PI, 1e-5);
    // Two multiples, 527.788, go into 527.9. The remainder of 0.112 is already below the limit, so
    // the second correction is not applied.
    EXPECT_NEAR(math::reduceLargeArgument(527.9f, math::kSampleLimit), 527.9 - 168 * M_PI, 1e-4);
    EXPECT_NEAR(math::reduceLargeArgument(-600.0f, math::kElementLimit), -600.0 + 168 * M_PI, 1e-4);
}

// The sequence seed * 2^-32, seed' = seed * 196314165 + 907633515, starting
// from the wall clock when the object is made; control, audio and table forms
// continue one sequence.
TEST(Rand, FollowsItsOwnSeedSequenceInEveryForm) {
    // The clock is read on both sides of the construction because a second may pass in between;
    // the seed then comes from some value in that range.
    const uint32_t before = uint32_t(std::time(nullptr));
    auto rand = make("rand");
    rand->setbuffersize(6);
    const uint32_t after = uint32_t(std::time(nullptr));

    std::vector<float> drawn;
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(rand->kin(7.0f, 0));  // the value is ignored
        float v;
        ASSERT_TRUE(koutValue(*rand, 0, v));
        drawn.push_back(v);
    }
    // Changing the form must leave the seed alone, so the six audio samples continue where the
    // four control values stopped.
    up(*rand);
    for (float v : runBlock(*rand, {std::vector<float>(6, 0.0f)}, 0)) drawn.push_back(v);
    up(*rand);
    // Only three elements are written, the smaller of the two counts, and the check below needs
    // exactly three draws for them. That makes 13 values in all: 4 control, 6 audio and 3 table.
    Table in(std::vector<float>(9, 0.0f)), out(std::vector<float>(3, 5.0f));
    rand->kin(in.handle(), 0);
    rand->kin(out.handle(), 1);
    rand->kin(0.0f, 2);
    for (float v : out.data()) drawn.push_back(v);

    bool matched = false;
    for (uint32_t t = before; t <= after && !matched; ++t) {
        // The constructor already advances the clock value once, so the first number drawn comes
        // from the advanced seed, not from the time itself.
        uint32_t seed = t * 196314165u + 907633515u;
        std::vector<float> expected;
        for (size_t i = 0; i < drawn.size(); ++i) {
            expected.push_back(float(double(seed) * 0x1p-32));
            seed = seed * 196314165u + 907633515u;
        }
        // Exact equality is right here because both sides do the same double multiplication and
        // the same rounding to float.
        matched = expected == drawn;
    }
    EXPECT_TRUE(matched);
    for (float v : drawn) {
        EXPECT_GE(v, 0.0f);
        EXPECT_LT(v, 1.0f);
    }
}

TEST(Rand, SeedsNearTheTopNeverGiveOne) {
    math::Rand rand;
    // 0xFFFFFF80 / 2^32 is 1 - 2^-25, halfway between 1 and the float below it, and ties round to
    // 1. It is therefore the lowest seed that needs the cap; 0xFFFFFF7F rounds down to the float
    // below 1 without it.
    for (uint32_t seed : {0xFFFFFFFFu, 0xFFFFFF80u, 0xFFFFFF7Fu}) {
        rand.seed = seed;
        const float v = rand.sample(0.0f);
        EXPECT_LT(v, 1.0f) << seed;
        EXPECT_GT(v, 0.99999f) << seed;
    }
    rand.seed = 0;
    EXPECT_EQ(rand.sample(0.0f), 0.0f);
    // sample uses the current seed first and advances it afterwards, so a seed of 0 gives 0 and
    // leaves just the added constant.
    EXPECT_EQ(rand.seed, 907633515u);
}

TEST(UnaryForms, VariantCommandsAndClearing) {
    auto f = make("sqrt");
    // The last two entries are equal because a step up from the table form leads nowhere and is
    // ignored.
    const Ports walk[] = {{0, 0, 1, 1}, {1, 1, 0, 0}, {0, 0, 3, 0}, {0, 0, 3, 0}};
    f->kin(9.0f, 0);
    EXPECT_EQ(portsOf(*f), walk[0]);
    for (int i = 1; i < 4; ++i) {
        up(*f);
        EXPECT_EQ(portsOf(*f), walk[i]);
    }
    // Three steps down from the table form: to audio, to control, and one more that must be
    // ignored at the lower end.
    send(*f, "_DWN");
    send(*f, "_DWN");
    send(*f, "_DWN");
    EXPECT_EQ(portsOf(*f), walk[0]);
    float v;
    ASSERT_TRUE(koutValue(*f, 0, v));
    EXPECT_EQ(v, 0.0f);  // the operand was cleared on entering the control form
}

TEST(UnaryTables, WritesTheSmallerCountAndKeepsTheRest) {
    auto f = makeInForm("frac", 2);
    // Ten input elements meet four output elements, so just the first four results are written and
    // the input table is left as it was.
    Table in({1.5f, -2.25f, 3.75f, 4.5f, 5.5f, 6.5f, 7.5f, 8.5f, 9.5f, 10.5f}), out({7, 7, 7, 7});
    f->kin(in.handle(), 0);
    f->kin(out.handle(), 1);
    f->kin(0.0f, 2);
    EXPECT_EQ(out.data(), (std::vector<float>{0.5f, -0.25f, 0.75f, 0.5f}));
    EXPECT_EQ(in.data()[4], 5.5f);

    // The other way round: two results are written and the last four output elements keep their 7.
    Table longOut(std::vector<float>(6, 7.0f)), shortIn({-4.0f, 4.0f});
    auto g = makeInForm("abs", 2);
    g->kin(shortIn.handle(), 0);
    g->kin(longOut.handle(), 1);
    g->kin(0.0f, 2);
    EXPECT_EQ(longOut.data(), (std::vector<float>{4, 4, 7, 7, 7, 7}));
}

TEST(UnaryTables, InputTextsAndMissingTables) {
    const std::string warning =
        " input: WARNING: you have connected 2 or more tables to here. The last table is used; after a disconnect, "
        "none is used.";
    const std::string notATable = ": this signal is not a table. Please remove this input-wire.";
    const struct {
        const char* name;
        bool named;  // own texts, and a calculation with a table missing does nothing
    } cases[] = {{"abs", false}, {"cos", false}, {"rand", false}, {"E", false},    {"!", false},     {"acos", true},
                 {"asin", true}, {"dbamp", true}, {"log", true},  {"sqrt", true}, {"log10", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string prefix = c.named ? std::string(c.name) + ":: " : "Error:: ";
        // Only the text for a value that is not a table uses this word; the warning says "input"
        // for both groups.
        const std::string port = c.named ? " controlinput" : " input";
        auto f = makeInForm(c.name, 2);
        // -9 marks an element that was not written, since none of these functions gives -9 for
        // 0.5.
        Table in({0.5f}), out({-9.0f}), other({-9.0f});
        f->kin(in.handle(), 0);
        f->kin(out.handle(), 1);
        // 3 is not a table handle. The refusal must not drop the table connected before, which the
        // calculation below relies on.
        EXPECT_EQ(thrownText([&] { f->kin(3.0f, 0); }), prefix + "1st" + port + notATable);
        EXPECT_EQ(thrownText([&] { f->kin(3.0f, 1); }), prefix + "2nd" + port + notATable);
        f->kin(0.0f, 2);  // both tables are still in force
        EXPECT_NE(out.data()[0], -9.0f);

        EXPECT_EQ(thrownText([&] { f->kin(other.handle(), 0); }), prefix + "1st" + warning);
        EXPECT_EQ(thrownText([&] { f->kin(other.handle(), 1); }), prefix + "2nd" + warning);
        // A 0 disconnects the output table, so the calculation finds it missing: the named
        // functions then do nothing and the others throw.
        f->kin(0.0f, 1);
        EXPECT_EQ(thrownText([&] { f->kin(0.0f, 2); }),
                  c.named ? "" : "error: an input and an output table are needed to do the calculation.");
    }
    // Here the first input never gets a table, so the second input's checks are shown to work
    // without it. The warning for `two` also proves that the refused 1.0 left `one` connected.
    auto acos = makeInForm("acos", 2);
    Table one({0.0f}), two({0.0f});
    acos->kin(one.handle(), 1);
    EXPECT_EQ(thrownText([&] { acos->kin(1.0f, 1); }),
              "acos:: 2nd controlinput: this signal is not a table. Please remove this input-wire.");
    EXPECT_EQ(thrownText([&] { acos->kin(two.handle(), 1); }),
              "acos:: 2nd input: WARNING: you have connected 2 or more tables to here. The last table is used; after a "
              "disconnect, none is used.");
}

}  // namespace
