/*
 * Drives the table property readers, the property setters and tabledit through their inputs, then
 * compares what they send, what they throw and what ends up in the table record. Objects come from
 * make() by type name, get a table when its handle arrives at input 0, and take requests or values
 * at the later inputs. poll() collects what an object has to send, and thrown() turns a refusal
 * into its text. Where a setter has to wake readers, a RecordingServices keeps the pushed ids, so
 * the objects sharing it have different ids.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "objects/core/testing/object_harness.h"
#include "objects/core/testing/recording_services.h"
#include "objects/tableprops/table_fixture.h"
#include "objects/tables/table_definition.h"
#include "objects/tables/table_object.h"
#include "platform/clock.h"

// Declared here so that make() can register the family's types before it creates one.
void qelRegisterFamily_tableprops();

namespace {

using tableprops::testing::Table;

// A type that can't be created fails the test but still returns null, because the ASSERT macros
// work only in functions returning void.
std::unique_ptr<PatchObject> make(const char* type, RecordingServices* services = nullptr, int id = -1) {
    // The comma expression registers the family and yields true, so the static's initialisation
    // runs the registration once, at the first call, however many objects follow.
    static const bool registered = (qelRegisterFamily_tableprops(), true);
    (void)registered;
    auto object = harness::create(type, services, id);
    EXPECT_NE(object, nullptr) << type;
    return object;
}

// The float is read only after kout() has returned true, so nullopt means "nothing to send" and
// can't be confused with a sent 0.
std::optional<float> poll(PatchObject& o) {
    float value;
    if (!o.kout(&value, 0)) return std::nullopt;
    return value;
}

std::string thrown(PatchObject& o, float value, int input) { return harness::kinError(o, value, input); }

void command(PatchObject& o, const char* line) { harness::say(o, line); }

// Changes are told apart by a time in milliseconds, so two within the same millisecond could look
// like one. The loop waits for a different reading, not a larger one, so it also ends when the
// 32-bit clock wraps to 0.
void waitForTheNextMillisecond() {
    const uint32_t start = platform::msClock();
    while (platform::msClock() == start) platform::sleepMs(1);
}

// Shared by ftlen and the readers that send on request. The text of tabledit differs slightly
// ("after a disconnect"), so its test spells out its own.
const std::string kReaderWarning =
    "Error: WARNING: you have connected 2 or more tables to here. The last table is used; after any disconnect, "
    "none is used.";

}  // namespace

// The steps build on each other: every poll that gives a size uses up that report, and the nullopt
// after it shows that nothing is sent twice.
TEST(Ftlen, ReportsTheSizeOnceAfterConnectingAndAgainAfterEveryChange) {
    auto ftlen = make("ftlen");
    EXPECT_TRUE(ftlen->isPolled());
    EXPECT_EQ(poll(*ftlen), std::nullopt) << "no table, nothing to send";
    Table table;
    EXPECT_FALSE(ftlen->kin(table.handle(), 0));
    EXPECT_EQ(poll(*ftlen), 16.0f);
    EXPECT_EQ(poll(*ftlen), std::nullopt);

    // Without the wait, the edit could fall in the millisecond of the change already reported and
    // go unnoticed.
    waitForTheNextMillisecond();
    table.send("set 0 1");
    EXPECT_EQ(poll(*ftlen), 16.0f) << "a changed sample is noticed";
    EXPECT_EQ(poll(*ftlen), std::nullopt);
    waitForTheNextMillisecond();
    table.send("empty 8");
    EXPECT_EQ(poll(*ftlen), 8.0f) << "a new definition is noticed";

    EXPECT_TRUE(ftlen->kin(0, 1)) << "a request fires while a table is held";
    EXPECT_EQ(poll(*ftlen), 8.0f);
    EXPECT_EQ(poll(*ftlen), std::nullopt);

    // A second table whose content is exactly as old still gets reported.
    Table other("empty 5");
    other.record().lastChange = table.record().lastChange;
    // The warning does not undo the connection: the next poll gives 5, the size of the second
    // table.
    EXPECT_EQ(thrown(*ftlen, other.handle(), 0), kReaderWarning);
    EXPECT_EQ(poll(*ftlen), 5.0f);

    // One disconnect leaves ftlen without any table although two were connected, as the warning
    // says.
    ftlen->kin(0.0f, 0);
    EXPECT_FALSE(ftlen->kin(0, 1)) << "without a table a request does not fire";
    EXPECT_EQ(poll(*ftlen), std::nullopt);
    EXPECT_EQ(thrown(*ftlen, 3.0f, 0), "Error: this signal is not a table. Please remove this input-wire.");
}

TEST(PropertyReaders, SendThePropertyAsStoredWhenAsked) {
    Table table;
    {
        std::lock_guard<std::recursive_mutex> hold(table.record().lock);
        table.record().sampleRate = 48000;
        table.record().baseFreq = 261.5f;
        table.record().loopStart = 3.0f;
        table.record().loopEnd = 12.5f;
    }
    // The four expected values all differ, so a reader that fetched the wrong property would fail.
    const struct {
        const char* type;
        float expected;
    } readers[] = {{"ftsr", 48000.0f}, {"ftbasecps", 261.5f}, {"ftloop", 3.0f}, {"ftloopend", 12.5f}};
    for (const auto& r : readers) {
        auto reader = make(r.type);
        EXPECT_FALSE(reader->isPolled()) << r.type;
        // The 7 is only a trigger: it matches none of the stored values, and the same 7 sent with
        // a table connected brings out the property.
        EXPECT_FALSE(reader->kin(7, 1)) << r.type << " fired without a table";
        EXPECT_EQ(poll(*reader), std::nullopt) << r.type;
        EXPECT_FALSE(reader->kin(table.handle(), 0));
        EXPECT_TRUE(reader->kin(7, 1)) << r.type;
        EXPECT_EQ(poll(*reader), r.expected) << r.type;
        Table second;
        EXPECT_EQ(thrown(*reader, second.handle(), 0), kReaderWarning) << r.type;
    }
}

// Range checks come before rounding. With 16 samples, 16.2 is refused for ftsetend although it
// would round to 16, and -0.1 is refused for ftsetloop although it would round to 0.
TEST(PropertySetters, CheckStoreAndSendTheNewValue) {
    // Conversion depends on the property: the sample rate is cut (22050.7 becomes 22050), the base
    // frequency keeps its fraction (8.5), and loop points are rounded with halves going up (10.4
    // becomes 10, 10.5 becomes 11). NAN must end in the sign error, which a plain "value < 0"
    // check would miss, since comparisons with NAN are false.
    struct Case {
        const char* type;
        float value;
        float stored;  // the property afterwards (unchanged when refused)
        const char* error;
    } table[] = {
        {"ftsetsr", 22050.7f, 22050, nullptr},
        {"ftsetsr", 0, 0, "ftsetsr:: 2nd input: this value can't be lower than zero."},
        {"ftsetsr", -3, 0, "ftsetsr:: 2nd input: this value can't be lower than zero."},
        {"ftsetsr", NAN, 0, "ftsetsr:: 2nd input: this value can't be lower than zero."},
        {"ftsetbase", 8.5f, 8.5f, nullptr},
        {"ftsetbase", 16, 16, nullptr},
        {"ftsetbase", 16.5f, 0, "ftsetbase:: 2nd input: the base frequency can't be bigger than the size of the table."},
        {"ftsetbase", -1, 0, "ftsetbase:: 2nd input: this value can't be negative."},
        {"ftsetloop", 10.4f, 10, nullptr},
        {"ftsetloop", 10.5f, 11, nullptr},
        {"ftsetloop", 17, 0, "ftsetloop:: 2nd input: this value can't be bigger than the size of the table."},
        {"ftsetloop", -0.1f, 0, "ftsetloop:: 2nd input: this value can't be negative."},
        {"ftsetloop", NAN, 0, "ftsetloop:: 2nd input: this value can't be negative."},
        {"ftsetend", 15.5f, 16, nullptr},
        {"ftsetend", 16.2f, 0, "ftsetend:: 2nd input: this value can't be bigger than the size of the table."},
        {"ftsetend", -2, 0, "ftsetend:: 2nd input: this value can't be negative."},
    };
    // A new table for each case means that a refused value must leave the property at its initial
    // 0, whatever the case before it stored.
    for (const Case& c : table) {
        Table t;  // 16 samples, properties 0
        auto setter = make(c.type);
        setter->kin(t.handle(), 0);
        const std::string label = std::string(c.type) + " " + std::to_string(c.value);
        if (c.error) {
            EXPECT_EQ(thrown(*setter, c.value, 1), c.error) << label;
        } else {
            EXPECT_TRUE(setter->kin(c.value, 1)) << label;
            EXPECT_EQ(poll(*setter), c.stored) << label;
        }
        const TableRecord& r = t.record();
        const std::string type = c.type;
        // The cases use four setter types, so the last branch stands for ftsetend.
        const float property = type == "ftsetsr"     ? float(r.sampleRate)
                               : type == "ftsetbase" ? r.baseFreq
                               : type == "ftsetloop" ? r.loopStart
                                                     : r.loopEnd;
        EXPECT_EQ(property, c.stored) << label;
    }
}

// The upper limit is the table's size, so 100 can't be judged without a table and is dropped
// silently, while -1 is refused either way. ftsetsr is left out because its sign error has another
// text.
TEST(PropertySetters, WithoutATableOnlyTheSignIsChecked) {
    for (const char* type : {"ftsetbase", "ftsetloop", "ftsetend"}) {
        auto setter = make(type);
        EXPECT_FALSE(setter->kin(100, 1)) << type << ": a value without a table is ignored";
        EXPECT_EQ(thrown(*setter, -1, 1), std::string(type) + ":: 2nd input: this value can't be negative.");
        EXPECT_EQ(poll(*setter), 0.0f) << "the last value set stays 0";
    }
}

// Of the four readers only ids 3 and 4 may be pushed: 5 reads the same property of another table,
// and 6 another property of the same table.
TEST(PropertySetters, HaveTheReadersOfTheSameTableAndPropertySendAgain) {
    const struct {
        const char* setter;
        const char* reader;
        const char* otherReader;  // another property: never passed on
    } pairs[] = {{"ftsetsr", "ftsr", "ftloop"},
                 {"ftsetbase", "ftbasecps", "ftsr"},
                 {"ftsetloop", "ftloop", "ftloopend"},
                 {"ftsetend", "ftloopend", "ftloop"}};
    for (const auto& p : pairs) {
        RecordingServices services;
        Table a, b;
        auto first = make(p.reader, &services, 3);
        auto second = make(p.reader, &services, 4);
        auto onOtherTable = make(p.reader, &services, 5);
        auto otherProperty = make(p.otherReader, &services, 6);
        for (auto* reader : {first.get(), second.get(), otherProperty.get()}) reader->kin(a.handle(), 0);
        onOtherTable->kin(b.handle(), 0);
        auto setter = make(p.setter, &services, 9);
        setter->kin(a.handle(), 0);
        // 10.4 is in range for all four setters but is stored as 10.4 by ftsetbase and as 10 by
        // the others. The expected value is therefore taken from the setter's own output.
        EXPECT_TRUE(setter->kin(10.4f, 1));
        EXPECT_EQ(services.pushed, (std::vector<int>{3, 4})) << p.setter;
        const float stored = *poll(*setter);
        EXPECT_EQ(poll(*first), stored) << p.reader << " sends what the setter stored";

        second.reset();  // a deleted reader leaves its list
        // Cleared so that the list holds only the pushes of the second value, which must no longer
        // include the deleted reader's id 4.
        services.pushed.clear();
        setter->kin(12, 1);
        EXPECT_EQ(services.pushed, std::vector<int>{3}) << p.setter;
    }
}

TEST(PropertySetters, AFailingPushStillPassesTheOthersOnAndReportsIt) {
    struct Refusing : RecordingServices {
        // The id is recorded before the throw, so the list shows that 3 was tried, and the 4 after
        // it shows that the setter went on.
        void pushKin(int id) override {
            RecordingServices::pushKin(id);
            if (id == 3) throw QelError("pushKin():: object does not exist!");
        }
    } services;
    Table table;
    auto first = make("ftloop", &services, 3);
    auto second = make("ftloop", &services, 4);
    first->kin(table.handle(), 0);
    second->kin(table.handle(), 0);
    auto setter = make("ftsetloop", &services, 9);
    setter->kin(table.handle(), 0);
    // The error reaches the caller only after the remaining readers have been pushed and the value
    // is stored.
    EXPECT_EQ(thrown(*setter, 5, 1), "pushKin():: object does not exist!");
    EXPECT_EQ(services.pushed, (std::vector<int>{3, 4}));
    EXPECT_EQ(table.record().loopStart, 5.0f) << "the value stays set";
}

// ---- tabledit ----

namespace {

// Makes the expected samples with the generator itself, in a record of its own, so no test holds
// sample values. A definition the generator refuses throws QelError, which one test uses to get
// the text.
std::vector<float> contentOf(const char* definition) {
    TableRecord scratch;
    tables::define(scratch, definition, {});
    return scratch.data;
}

}  // namespace

// Inputs after the table come in pairs, an argument number and its new value. Arguments count from
// 0 after the generator's name: in "harm 512 1 0.5" number 0 is the size 512, 1 is 1 and 2 is 0.5.
TEST(Tabledit, EditsAnArgumentAndMakesTheTableAgain) {
    Table table("harm 512 1 0.5");
    auto edit = make("tabledit");
    EXPECT_EQ(edit->kins, 3);
    EXPECT_EQ(edit->kouts + edit->ains + edit->aouts, 0);
    EXPECT_FALSE(edit->kin(table.handle(), 0));
    EXPECT_FALSE(edit->kin(1, 1));
    EXPECT_FALSE(edit->kin(0.25f, 2)) << "tabledit never fires";
    EXPECT_EQ(table.record().data, contentOf("harm 512 0.25 0.5"));
    EXPECT_EQ(table.record().arguments.at(1).value, 0.25f);

    // The second pair edits argument 1 until told otherwise.
    command(*edit, "_UP");
    // Inputs 3 and 4 are the added pair. Input 3 has received nothing yet, so 0.75 replaces the
    // 0.25 in argument 1.
    edit->kin(0.75f, 4);
    EXPECT_EQ(table.record().data, contentOf("harm 512 0.75 0.5"));
    edit->kin(2.9f, 3);  // truncated to 2
    edit->kin(0.125f, 4);
    EXPECT_EQ(table.record().data, contentOf("harm 512 0.75 0.125"));
    // The first pair still works beside the second: changing the size to 64 keeps the 0.75 and
    // 0.125 set earlier.
    edit->kin(0, 1);
    edit->kin(64, 2);
    EXPECT_EQ(table.record().data, contentOf("harm 64 0.75 0.125"));
}

TEST(Tabledit, RefusesMissingArgumentsAndKeepsTheTableWhenTheGeneratorFails) {
    Table table("harm 512 1 0.5");
    auto edit = make("tabledit");
    edit->kin(table.handle(), 0);
    edit->kin(7, 1);
    // The number is checked when a value arrives, not when the number does: sending 7 passes
    // quietly. With three arguments the valid numbers are 0 to 2.
    EXPECT_EQ(thrown(*edit, 0.5f, 2), "tabledit:: input 2: the argument number (7) does not exist (only 3 exist).");
    edit->kin(-1, 1);
    EXPECT_EQ(thrown(*edit, 0.5f, 2), "tabledit:: input 2: the argument number (-1) does not exist (only 3 exist).");

    // The generator's own text is fetched here, so the test checks the "tabledit:: " prefix
    // without fixing the generator's wording.
    std::string generatorText;
    try {
        contentOf("harm -5 1 0.5");
    } catch (const QelError& e) {
        generatorText = e.text();
    }
    // Without this check, a generator that accepted -5 would leave the text empty and the
    // comparison below would expect a bare prefix.
    ASSERT_FALSE(generatorText.empty());
    const std::vector<float> before = table.record().data;
    edit->kin(0, 1);
    EXPECT_EQ(thrown(*edit, -5, 2), "tabledit:: " + generatorText);
    EXPECT_EQ(table.record().data, before);
    EXPECT_EQ(table.record().arguments.at(0).value, 512.0f) << "a failed remake leaves the definition as it was";

    EXPECT_EQ(thrown(*edit, 2.0f, 0), "Error: this signal is not a table. Please remove this input-wire.");
    Table other;
    // The refused 2.0 has not replaced the first table, so this handle counts as the second and
    // brings the warning.
    EXPECT_EQ(thrown(*edit, other.handle(), 0),
              "Error: WARNING: you have connected 2 or more tables to here. The last table is used; after a "
              "disconnect, none is used.");
    edit->kin(0.0f, 0);
    EXPECT_EQ(thrown(*edit, 0.5f, 2), "") << "without a table a value is ignored";
}

TEST(Tabledit, ManualFormChangesArgumentsAndRemakesOnlyOnTheTrigger) {
    Table table("harm 512 1 0.5");
    // A copy is needed, because a remake changes the record's own samples.
    const std::vector<float> original = table.record().data;
    auto edit = make("tabledit");
    command(*edit, "_DWN");  // manual, 4 inputs: pair 1 and the trigger
    ASSERT_EQ(edit->kins, 4);
    edit->kin(table.handle(), 0);
    edit->kin(1, 1);
    edit->kin(0.25f, 2);
    EXPECT_EQ(table.record().arguments.at(1).value, 0.25f);
    EXPECT_EQ(table.record().data, original) << "the samples wait for the trigger";
    // The trigger's value doesn't matter: a 0 is enough to remake the table from the edited
    // arguments.
    EXPECT_FALSE(edit->kin(0, 3));
    EXPECT_EQ(table.record().data, contentOf("harm 512 0.25 0.5"));
}

TEST(Tabledit, VariantsStepThroughTheAutomaticAndManualForms) {
    // Automatic forms have 3, 5, 7 or 9 inputs, and manual ones add a trigger: 4, 6 or 8. Three
    // inputs occur in both: reached by "_DWN" from 5 they are automatic, reached by "_UP" from 4
    // they are manual with input 2 as the trigger. Steps past either end and unknown texts change
    // nothing.
    const struct {
        const char* text;
        int kins;
        bool manual;
    } steps[] = {
        {"_UP", 5, false}, {"_UP", 7, false}, {"_UP", 9, false}, {"_UP", 9, false}, {"_DWN", 7, false},
        {"_DWN", 5, false}, {"_DWN", 3, false}, {"_DWN", 4, true}, {"_DWN", 6, true}, {"_DWN", 8, true},
        {"_DWN", 8, true}, {"_UP", 6, true}, {"_UP", 4, true}, {"_UP", 3, true}, {"_DWN", 4, true},
        {"_UP", 3, true}, {"other", 3, true}, {"_UP", 5, false},
    };
    auto edit = make("tabledit");
    for (const auto& step : steps) {
        command(*edit, step.text);
        ASSERT_EQ(edit->kins, step.kins) << "after " << step.text;
        // Probe the last input with every pair editing argument 0: in the
        // automatic form it is a value (the table is made at that size), in
        // the manual form the trigger (made again from the kept arguments).
        Table table("harm 64 1");
        table.record().arguments.at(1).value = 0.5f;  // kept, not yet made
        edit->kin(table.handle(), 0);
        const int last = edit->kins - 1;
        // Sets the argument number of each pair to 0 and stops before the last input. With 5
        // inputs, 1 and 3 are set and 4 is probed; with 6, 1 and 3 are set and 5 is probed.
        for (int input = 1; input < last; input += 2) edit->kin(0, input);
        edit->kin(32, last);
        // Both results contain the 0.5 written into the record, so a remake must have happened;
        // the size, 32 or 64, tells whether the last input was taken as a value or as a trigger.
        EXPECT_EQ(table.record().data, contentOf(step.manual ? "harm 64 0.5" : "harm 32 0.5"))
            << "kins " << step.kins << (step.manual ? " manual" : " automatic");
        // The next step connects a new table, which would throw the two-tables warning if this one
        // were still held.
        edit->kin(0.0f, 0);
    }
}
