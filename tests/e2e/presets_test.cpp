// Presets through the real binary: a patch of several kinds of objects,
// presets filled with object messages as the front end fills them, recalled
// by a value over a wire, by "_kon=" and by the manager's "I" command, and
// cleaned of the objects the patch loses.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "engine/presets/preset_manager.h"
#include "tests/support/engine_process.h"

namespace {

using namespace std::chrono_literals;

// Recalls of one manager closer than this are dropped, so tests that recall
// again wait it out.
constexpr auto kRecallGap = std::chrono::milliseconds(PresetManager::kRecallGapMs + 50);

class PresetRecall : public ::testing::Test {
protected:
    PresetRecall() : engine_(Transport::Pipe) {}

    int make(const std::string& type) {
        const std::string reply = engine_.request("_newobj=" + type);
        EXPECT_EQ(reply.rfind("ok:", 0), 0u) << reply;
        return reply.rfind("ok:", 0) == 0 ? std::stoi(reply.substr(3)) : -1;
    }
    void wire(int from, int fromPort, int to, int toPort) {
        ASSERT_EQ(engine_.request("_newwire=" + std::to_string(from) + "," + std::to_string(fromPort) + "," +
                                  std::to_string(to) + "," + std::to_string(toPort)),
                  "ok");
    }
    std::string message(int id, const std::string& text) { return engine_.request(std::to_string(id) + ",-----" + text); }
    std::string valueOf(int control) { return message(control, "D"); }

    // Collects "_getkouts" (id -> latest value) until `done` holds or 5 s have passed.
    template <class Done>
    std::map<int, float> koutsUntil(Done done) {
        for (int i = 0; i < 500; ++i) {
            const std::string reply = engine_.request("_getkouts");
            for (size_t at = 0; at < reply.size();) {
                const size_t comma = reply.find(',', at);
                const size_t end = reply.find(',', comma + 1);
                if (comma == std::string::npos || end == std::string::npos) break;
                const int bitsValue = std::stoi(reply.substr(comma + 1, end - comma - 1));
                float value;
                std::memcpy(&value, &bitsValue, sizeof value);
                kouts_[std::stoi(reply.substr(at, comma - at))] = value;
                at = end + 1;
            }
            if (done(kouts_)) break;
            std::this_thread::sleep_for(10ms);
        }
        return kouts_;
    }
    std::map<int, float> koutsShowing(int id, float value) {
        return koutsUntil([&](const std::map<int, float>& seen) {
            auto found = seen.find(id);
            return found != seen.end() && found->second == value;
        });
    }
    std::string awaitError() {
        for (int i = 0; i < 500; ++i) {
            const std::string reply = engine_.request("_geterror");
            if (!reply.empty()) return reply;
            std::this_thread::sleep_for(10ms);
        }
        return "";
    }

    EngineProcess engine_;
    std::map<int, float> kouts_;
};

// A patch of a level field that feeds a watched display, a fader, a table
// and the manager with a selector field wired to its input 0.
struct Patch {
    int level, display, fader, table, manager, selector;
};

class PresetPatch : public PresetRecall {
protected:
    void SetUp() override {
        p_.level = make("numberField");
        p_.display = make("numberField");
        p_.fader = make("fader");
        p_.table = make("table");
        p_.manager = make("presetManager");
        p_.selector = make("numberField");
        ASSERT_EQ(message(p_.display, "A"), "0.000000");
        ASSERT_EQ(message(p_.level, "A"), "0.000000");
        wire(p_.level, 40, p_.display, 20);
        wire(p_.selector, 40, p_.manager, 20);
        // Preset 3: a value for the level, a message for the fader, one for the table.
        // Preset 4: only the fader.
        EXPECT_EQ(add("N 3 3"), "");
        EXPECT_EQ(add("A 3 " + std::to_string(p_.level) + " _ " + bits(440.0f)), "");
        EXPECT_EQ(add("A 3 " + std::to_string(p_.fader) + " R 0.25"), "");
        EXPECT_EQ(add("A 3 " + std::to_string(p_.table) + " empty 77"), "");
        EXPECT_EQ(add("N 4 1"), "");
        EXPECT_EQ(add("A 4 " + std::to_string(p_.fader) + " R 0.75"), "");
    }
    std::string add(const std::string& text) { return message(p_.manager, text); }

