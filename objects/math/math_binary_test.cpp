// Two-operand operators: the mixer form of "+", control results and
// refusals, per-sample and per-element results in every form, the extended
// forms of "+" and "*", the variant commands and the table inputs.
#include <atomic>
#include <cmath>
#include <thread>

#include "objects/math/math_test_support.h"

using namespace mathtest;

namespace {

// The engine sums two wires with a "+" that received one "_UP", in place
// into either input, at any block length.
TEST(Mixer, PlusAfterOneUpAddsTwoInputsInPlaceOrNot) {
    auto plus = make("+");
    up(*plus);
    EXPECT_EQ(portsOf(*plus), (Ports{2, 1, 0, 0}));
    // The lengths lie around the kernels' chunk of 16: 15 is just short of one chunk, 16 is
    // exactly one, and 37 is two chunks with 5 samples left over.
    for (int block : {1, 2, 15, 16, 37, 512}) {
        plus->setbuffersize(block);
        const size_t n = static_cast<size_t>(block);
        std::vector<float> a(n), b(n), sum(n);
        for (int i = 0; i < block; ++i) {
            // Both inputs change from sample to sample, so a result taken from the wrong index
            // shows up. Sample 0 is -3 + 1 = -2.
            a[size_t(i)] = 0.25f * float(i) - 3.0f;
            b[size_t(i)] = 1.0f / float(i + 1);
            sum[size_t(i)] = a[size_t(i)] + b[size_t(i)];
        }
        // The match is exact, because the expected values come from the same single float
        // addition. -1 asks for a separate output buffer, 0 and 1 for writing over that input.
        for (int inPlace : {-1, 0, 1}) EXPECT_EQ(runBlock(*plus, {a, b}, inPlace), sum) << block << " " << inPlace;
    }
}

// One trigger in control form: the two operands and the value output 0 must then send.
struct ControlCase {
    const char* name;
    float left, right, result;
};

TEST(BinaryControl, FiresOnlyAtInputTwoWithTheOperationOfLeftAndRight) {
    const float quarterPi = float(std::atan(1.0));
    // The integer operators truncate their operands first: 7.9 % 3.7 is 7 % 3 = 1, and -1.9 & 255
    // is -1 & 255 = 255. Shift counts wrap at 32, so 33 shifts by 1, 36 by 4 and -1 by 31, which
    // sets the sign bit. The -> rows give 1 only where left is zero and right is not. Division by
    // 1e-8 is carried out here, unlike in the audio and table forms.
    const ControlCase cases[] = {
        {"-", 5, 3, 2},           {"+", 1.5f, 2.25f, 3.75f},   {"*", -3, 2.5f, -7.5f},
        {"/", 7, 2, 3.5f},        {"/", 1, 1e-8f, 1e8f},       {"%", 7, 3, 1},
        {"%", -7, 3, -1},         {"%", 7.9f, 3.7f, 1},        {"%", 7, -3, 0} /* refused: initial 0 stays */,
        {"&", 6, 3, 2},           {"^", 6, 3, 5},              {"|", 6, 3, 7},
        {"&", -1.9f, 255, 255},   {"&", 3e9f, 1, 1} /* saturates to 2^31-1 */,
        {"<<", 1, 4, 16},         {"<<", 1, 33, 2},            {"<<", 1, -1, -2147483648.0f},
        {"<<", -3, 2, -12},       {">>", -8, 1, -4},           {">>", 256, 36, 16},
        {"->", 0, 1, 1},          {"->", 0, 0, 0},             {"->", 1, 1, 0},
        {"->", 2, 0, 0},          {"atan2", 1, 1, quarterPi},  {"max", 2, 3, 3},
        {"max", 3, 2, 3},         {"min", 2, 3, 2},            {"min", 3, 3, 3},
        {"min", 4, -1, -1},       {"pow", 2, 10, 1024},        {"pow", 9, 0.5f, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.left) + " " + std::to_string(c.right));
        auto op = make(c.name);
        EXPECT_EQ(portsOf(*op), (Ports{0, 0, 3, 1}));
        // Inputs 0 and 1 only store, so they return false: nothing is to be sent yet.
        EXPECT_FALSE(op->kin(c.left, 0));
        try {
            EXPECT_FALSE(op->kin(c.right, 1));
        } catch (const QelError&) {
            // refused operands are covered below; the case expects the previous one
        }
        // Input 2 is a pure trigger. The 123 appears in no expected result, so an operator that
        // used it as an operand would fail.
        EXPECT_TRUE(op->kin(123.0f, 2));
        float value;
        ASSERT_TRUE(koutValue(*op, 0, value));
        // Compared within a few units in the last place, since atan2 and pow need not round
        // exactly as the literals do.
        EXPECT_FLOAT_EQ(value, c.result);
    }
}

