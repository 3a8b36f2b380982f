/*
 * Checks the objects that decide where control values and audio blocks go: switch, gate, order,
 * float and the portless autoStart marker. The tests make fresh objects, reshape them with "_UP"
 * and "_DWN" or case lists, set a selector where there is one, and drive the inputs. Control
 * results are lists of output and value pairs, which sentOutputs reduces to output numbers; audio
 * results come from audioRoute, which runs one block and names the input found in each output. A
 * selector stays in its object between deliveries, so it must be set before the value it steers.
 */
#include <algorithm>
#include <vector>

#include "dsp/control/control_test_support.h"
#include "objects/core/qel_error.h"

using namespace control_test;

namespace {

// Grows a control-form object to `ports` switched ports with "_UP".
void growTo(PatchObject& object, int ports, int Counts::*field) {
    while (counts(object).*field < ports) command(object, "_UP");
}

// Keeps the order of the sends, so an expected {0, 1} also checks that output 0 came before output
// 1. Callers must deliver 42, the only value accepted here.
std::vector<int> sentOutputs(const Sent& sent) {
    std::vector<int> indices;
    for (const auto& [output, value] : sent) {
        EXPECT_EQ(value, 42.0f) << "output " << output;
        indices.push_back(output);
    }
    return indices;
}

// One audio block through an object whose inputs are distinct ramps; returns
// which input each output copied (-1 silent, -2 anything else).
std::vector<int> audioRoute(PatchObject& object, bool inPlace = false) {
    const int n = 8;
    object.setbuffersize(n);
    std::vector<std::vector<float>> ins(object.ains, std::vector<float>(n));
    // Input 0 holds 100 to 107, input 1 holds 200 to 207 and so on. No sample is 0 and no two are
    // equal, so a copy can't be mistaken for silence, for another input or for a shifted block.
    for (int i = 0; i < object.ains; ++i)
        for (int s = 0; s < n; ++s) ins[i][s] = float(100 * (i + 1) + s);
    // Prefilled with -7 so that an output the object never writes shows up as -2 and not as
    // silence.
    std::vector<std::vector<float>> outs(object.aouts, std::vector<float>(n, -7.0f));
    std::vector<float*> inPointers, outPointers;
    for (auto& b : ins) inPointers.push_back(b.data());
    for (auto& b : outs) outPointers.push_back(b.data());
    // Taken before the block runs, because an in-place run may overwrite input 0 and the
    // comparison below needs the ramps as they were.
    const std::vector<std::vector<float>> original = ins;
    // Only output 0 shares a buffer, and it shares that of input 0, so an in-place run needs at
    // least one audio input and one audio output.
    if (inPlace) outPointers[0] = inPointers[0];
    object.process(inPointers.data(), outPointers.data());
    std::vector<int> route;
    for (int j = 0; j < object.aouts; ++j) {
        const float* out = outPointers[j];
        int found = -2;
        if (std::all_of(out, out + n, [](float x) { return x == 0.0f; })) found = -1;
        for (int i = 0; i < object.ains; ++i)
            if (std::equal(out, out + n, original[i].begin())) found = i;
        route.push_back(found);
    }
    return route;
}

}  // namespace

TEST(Switch, ControlFormRoutesToMatchingCasesOrTheLastOutput) {
    struct Case {
        int outputs;
        const char* cases;  // nullptr: the defaults 0 ... 7
        float selector;
        std::vector<int> expected;
    } table[] = {
        {4, nullptr, 1, {1}},
        {4, nullptr, 5, {3}},  // no earlier case matches: the last output
        {4, nullptr, 3, {3}},
        {4, nullptr, 0, {0}},
        {2, nullptr, 1, {1}},
        {3, "3 3", 3, {0, 1}},   // every matching output, not the last
        {3, "5,5,5", 5, {0, 1}},  // the last output's own case does not count once another matched
        {3, "3 3", 2, {2}},
        {9, nullptr, 7, {7}},
        {9, nullptr, 8, {8}},  // the ninth output has no case: reached only as the fallback
        {9, nullptr, -1, {8}},
    };
    for (const Case& c : table) {
        auto sw = make("switch");
        // A switch starts with 2 outputs, so a row with 2 sends no command. Rows must not ask for
        // more than 9, where growth stops, or growTo would loop forever.
        growTo(*sw, c.outputs, &Counts::kouts);
        if (c.cases) command(*sw, c.cases);
        EXPECT_FALSE(sw->kin(c.selector, 0)) << "the selector must not fire";
        // With "3 3" the cases are 3, 3, 2, so selector 3 sends on outputs 0 and 1 and keeps the
        // last output quiet, while selector 2 matches neither of them and reaches output 2.
        EXPECT_EQ(sentOutputs(deliver(*sw, 42.0f, 1)), c.expected)
            << c.outputs << " outputs, selector " << c.selector;
        // The selector stays; the next value takes the same route.
        EXPECT_EQ(sentOutputs(deliver(*sw, 42.0f, 1)), c.expected);
    }
}