    Patch p_{};
};

TEST_F(PresetPatch, AValueOverTheWireAppliesThePresetAndShowsItsNumber) {
    ASSERT_EQ(engine_.request("_kin=" + std::to_string(p_.selector) + "," + bits(3.0f)), "ok");
    const auto seen = koutsShowing(p_.manager, 3.0f);
    ASSERT_EQ(seen.count(p_.manager), 1u);
    EXPECT_EQ(seen.at(p_.manager), 3.0f);
    // The value entry reached the level field, and propagated from there.
    koutsShowing(p_.display, 440.0f);
    EXPECT_EQ(kouts_[p_.level], 440.0f);
    EXPECT_EQ(kouts_[p_.display], 440.0f);
    EXPECT_EQ(valueOf(p_.level), "440.000000");
    EXPECT_EQ(valueOf(p_.fader), "0.250000");  // message entries: applied, not propagated
    EXPECT_EQ(message(p_.table, "getsize"), "77");
    EXPECT_EQ(engine_.request("_geterror"), "");

    // Wires reach its two control inputs and nothing else: it has no audio
    // side and sends nothing along wires.
    auto newWire = [&](int from, int fromPort, int to, int toPort) {
        return engine_.request("_newwire=" + std::to_string(from) + "," + std::to_string(fromPort) + "," +
                               std::to_string(to) + "," + std::to_string(toPort));
    };
    const std::string noControlPort = "_Error while making a new wire: the number of control inputs/outputs is not right.";
    EXPECT_EQ(newWire(p_.selector, 40, p_.manager, 21), "ok");
    EXPECT_EQ(newWire(p_.selector, 40, p_.manager, 22), noControlPort);
    EXPECT_EQ(newWire(p_.manager, 40, p_.display, 20), noControlPort);
    const std::string noAudioPort = "_Error while making a new wire: the number of audio inputs/outputs is not right.";
    const int multiply = make("*");
    EXPECT_EQ(newWire(multiply, 30, p_.manager, 10), noAudioPort);
    EXPECT_EQ(newWire(p_.manager, 30, multiply, 10), noAudioPort);
}

TEST_F(PresetPatch, KonAndTheICommandRecallOnTheCommandThread) {
    EXPECT_EQ(engine_.request("_kon=" + std::to_string(p_.manager) + "," + bits(4.0f) + ",0"), "ok");
    EXPECT_EQ(valueOf(p_.fader), "0.750000");  // applied before the reply
    std::this_thread::sleep_for(kRecallGap);
    EXPECT_EQ(message(p_.manager, "I 3"), "");
    EXPECT_EQ(valueOf(p_.fader), "0.250000");
    EXPECT_EQ(valueOf(p_.level), "440.000000");
    koutsShowing(p_.display, 440.0f);
    EXPECT_EQ(kouts_[p_.display], 440.0f);
    EXPECT_EQ(kouts_[p_.manager], 3.0f);
    // Input 1 tells the front end that no preset is current.
    EXPECT_EQ(engine_.request("_kon=" + std::to_string(p_.manager) + "," + bits(9.0f) + ",1"), "ok");
    EXPECT_EQ(koutsShowing(p_.manager, -1.0f)[p_.manager], -1.0f);
}

TEST_F(PresetPatch, RefusedRecallsAnswerOrReachTheErrorRing) {
    const std::string kon = "_kon=" + std::to_string(p_.manager) + ",";
    EXPECT_EQ(engine_.request(kon + bits(-1.0f) + ",0"), "_presetManager: there are no negative preset numbers.");
    EXPECT_EQ(engine_.request(kon + bits(256.0f) + ",0"), "_presetManager: there are only 256 presets, 0 to 255.");
    EXPECT_EQ(engine_.request(kon + bits(7.0f) + ",0"), "_presetManager: this preset does not exist.");
    // Over the wire the text goes to the error ring under the manager's id.
    std::this_thread::sleep_for(kRecallGap);
    ASSERT_EQ(engine_.request("_kin=" + std::to_string(p_.selector) + "," + bits(5.0f)), "ok");
    EXPECT_EQ(awaitError(), "presetManager: this preset does not exist.," + std::to_string(p_.manager));
    EXPECT_EQ(valueOf(p_.fader), "0.000000");
}

TEST_F(PresetPatch, DeletingAnObjectTakesItOutOfEveryPreset) {
    ASSERT_EQ(engine_.request("_delobj=" + std::to_string(p_.fader)), "ok");
    // The lowest free id goes to the next object: it is no target of the old entries.
    const int newcomer = make("fader");
    ASSERT_EQ(newcomer, p_.fader);
    EXPECT_EQ(engine_.request("_kon=" + std::to_string(p_.manager) + "," + bits(3.0f) + ",0"), "ok");
    EXPECT_EQ(valueOf(p_.level), "440.000000");  // the other entries still apply
    EXPECT_EQ(valueOf(newcomer), "0.000000");
    std::this_thread::sleep_for(kRecallGap);
    EXPECT_EQ(engine_.request("_kon=" + std::to_string(p_.manager) + "," + bits(4.0f) + ",0"), "ok");
    EXPECT_EQ(valueOf(newcomer), "0.000000");  // preset 4 held only the fader's entry
    EXPECT_EQ(engine_.request("_geterror"), "");
    // An id that is gone, or never was, cannot be added.
    const std::string refused = "_presetManager:: error while creating preset: this object does not exist!";
    EXPECT_EQ(add("N 9 2"), "");
    EXPECT_EQ(add("A 9 " + std::to_string(p_.selector + 1) + " R 1"), refused);
    EXPECT_EQ(add("A 9 4000 R 1"), refused);
    EXPECT_EQ(add("A 9 -2 R 1"), refused);
    ASSERT_EQ(engine_.request("_delobj=" + std::to_string(p_.level)), "ok");
    EXPECT_EQ(add("A 9 " + std::to_string(p_.level) + " _ 0"), refused);
}

TEST_F(PresetPatch, DeletingTheManagerLeavesThePatchWorking) {
    ASSERT_EQ(engine_.request("_delobj=" + std::to_string(p_.manager)), "ok");
    ASSERT_EQ(engine_.request("_delobj=" + std::to_string(p_.fader)), "ok");
    EXPECT_EQ(engine_.request("_kin=" + std::to_string(p_.selector) + "," + bits(3.0f)), "ok");
    EXPECT_EQ(engine_.request("_kon=" + std::to_string(p_.level) + "," + bits(2.0f) + ",0"), "ok");
    EXPECT_EQ(koutsShowing(p_.display, 2.0f)[p_.display], 2.0f);
    EXPECT_EQ(engine_.request("_geterror"), "");
}

TEST_F(PresetRecall, PrFromOutsideTheEngineIsRefused) {
    const int manager = make("presetManager");
    const int field = make("numberField");
    EXPECT_EQ(message(manager, "N 0 1"), "");
    EXPECT_EQ(message(manager, "A 0 " + std::to_string(field) + " R 5"), "");
    const std::string refused = "_Engine:: applying preset: this is no entry list of a preset manager.";
    for (const char* request : {"_pr 1 1", "_pr 0 0", "_pr -1 1", "_pr 94598347843 1", "_pr ", "_pr 2 99999999",
                                "_pr 140737488355328 1"})
        EXPECT_EQ(engine_.request(request), refused) << request;
    EXPECT_EQ(valueOf(field), "0.000000");
    EXPECT_EQ(engine_.request("_prx " + std::to_string(field)), "_prx " + std::to_string(field));
    // The manager's own recall still works.
    EXPECT_EQ(message(manager, "I 0"), "");
    EXPECT_EQ(valueOf(field), "5.000000");
}

TEST_F(PresetRecall, APresetThatRecallsItselfEndsAtOnce) {
    const int manager = make("presetManager");
    const int counter = make("numberField");
    EXPECT_EQ(message(manager, "N 1 3"), "");
    EXPECT_EQ(message(manager, "A 1 " + std::to_string(counter) + " _ " + bits(1.0f)), "");
    EXPECT_EQ(message(manager, "A 1 " + std::to_string(manager) + " I 1"), "");
    EXPECT_EQ(message(manager, "A 1 " + std::to_string(manager) + " N 1 1"), "");  // redefines itself meanwhile
    EXPECT_EQ(engine_.request("_kon=" + std::to_string(manager) + "," + bits(1.0f) + ",0"), "ok");
    EXPECT_EQ(valueOf(counter), "1.000000");
    EXPECT_EQ(engine_.request("_geterror"), "");  // the inner recall was dropped by the 400 ms rule
    EXPECT_EQ(engine_.request("_xdversion"), "145");
}

TEST_F(PresetRecall, PresetsThatRecallEachOtherStopAtTheNestingLimit) {
    // Twelve managers, each one's preset 0 recalling the next; the last sets a field.
    int managers[12];
    for (int& m : managers) m = make("presetManager");
    const int field = make("numberField");
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(message(managers[i], "N 0 1"), "");
        const std::string entry = i < 11 ? std::to_string(managers[i + 1]) + " I 0" : std::to_string(field) + " R 9";
        EXPECT_EQ(message(managers[i], "A 0 " + entry), "");
    }
    EXPECT_EQ(engine_.request("_kon=" + std::to_string(managers[0]) + "," + bits(0.0f) + ",0"), "ok");
    EXPECT_EQ(awaitError(),
              "Engine:: applying preset: presets recall each other too deeply.," + std::to_string(managers[8]));
    EXPECT_EQ(valueOf(field), "0.000000");
    // Two that recall each other: the second recall of the first is dropped.
    const int a = make("presetManager");
    const int b = make("presetManager");
    EXPECT_EQ(message(a, "N 0 2"), "");
    EXPECT_EQ(message(a, "A 0 " + std::to_string(b) + " I 0"), "");
    EXPECT_EQ(message(a, "A 0 " + std::to_string(field) + " R 4"), "");
    EXPECT_EQ(message(b, "N 0 1"), "");
    EXPECT_EQ(message(b, "A 0 " + std::to_string(a) + " I 0"), "");
    EXPECT_EQ(engine_.request("_kon=" + std::to_string(a) + "," + bits(0.0f) + ",0"), "ok");
    EXPECT_EQ(valueOf(field), "4.000000");
    EXPECT_EQ(engine_.request("_xdversion"), "145");
}

}  // namespace