// The right operand is never set here, so its initial zero has not gone through the check that
// refuses a zero divisor. The trigger itself has to cope with it and send 0 instead of infinity or
// an integer division by zero.
TEST(BinaryControl, DividingByTheInitialZeroGivesZero) {
    for (const char* name : {"/", "%"}) {
        auto op = make(name);
        op->kin(9.0f, 0);
        EXPECT_TRUE(op->kin(0.0f, 2));
        float value;
        ASSERT_TRUE(koutValue(*op, 0, value));
        EXPECT_EQ(value, 0.0f) << name;
    }
}

// A divisor that must be refused, and the exact text of the exception that refuses it.
struct Refusal {
    const char* name;
    float value;
    const char* text;
};

TEST(BinaryControl, RefusedRightOperandKeepsThePreviousOne) {
    // Negative zero equals zero, so "/" refuses it too. "%" judges the truncated divisor: 0.5
    // becomes 0 and is refused, as is anything negative.
    const Refusal refusals[] = {
        {"/", 0.0f, "'/':: 2nd argument is zero."},
        {"/", -0.0f, "'/':: 2nd argument is zero."},
        {"%", 0.5f, "'%':: 2nd argument is (rounded) zero, or negative."},
        {"%", 0.0f, "'%':: 2nd argument is (rounded) zero, or negative."},
        {"%", -3.0f, "'%':: 2nd argument is (rounded) zero, or negative."},
    };
    for (const auto& r : refusals) {
        auto op = make(r.name);
        op->kin(17.0f, 0);
        // The valid divisor that has to survive the refusal.
        op->kin(4.0f, 1);
        EXPECT_EQ(thrownText([&] { op->kin(r.value, 1); }), r.text) << r.name << " " << r.value;
        op->kin(0.0f, 2);
        float value;
        ASSERT_TRUE(koutValue(*op, 0, value));
        // Proof that 4 is still in force: 17 / 4 = 4.25 and 17 % 4 = 1. Had the refused value been
        // stored, the result would differ.
        EXPECT_EQ(value, std::string(r.name) == "/" ? 4.25f : 1.0f) << r.name << " " << r.value;
    }
    auto modulo = make("%");
    EXPECT_EQ(thrownText([&] { modulo->kin(1.0f, 1); }), "");  // 1 is the smallest divisor taken
}

// One pair of operands and the result expected for every sample or table element.
struct ElementCase {
    const char* name;
    float a, b, result;
};