// Audio has one target per block. With 4 outputs and selector 5 the default case 5 exists, but it
// belongs to no present output, so the last output, 3, gets the signal.
TEST(Switch, AudioFormFeedsTheHighestMatchingOutputOnly) {
    struct Case {
        int outputs;
        const char* cases;
        float selector;
        int target;
    } table[] = {
        {4, nullptr, 1, 1}, {4, nullptr, 5, 3}, {2, nullptr, 0, 0},
        {3, "3 3", 3, 1},  // control form would send on 0 and 1
        {3, "5 5 5", 5, 2}, {9, nullptr, 8, 8},
    };
    for (const Case& c : table) {
        auto sw = make("switch");
        command(*sw, "_DWN");  // audio form with 2 outputs
        while (sw->aouts < c.outputs) command(*sw, "_DWN");
        if (c.cases) command(*sw, c.cases);
        sw->kin(c.selector, 0);
        // Both runs use the same object and selector, so sharing a buffer with the input must not
        // change the route.
        for (bool inPlace : {false, true}) {
            // The switch has a single audio input, so the target reports 0 and the other outputs
            // must report -1, which means cleared and not merely left alone.
            const std::vector<int> route = audioRoute(*sw, inPlace);
            for (int j = 0; j < c.outputs; ++j)
                EXPECT_EQ(route[j], j == c.target ? 0 : -1)
                    << "output " << j << ", selector " << c.selector << (inPlace ? " in place" : "");
        }
    }
}

TEST(RoutingForms, UpAndDownStepThroughSizesAndCrossBetweenForms) {
    struct Step {
        const char* text;
        Counts switchOrder;  // switch; order has one control input less in control form
        Counts gate;
    };
    // Counts are listed as audio inputs, audio outputs, control inputs, control outputs. "_UP"
    // adds ports in control form but removes them in audio form, and "_DWN" does the reverse; the
    // form changes only from 2 ports. A text that is no step must leave the counts alone.
    const Step steps[] = {
        {"_UP", {0, 0, 2, 3}, {0, 0, 3, 1}},
        {"_DWN", {0, 0, 2, 2}, {0, 0, 2, 1}},
        {"_DWN", {1, 2, 1, 0}, {2, 1, 1, 0}},  // to audio with 2
        {"_DWN", {1, 3, 1, 0}, {3, 1, 1, 0}},
        {"_UP", {1, 2, 1, 0}, {2, 1, 1, 0}},
        {"other", {1, 2, 1, 0}, {2, 1, 1, 0}},
        {"_UP", {0, 0, 2, 2}, {0, 0, 2, 1}},  // back to control with 2
    };
    auto sw = make("switch");
    auto gate = make("gate");
    auto order = make("order");
    EXPECT_EQ(counts(*sw), (Counts{0, 0, 2, 2}));
    EXPECT_EQ(counts(*gate), (Counts{0, 0, 2, 1}));
    EXPECT_EQ(counts(*order), (Counts{0, 0, 1, 2}));
    for (const Step& step : steps) {
        command(*sw, step.text);
        command(*gate, step.text);
        command(*order, step.text);
        Counts expectedOrder = step.switchOrder;
        // Order has no selector, so the 2 control inputs of a switch in control form become 1, and
        // the single one in audio form becomes 0.
        expectedOrder.kins = expectedOrder.kins == 2 ? 1 : 0;
        EXPECT_EQ(counts(*sw), step.switchOrder) << step.text;
        EXPECT_EQ(counts(*gate), step.gate) << step.text;
        EXPECT_EQ(counts(*order), expectedOrder) << step.text;
    }
    // Both forms stop at 9 ports.
    for (int i = 0; i < 12; ++i) command(*sw, "_UP");
    EXPECT_EQ(sw->kouts, 9);
    for (int i = 0; i < 12; ++i) command(*gate, "_UP");
    EXPECT_EQ(gate->kins, 9);
    // From control form with 2 outputs the first step crosses to audio with 2, the next seven grow
    // it to 9, and the last two must change nothing.
    for (int i = 0; i < 10; ++i) command(*order, "_DWN");
    EXPECT_EQ(counts(*order), (Counts{1, 9, 0, 0}));
}

