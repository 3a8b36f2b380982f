// Comparisons, clipClap, and the family's registration.
#include <cmath>

#include "objects/math/math_test_support.h"

using namespace mathtest;

namespace {

// Operands and the expected truth value, shared by the control and audio tests.
struct ComparisonCase {
    const char* name;
    float left, right;
    bool holds;
};

// The equal pairs separate the strict operators from the others. Negative zero equals zero, so !=
// does not hold for it, and any nonzero operand, such as -3 or 0.5, is true for && and ||.
const ComparisonCase kComparisons[] = {
    {"<", 1, 2, true},    {"<", 2, 2, false},   {"<=", 2, 2, true},   {"<=", 3, 2, false},
    {">", 3, 2, true},    {">", 2, 2, false},   {">=", 2, 2, true},   {">=", 1, 2, false},
    {"==", 2, 2, true},   {"==", 2, 2.5f, false}, {"!=", 1, 2, true}, {"!=", -0.0f, 0, false},
    {"&&", 1, -3, true},  {"&&", 0, 5, false},  {"&&", 5, 0, false},  {"||", 0, 5, true},
    {"||", 0.5f, 0, true}, {"||", 0, 0, false},
};

// Output 0 sends when the condition holds, output 1 when it does not; the
// value is the right operand, or the result 1/0 for the logical operators.
TEST(Comparisons, ControlFormRoutesTheRightOperandByTheCondition) {
    for (const auto& c : kComparisons) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.left) + " " + std::to_string(c.right));
        auto op = make(c.name);
        EXPECT_EQ(portsOf(*op), (Ports{0, 0, 3, 2}));
        EXPECT_FALSE(op->kin(c.left, 0));
        EXPECT_FALSE(op->kin(c.right, 1));
        EXPECT_TRUE(op->kin(0.0f, 2));
        // The first character is enough, as only && and || begin with these.
        const bool logical = c.name[0] == '&' || c.name[0] == '|';
        float sent;
        EXPECT_EQ(koutValue(*op, 0, sent), c.holds);
        if (c.holds) {
            // The value is checked only on the output that sent, because kout writes nothing when
            // it refuses. For 2 < 2 output 0 is silent and output 1 sends 2.
            EXPECT_EQ(sent, logical ? 1.0f : c.right);
        }
        EXPECT_EQ(koutValue(*op, 1, sent), !c.holds);
        if (!c.holds) {
            EXPECT_EQ(sent, logical ? 0.0f : c.right);
        }
    }
}

TEST(Comparisons, AudioFormGivesOneOrZeroPerSample) {
    for (const auto& c : kComparisons) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.left) + " " + std::to_string(c.right));
        // 18 samples are one chunk of 16 and 2 more, so both loops of mapPair run.
        auto op = makeInForm(c.name, 1, 18);
        EXPECT_EQ(portsOf(*op), (Ports{2, 1, 0, 0}));
        const std::vector<float> l(18, c.left), r(18, c.right), expected(18, c.holds ? 1.0f : 0.0f);
        for (int inPlace : {-1, 0, 1}) EXPECT_EQ(runBlock(*op, {l, r}, inPlace), expected);
    }
}

TEST(Comparisons, VariantCommandsAndClearing) {
    auto less = make("<");
    less->kin(-1.0f, 0);
    less->kin(4.0f, 1);
    // Already at the first form, so the step is ignored and enter is not called.
    send(*less, "_DWN");
    EXPECT_EQ(portsOf(*less), (Ports{0, 0, 3, 2}));
    // The second step would go past the audio form and is ignored.
    up(*less, 2);
    EXPECT_EQ(portsOf(*less), (Ports{2, 1, 0, 0}));
    send(*less, "_DWN");
    EXPECT_EQ(portsOf(*less), (Ports{0, 0, 3, 2}));
    // Uncleared operands would give -1 < 4, which holds and sends 4 at output 0. Cleared ones send
    // 0 at output 1.
    less->kin(0.0f, 2);  // 0 < 0 with the cleared operands
    float sent;
    EXPECT_FALSE(koutValue(*less, 0, sent));
    ASSERT_TRUE(koutValue(*less, 1, sent));
    EXPECT_EQ(sent, 0.0f);
}