// Every case in audio form (own output, in place into either input) and in
// table form (own output table, output table = table A).
TEST(BinaryElements, AudioAndTableFormsAgree) {
    // Bad divisors cannot be refused one element at a time, so these forms give 0 for them: 7 %
    // 0.5 and 7 % -3 are 0, and so is 1 divided by 5e-8 of either sign, while 1e-7 still divides,
    // giving 2e7. The remainder takes the sign of the left operand: -7.5 % 2.9 is -7 % 2 = -1. A
    // shift by 34 counts as 2, so 3 << 34 is 12.
    const ElementCase cases[] = {
        {"+", 1.5f, -0.25f, 1.25f}, {"-", 1.5f, -0.25f, 1.75f}, {"*", 3, -0.5f, -1.5f},
        {"/", 1, 4, 0.25f},         {"/", 1, 5e-8f, 0},         {"/", 1, -5e-8f, 0},
        {"/", 2, 1e-7f, 2e7f},      {"%", 7, 0.5f, 0},          {"%", 7, -3, 0},
        {"%", -7.5f, 2.9f, -1},     {"&", 12, 10, 8},           {"^", 12, 10, 6},
        {"|", 12, 10, 14},          {"<<", 3, 34, 12},          {">>", -16, 2, -4},
        {"->", 0, -2, 1},           {"->", 0.5f, 1, 0},         {"atan2", 0, -1, float(4.0 * std::atan(1.0))},
        {"max", -1, -2, -1},        {"min", -1, -2, -2},        {"pow", 4, 1.5f, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.a) + " " + std::to_string(c.b));
        // 19 samples make one chunk of 16 and 3 left over, so both loops of a block kernel would
        // be covered.
        auto audio = makeInForm(c.name, 1, 19);
        ASSERT_EQ(portsOf(*audio), (Ports{2, 1, 0, 0}));
        const std::vector<float> a(19, c.a), b(19, c.b);
        for (int inPlace : {-1, 0, 1})
            for (float v : runBlock(*audio, {a, b}, inPlace)) EXPECT_FLOAT_EQ(v, c.result);

        auto tables = makeInForm(c.name, 2);
        ASSERT_EQ(portsOf(*tables), (Ports{0, 0, 4, 0}));
        // The output starts with 9s, a value no case expects, so an element that was not written
        // is noticed.
        Table ta({c.a, c.a, c.a}), tb({c.b, c.b, c.b}), out({9, 9, 9});
        tables->kin(ta.handle(), 0);
        tables->kin(tb.handle(), 1);
        tables->kin(out.handle(), 3);
        // False even though the calculation ran: the table form has no control output, and its
        // result is in the output table.
        EXPECT_FALSE(tables->kin(1.0f, 2));
        for (float v : out.data()) EXPECT_FLOAT_EQ(v, c.result);
        // Zero stands for a removed wire. Without it the next table would count as a second one on
        // this input and raise the warning text.
        tables->kin(0.0f, 3);
        tables->kin(ta.handle(), 3);  // table A is also the output now
        // Table A still holds its original operands, as the first run wrote only to the other
        // output, so the same result is due again.
        tables->kin(1.0f, 2);
        for (float v : ta.data()) EXPECT_FLOAT_EQ(v, c.result);
    }
}