TEST(CaseLists, ReplaceFromTheFirstAndTooLongListsChangeNothing) {
    auto sw = make("switch");
    growTo(*sw, 4, &Counts::kouts);
    command(*sw, "7");  // case 0 becomes 7, the others stay 1, 2, 3
    sw->kin(7, 0);
    EXPECT_EQ(sentOutputs(deliver(*sw, 42, 1)), std::vector<int>{0});
    sw->kin(2, 0);
    EXPECT_EQ(sentOutputs(deliver(*sw, 42, 1)), std::vector<int>{2});

    // A writable array, because conversate takes a non-const char pointer.
    char tooMany[text::kBufferSize] = "9 9 9 9 9 9 9 9 9";
    try {
        sw->conversate(tooMany);
        FAIL() << "nine switch values were accepted";
    } catch (const QelError& e) {
        EXPECT_STREQ(e.text(), "switch: can't have more than 8 switch value's.");
    }
    // The cases in use are still 7, 1, 2, so 9 matches none and falls to the last output. Had the
    // list been applied even in part, output 0 would have sent.
    sw->kin(9, 0);
    EXPECT_EQ(sentOutputs(deliver(*sw, 42, 1)), std::vector<int>{3}) << "a refused list changed the cases";
    command(*sw, "");  // an empty text changes nothing
    sw->kin(2, 0);
    EXPECT_EQ(sentOutputs(deliver(*sw, 42, 1)), std::vector<int>{2});
    command(*sw, "1,9, 9 ,9 9 9 9 9");  // exactly eight, commas and blanks
    // The cases of the four outputs are now 1, 9, 9, 9. Outputs 1 and 2 send, and the last stays
    // quiet although its own case matches too.
    sw->kin(9, 0);
    EXPECT_EQ(sentOutputs(deliver(*sw, 42, 1)), (std::vector<int>{1, 2}));

    auto gate = make("gate");
    char tenValues[text::kBufferSize] = "1 2 3 4 5 6 7 8 9 10";
    try {
        gate->conversate(tenValues);
        FAIL() << "ten gate values were accepted";
    } catch (const QelError& e) {
        EXPECT_STREQ(e.text(), "gate: can't have more than 9 switch value's.");
    }
    // With the default cases, 1 selects input 1. The refused list would have put 1 at case 0, the
    // selector input, and nothing would pass.
    gate->kin(1, 0);
    EXPECT_EQ(deliver(*gate, 5, 1), (Sent{{0, 5.0f}})) << "a refused list changed the gate's cases";
}

// The first matching case wins. In "3 4 4" selector 4 picks input 1, although the default 4 still
// stands at case 4 as well; in "4 4 4" it picks case 0, so nothing passes.
TEST(Gate, ControlFormPassesOnlyTheSelectedInput) {
    struct Case {
        const char* cases;
        float selector;
        int passes;  // the control input that passes, -1 none
    } table[] = {
        {nullptr, 0, -1},  // case 0 names the selector input itself
        {nullptr, 1, 1}, {nullptr, 2, 2}, {nullptr, 8, 8}, {nullptr, 9, -1},
        {"5 9 2", 2, 2}, {"5 9 2", 9, 1}, {"5 9 2", 5, -1}, {"4 4 4", 4, -1}, {"3 4 4", 4, 1},
    };
    for (const Case& c : table) {
        auto gate = make("gate");
        growTo(*gate, 9, &Counts::kins);
        if (c.cases) command(*gate, c.cases);
        EXPECT_FALSE(gate->kin(c.selector, 0));
        // Starts at 1 because input 0 takes the selector. The values 10, 20 and so on differ per
        // input, so a passed value also proves where it came from.
        for (int input = 1; input < 9; ++input) {
            const Sent sent = deliver(*gate, float(10 * input), input);
            if (input == c.passes)
                EXPECT_EQ(sent, (Sent{{0, float(10 * input)}})) << "selector " << c.selector;
            else
                EXPECT_TRUE(sent.empty()) << "input " << input << " passed with selector " << c.selector;
        }
    }
}