TEST(ClipClap, AudioFormClipsToTheBoundsInPlaceOrNot) {
    auto clip = make("clipClap");
    clip->setbuffersize(6);
    EXPECT_EQ(portsOf(*clip), (Ports{1, 1, 2, 0}));
    const std::vector<float> in{-3.0f, -1.0f, -0.5f, 1.0f, 1.5f, std::nanf("")};
    // NaN fails both comparisons in clip and so ends at the lower bound. Values equal to a bound
    // pass unchanged.
    EXPECT_EQ(runBlock(*clip, {in}), (std::vector<float>{-1.0f, -1.0f, -0.5f, 1.0f, 1.0f, -1.0f}));
    // Setting a bound sends nothing, so kin returns false in either form.
    EXPECT_FALSE(clip->kin(0.75f, 0));
    EXPECT_FALSE(clip->kin(-0.25f, 1));
    EXPECT_EQ(runBlock(*clip, {in}, 0), (std::vector<float>{-0.25f, -0.25f, -0.25f, 0.75f, 0.75f, -0.25f}));
    // Crossed bounds: above the upper wins first, then below the lower.
    clip->kin(-1.0f, 0);
    clip->kin(1.0f, 1);
    // With upper -1 and lower 1, -0.5 is above the upper bound and becomes -1, while -3 is not
    // above it but is below the lower one and becomes 1. No input comes through unchanged.
    EXPECT_EQ(runBlock(*clip, {in}), (std::vector<float>{1.0f, 1.0f, -1.0f, -1.0f, -1.0f, 1.0f}));
}

TEST(ClipClap, ControlFormClipsAndSendsTheValueAtInputTwo) {
    auto clip = make("clipClap");
    clip->kin(0.5f, 0);  // bounds set in the audio form stay in force
    up(*clip);
    EXPECT_EQ(portsOf(*clip), (Ports{0, 0, 3, 1}));
    // A second step has no further form to reach, so the ports stay as they are.
    up(*clip);
    EXPECT_EQ(portsOf(*clip), (Ports{0, 0, 3, 1}));
    // The bounds are 0.5 from the audio form and the initial -1.
    const struct {
        float x, result;
    } cases[] = {{2.0f, 0.5f}, {0.25f, 0.25f}, {-1.0f, -1.0f}, {-7.0f, -1.0f}};
    for (const auto& c : cases) {
        EXPECT_TRUE(clip->kin(c.x, 2));
        float sent;
        ASSERT_TRUE(koutValue(*clip, 0, sent));
        EXPECT_EQ(sent, c.result) << c.x;
    }
    EXPECT_FALSE(clip->kin(-2.0f, 1));
    EXPECT_FALSE(clip->kin(9.0f, 0));
    // The new bounds apply from the next trigger on: -5 is below -2, so -2 is sent. The upper
    // bound of 9 plays no part.
    clip->kin(-5.0f, 2);
    float sent;
    ASSERT_TRUE(koutValue(*clip, 0, sent));
    EXPECT_EQ(sent, -2.0f);
    send(*clip, "_DWN");
    EXPECT_EQ(portsOf(*clip), (Ports{1, 1, 2, 0}));
}

// Every name makes an object of its family, in the family's initial form.
TEST(Registration, EveryNameMakesItsKindOfObject) {
    // Only clipClap starts in its audio form. Comparisons have two control outputs, one for each
    // outcome, and the one-operand functions have a single control input, which serves the
    // constants E and PI as well.
    const struct {
        std::vector<const char*> names;
        Ports initial;
    } families[] = {
        {{"+", "-", "*", "/", "%", "&", "^", "|", "<<", ">>", "->", "atan2", "max", "min", "pow"}, {0, 0, 3, 1}},
        {{"!", "abs", "acos", "asin", "atan", "ampdb", "ceil", "cos", "dbamp", "exp", "floor", "frac", "int",
          "log", "log10", "rand", "sgn", "sqrt", "sin", "tan", "E", "PI"},
         {0, 0, 1, 1}},
        {{"<", "<=", ">", ">=", "==", "!=", "&&", "||"}, {0, 0, 3, 2}},
        {{"clipClap"}, {1, 1, 2, 0}},
    };
    for (const auto& family : families)
        for (const char* name : family.names) {
            auto object = make(name);
            ASSERT_NE(object, nullptr) << name;
            EXPECT_EQ(portsOf(*object), family.initial) << name;
            EXPECT_EQ(object->buffersize, 2) << name;
        }
    // Names have to match exactly: a trailing space makes "+ " an unknown name, for which create
    // returns null.
    EXPECT_EQ(ObjectRegistry::create("+ ", ObjectContext{}), nullptr);
}

}  // namespace