// The sizes are 10, 6 and 8, so 6 elements are calculated and the last two of the output keep
// their -1. The change mark must be set once something was written.
TEST(BinaryTables, CountIsTheSmallestSizeAndTheSameTableMayBeEverywhere) {
    auto plus = makeInForm("+", 2);
    Table a({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), b({10, 20, 30, 40, 50, 60}), out(std::vector<float>(8, -1.0f));
    plus->kin(a.handle(), 0);
    plus->kin(b.handle(), 1);
    plus->kin(out.handle(), 3);
    // At input 2 a zero still triggers; only at the table inputs does it mean a removed wire.
    plus->kin(0.0f, 2);
    EXPECT_EQ(out.data(), (std::vector<float>{11, 22, 33, 44, 55, 66, -1, -1}));
    EXPECT_NE(out.record.lastChange, 0u);

    // One table as both operands and the output: locked twice more by the same thread.
    auto times = makeInForm("*", 2);
    times->kin(a.handle(), 0);
    times->kin(a.handle(), 1);
    times->kin(a.handle(), 3);
    times->kin(0.0f, 2);
    // Each element is read before its own square replaces it, so one table can fill all three
    // roles. The addition above only read this table, so it still held 1 to 10.
    EXPECT_EQ(a.data(), (std::vector<float>{1, 4, 9, 16, 25, 36, 49, 64, 81, 100}));

    // Every lock was released: another thread can take each table now.
    std::atomic<int> free{0};
    // A thread may retake a lock it already holds, so a try from this thread would succeed even if
    // one had been left locked. Only a second thread can tell.
    std::thread other([&] {
        for (TableRecord* r : {&a.record, &b.record, &out.record})
            if (r->lock.try_lock()) {
                // Released at once by the thread that took it, since no other thread may unlock
                // it.
                ++free;
                r->lock.unlock();
            }
    });
    other.join();
    EXPECT_EQ(free.load(), 3);
}

// The two texts one table input can raise: notATable for a plain number, twoTables for a second
// table while one is still connected.
struct TableTextCase {
    const char* name;
    int input;
    const char* notATable;
    const char* twoTables;
};

TEST(BinaryTables, InputTextsRefusalsAndMissingTables) {
    // "/" and "%" put their own name before the text, where the other operators listed have
    // "Error:: ".
    const TableTextCase cases[] = {
        {"+", 0, "Error:: 1st input: this signal is not a table. Please remove this input-wire.",
         "Error:: 1st input: WARNING: you have connected 2 or more tables to here. The last table is used; after a "
         "disconnect, none is used."},
        {"pow", 1, "Error:: 2nd input: this signal is not a table. Please remove this input-wire.",
         "Error:: 2nd input: WARNING: you have connected 2 or more tables to here. The last table is used; after a "
         "disconnect, none is used."},
        {"-", 3, "Error:: 4th input: this signal is not a table. Please remove this input-wire.",
         "Error:: 4th input: WARNING: you have connected 2 or more tables to here. The last table is used; after a "
         "disconnect, none is used."},
        {"/", 0, "'/':: 1st input: this signal is not a table. Please remove this input-wire.",
         "'/':: 1st input: WARNING: you have connected 2 or more tables to here. The last table is used; after a "
         "disconnect, none is used."},
        {"%", 3, "'%':: 4th input: this signal is not a table. Please remove this input-wire.",
         "'%':: 4th input: WARNING: you have connected 2 or more tables to here. The last table is used; after a "
         "disconnect, none is used."},
    };
    const char* missing = "error: two input tables and an output table are needed to do the calculation.";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " input " + std::to_string(c.input));
        auto op = makeInForm(c.name, 2);
        // With 7 and 2 every operator listed gives a nonzero first element, for instance 7 % 2 =
        // 1, so a nonzero output shows that the calculation ran.
        Table a({7, 7}), b({2, 2}), out({0, 0}), other({0, 0});
        op->kin(a.handle(), 0);
        op->kin(b.handle(), 1);
        op->kin(out.handle(), 3);
        // The handle already connected at the input under test.
        const float first = c.input == 0 ? a.handle() : c.input == 1 ? b.handle() : out.handle();
        EXPECT_EQ(thrownText([&] { op->kin(5.0f, c.input); }), c.notATable);
        EXPECT_EQ(thrownText([&] { op->kin(first, c.input); }), "");  // the same table again: nothing
        op->kin(1.0f, 2);  // the refused value left the table in force
        EXPECT_NE(out.data()[0], 0.0f);

        const std::vector<float> firstResult = out.data();
        // Unlike the refusal above, this exception comes after the table has been taken over, so
        // catching it does not mean that nothing changed.
        EXPECT_EQ(thrownText([&] { op->kin(other.handle(), c.input); }), c.twoTables);
        op->kin(1.0f, 2);  // the warning left the new table in force
        if (c.input == 3) {
            EXPECT_NE(other.data()[0], 0.0f);
        } else {
            // The replacement holds zeros, which changes the result: 0 + 2 is 2 instead of 9, and
            // 7 to the power 0 is 1 instead of 49.
            EXPECT_NE(out.data(), firstResult);
        }

        op->kin(0.0f, c.input);  // a removed wire clears the input
        // With a table missing, "/" and "%" do nothing and say nothing, while the others raise the
        // text. Neither may touch the output.
        const bool silent = std::string(c.name) == "/" || std::string(c.name) == "%";
        const std::vector<float> before = out.data();
        EXPECT_EQ(thrownText([&] { op->kin(1.0f, 2); }), silent ? "" : missing);
        EXPECT_EQ(out.data(), before);
    }
}