// In audio form the selector has a control input of its own, so case 0 names a real audio input
// and selector 0 passes it, unlike in control form.
TEST(Gate, AudioFormPassesTheSelectedCaseOrSilence) {
    auto gate = make("gate");
    command(*gate, "_DWN");
    command(*gate, "_DWN");  // audio form with 3 inputs
    ASSERT_EQ(counts(*gate), (Counts{3, 1, 1, 0}));
    const struct {
        float selector;
        int route;
    } table[] = {{0, 0}, {2, 2}, {1, 1}, {5, -1} /* no such input */, {42, -1} /* nothing selected */};
    for (const auto& c : table) {
        gate->kin(c.selector, 0);
        EXPECT_EQ(audioRoute(*gate)[0], c.route) << "selector " << c.selector;
        // Output 0 now shares the buffer of input 0, so selecting input 2 overwrites input 0, and
        // selecting input 0 needs no copy.
        EXPECT_EQ(audioRoute(*gate, true)[0], c.route) << "selector " << c.selector << " in place";
    }
}

TEST(Order, EveryOutputSendsTheValueInAscendingOrder) {
    auto order = make("order");
    command(*order, "_UP");
    EXPECT_EQ(deliver(*order, 3.5f, 0), (Sent{{0, 3.5f}, {1, 3.5f}, {2, 3.5f}}));
    command(*order, "_DWN");
    command(*order, "_DWN");  // audio form with 2 outputs
    command(*order, "_DWN");
    // Each of the three outputs must carry input 0, also when output 0 is the input buffer itself.
    for (bool inPlace : {false, true}) EXPECT_EQ(audioRoute(*order, inPlace), (std::vector<int>{0, 0, 0}));
}

TEST(Float, StoresSilentlyAndSendsOncePerRequest) {
    auto f = make("float");
    EXPECT_EQ(counts(*f), (Counts{0, 0, 2, 1}));
    EXPECT_TRUE(deliver(*f, 5.0f, 0).empty());
    // Input 1 is a request: its own value, 123, is dropped and the stored 5 is sent.
    EXPECT_EQ(deliver(*f, 123.0f, 1), (Sent{{0, 5.0f}}));
    EXPECT_TRUE(outputs(*f).empty()) << "a request must send only once";

    command(*f, "_UP");
    command(*f, "_UP");
    command(*f, "42");  // texts without "_" are ignored
    EXPECT_EQ(counts(*f), (Counts{0, 0, 4, 3}));
    f->kin(-2.0f, 0);
    // Input 0 stores and each further input asks for the output one below it, so input 3 sends on
    // output 2.
    EXPECT_EQ(deliver(*f, 0.0f, 3), (Sent{{2, -2.0f}}));
    for (int i = 0; i < 10; ++i) command(*f, "_UP");
    // Growth stops at 9 inputs, which leaves 8 outputs beside the storing input; shrinking stops
    // at one request input and one output.
    EXPECT_EQ(counts(*f), (Counts{0, 0, 9, 8}));
    for (int i = 0; i < 10; ++i) command(*f, "_DWN");
    EXPECT_EQ(counts(*f), (Counts{0, 0, 2, 1}));
}

TEST(AutoStart, IsAMarkerWithoutPortsOrBehaviour) {
    auto marker = make("autoStart");
    EXPECT_EQ(counts(*marker), (Counts{0, 0, 0, 0}));
    // A step that gives other objects a port must leave the marker with none.
    command(*marker, "_UP");
    EXPECT_EQ(counts(*marker), (Counts{0, 0, 0, 0}));
    EXPECT_FALSE(marker->isPolled());
}