TEST(BinaryForms, VariantCommandsWalkTheFormsAndStopAtTheEnds) {
    const Ports control{0, 0, 3, 1}, audio{2, 1, 0, 0}, table{0, 0, 4, 0};
    for (const char* name : {"+", "*"}) {
        auto op = make(name);
        EXPECT_FALSE(send(*op, "_DWN"));
        EXPECT_EQ(portsOf(*op), control) << name;
        // Ten steps lead from control form to nine audio inputs; the repeated last entry is an
        // eleventh step that has to change nothing. There is no two-input form after the one-input
        // form, as the plain audio form is already that.
        const Ports walk[] = {audio, table, {1, 1, 1, 0}, {3, 1, 0, 0}, {4, 1, 0, 0}, {5, 1, 0, 0},
                              {6, 1, 0, 0}, {7, 1, 0, 0}, {8, 1, 0, 0}, {9, 1, 0, 0}, {9, 1, 0, 0}};
        for (const Ports& expected : walk) {
            up(*op);
            EXPECT_EQ(portsOf(*op), expected) << name;
        }
        // Ten steps down are exactly enough to get from the last form to the first.
        for (int i = 0; i < 10; ++i) send(*op, "_DWN");
        EXPECT_EQ(portsOf(*op), control) << name;
    }
    for (const char* name : {"-", "/", "%", "&", "^", "|", "<<", ">>", "->", "atan2", "max", "min", "pow"}) {
        auto op = make(name);
        // These operators have no extended forms, so the third step stays in the table form.
        const Ports walk[] = {audio, table, table};
        for (const Ports& expected : walk) {
            up(*op);
            EXPECT_EQ(portsOf(*op), expected) << name;
        }
        EXPECT_FALSE(send(*op, "_up"));
        EXPECT_FALSE(send(*op, "_UP "));
        EXPECT_EQ(portsOf(*op), table) << name;
    }
}

// Checks which state outlives a change of form, by leaving a form and coming back to it.
TEST(BinaryForms, ControlAndTableFormsStartClearedAudioFormsKeepTheirState) {
    auto minus = make("-");
    minus->kin(5.0f, 0);
    minus->kin(3.0f, 1);
    up(*minus);
    send(*minus, "_DWN");
    minus->kin(0.0f, 2);
    float value;
    ASSERT_TRUE(koutValue(*minus, 0, value));
    // Kept operands would give 5 - 3 = 2; the cleared ones give 0 - 0.
    EXPECT_EQ(value, 0.0f);

    // Tables are forgotten on entering the table form again.
    auto plus = makeInForm("+", 2);
    Table a({1}), b({2}), out({0});
    plus->kin(a.handle(), 0);
    plus->kin(b.handle(), 1);
    plus->kin(out.handle(), 3);
    up(*plus);
    send(*plus, "_DWN");
    EXPECT_EQ(thrownText([&] { plus->kin(1.0f, 2); }),
              "error: two input tables and an output table are needed to do the calculation.");

    // The operand of the one-input form survives a trip through the many-input forms.
    auto sum = makeInForm("+", 3, 4);
    sum->kin(2.0f, 0);
    // Runs the ramp from 0 to 2 to its end, so that the operand has settled before the form
    // changes.
    runBlock(*sum, {{0, 0, 0, 0}});
    up(*sum, 2);
    send(*sum, "_DWN");
    send(*sum, "_DWN");
    // All four samples are 1 + 2 = 3. A lost operand would give 1, and a restarted ramp would make
    // the samples differ.
    EXPECT_EQ(runBlock(*sum, {{1, 1, 1, 1}}), (std::vector<float>{3, 3, 3, 3}));
}

// The control operand ramps from its old value over one block, then holds.
TEST(ExtendedForms, OneInputRampsTheOperandOverABlockThenAddsItExactly) {
    struct Case {
        const char* name;
        float input, target;
        std::vector<float> ramp, after;
    };
    // The operand starts at 0 and moves by an eighth of the distance per sample, the first sample
    // still using the old value. For "+" the step is 0.125, so the last ramp sample is 0.5 + 0.875
    // = 1.375, and the next block is a flat 1.5. For "*" the step is 0.5, giving 2 * 3.5 = 7 and
    // then 8.
    const Case cases[] = {
        {"+", 0.5f, 1.0f, {0.5f, 0.625f, 0.75f, 0.875f, 1.0f, 1.125f, 1.25f, 1.375f}, std::vector<float>(8, 1.5f)},
        {"*", 2.0f, 4.0f, {0, 1, 2, 3, 4, 5, 6, 7}, std::vector<float>(8, 8.0f)},
    };
    for (const auto& c : cases) {
        auto op = makeInForm(c.name, 3, 8);
        ASSERT_EQ(portsOf(*op), (Ports{1, 1, 1, 0}));
        const std::vector<float> in(8, c.input);
        // With the initial operand 0, "+" passes its input unchanged and "*" is silent.
        EXPECT_EQ(runBlock(*op, {in}), std::vector<float>(8, c.name[0] == '+' ? c.input : 0.0f)) << c.name;
        EXPECT_FALSE(op->kin(c.target, 0));
        const auto ramp = runBlock(*op, {in}, 0);
        for (size_t i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(ramp[i], c.ramp[i]) << c.name << " " << i;
        // Exact equality, unlike for the ramp: after one block the operand has to be the target
        // itself, without any rounding left from the steps.
        EXPECT_EQ(runBlock(*op, {in}), c.after) << c.name;
        EXPECT_EQ(runBlock(*op, {in}, 0), c.after) << c.name;
    }
}

TEST(ExtendedForms, ManyInputsSumOrMultiplyInOnePass) {
    for (int count = 3; count <= 9; ++count) {
        for (int block : {5, 16, 37}) {
            // Form 4 is the first with many inputs and has 3 of them, hence count + 1.
            auto plus = makeInForm("+", count + 1, block);
            auto times = makeInForm("*", count + 1, block);
            ASSERT_EQ(plus->ains, count);
            std::vector<std::vector<float>> ins;
            for (int k = 0; k < count; ++k) {
                std::vector<float> in(static_cast<size_t>(block));
                for (int i = 0; i < block; ++i) in[size_t(i)] = float(k + 1) + 0.5f * float(i % 3);
                ins.push_back(in);
            }
            std::vector<float> sum(size_t(block), 0.0f), product(size_t(block), 1.0f);
            for (const auto& in : ins)
                for (size_t i = 0; i < in.size(); ++i) {
                    // Folded in input order, as foldMany does. The order matters for an exact
                    // match: with eight or more inputs the products of the halves, 1.5 * 2.5 * 3.5
                    // and so on, no longer fit a float and are rounded on the way.
                    sum[i] += in[i];
                    product[i] *= in[i];
                }
            // The last input is the hardest buffer to overwrite: it is read last, so any output
            // written before the fold is finished would spoil it.
            for (int inPlace : {-1, 0, count - 1}) {
                EXPECT_EQ(runBlock(*plus, ins, inPlace), sum) << count << " " << block << " " << inPlace;
                EXPECT_EQ(runBlock(*times, ins, inPlace), product) << count << " " << block << " " << inPlace;
            }
        }
    }
}

}  // namespace
