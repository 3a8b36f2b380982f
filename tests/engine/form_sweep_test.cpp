// Every registered type, wired on all its ports with the audio running, is
// stepped through its forms with "_UP" and "_DWN". After each change the
// patch must hold no wire on a port the form lacks and no root without
// audio outputs, and the audio must keep flowing. Under the sanitizers this
// finds objects and engine paths that touch buffers a form does not have.
#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include "objects/core/object_registry.h"
#include "tests/engine/engine_fixture.h"

namespace {

// Devices, files, the network and helper processes have their own tests; the
// sweep stays inside the process and the temporary folder.
const std::set<std::string> kLeftOut = {
    "audioIn", "audioOut", "audioOutExtra", "midiIn", "midiOut", "audioToDisk", "audioFromDisk", "tableToDisk", "midiToDisk",
    "scoreToDisk", "midiFromDisk", "application", "mailQel", "OSCparam", "HTTParam", "serialPort",
    "qelChat", "videoMessage", "joystick", "odmxusb", "cd",
};

constexpr int kUps = 4;
constexpr int kDowns = 8;

class FormSweep : public InProcessEngine {
protected:
    static void SetUpTestSuite() { setenv("QEL_TIMESCALE", "0", 1); }
    static void TearDownTestSuite() { unsetenv("QEL_TIMESCALE"); }
    FormSweep() { engine_ = std::make_unique<Engine>(); }

    struct Helpers {
        std::map<int, int> audioSources, controlSources, audioSinks, controlSinks;  // port -> helper id
    };

    int helper(std::map<int, int>& helpers, int port, const char* type) {
        auto found = helpers.find(port);
        if (found != helpers.end()) return found->second;
        return helpers[port] = make(type);
    }

    // Wires every port the object has now; wires that exist already are refused.
    void wireAllPorts(int id, Helpers& helpers) {
        const PatchObject& object = *engine_->entry(id)->object();
        auto tryWire = [&](int from, int fromPort, int to, int toPort) {
            ask("_newwire=" + std::to_string(from) + "," + std::to_string(fromPort) + "," + std::to_string(to) +
                "," + std::to_string(toPort));
        };
        for (int k = 0; k < object.ains; ++k) tryWire(helper(helpers.audioSources, k, "testSource"), 30, id, 10 + k);
        for (int k = 0; k < object.kins; ++k) tryWire(helper(helpers.controlSources, k, "testPolled"), 40, id, 20 + k);
        for (int k = 0; k < object.aouts; ++k) tryWire(id, 30 + k, helper(helpers.audioSinks, k, "testFilter"), 10);
        for (int k = 0; k < object.kouts; ++k) tryWire(id, 40 + k, helper(helpers.controlSinks, k, "testRecorder"), 20);
    }

    // Waits until the audio thread has run `blocks` more blocks.
    void awaitBlocks(int blocks) {
        const uint64_t target = engine_->cyclesRun() + uint64_t(blocks);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (engine_->cyclesRun() < target && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        EXPECT_GE(engine_->cyclesRun(), target) << "the audio stopped";
    }

    // Every wire ends on ports both of its objects have; every root can write a buffer.
    void expectConsistent(const std::string& where) {
        for (int id = 0; id < engine_->objectSlots(); ++id) {
            const PatchEntry* entry = engine_->entry(id);
            if (!entry || !entry->object()) continue;
            for (const Wire* wire : entry->incoming) {
                const PatchEntry* from = engine_->entry(wire->fromId);
                ASSERT_NE(from, nullptr) << where;
                const bool audio = from->outgoingAudio.contains(const_cast<Wire*>(wire));
                EXPECT_LT(wire->toInput, audio ? entry->object()->ains : entry->object()->kins) << where;
                EXPECT_LT(wire->fromOutput, audio ? from->object()->aouts : from->object()->kouts) << where;
            }
        }
        for (const PatchEntry* root : engine_->roots())
            if (root->kind != kAudioDevice) {
                EXPECT_GT(root->object()->aouts, 0) << where << ": root " << root->id;
            }
    }
};

TEST_F(FormSweep, EveryTypeChangesFormWhileWiredWithTheAudioRunning) {
    ObjectRegistry::registerAllFamilies();
    std::vector<std::string> swept;
    // A chain of its own keeps the blocks coming at full speed whatever the swept type does.
    wire(make("testSource"), 30, make("testFilter"), 10);
    ASSERT_EQ(ask("_open"), "ok");
    for (const std::string& type : ObjectRegistry::names()) {
        if (kLeftOut.count(type) || type.rfind("test", 0) == 0) continue;
        const std::string made = ask("_newobj=" + type);
        if (made.rfind("ok:", 0) != 0) continue;  // a type that needs arguments or a device
        swept.push_back(type);
        const int id = std::stoi(made.substr(3));
        Helpers helpers;
        wireAllPorts(id, helpers);
        awaitBlocks(2);
        for (int step = 0; step < kUps + kDowns; ++step) {
            const std::string where = type + " after " + std::to_string(step + 1) + " form changes";
            ask(std::to_string(id) + ",-----" + (step < kUps ? "_UP" : "_DWN"));
            expectConsistent(where);
            awaitBlocks(1);
            wireAllPorts(id, helpers);
            awaitBlocks(1);
            if (HasFailure()) break;
        }
        ASSERT_EQ(ask("_delobj=" + std::to_string(id)), "ok") << type;
        for (auto* helpersOfKind : {&helpers.audioSources, &helpers.controlSources, &helpers.audioSinks,
                                    &helpers.controlSinks})
            for (const auto& [port, helperId] : *helpersOfKind) ask("_delobj=" + std::to_string(helperId));
        while (!ask("_geterror").empty()) {
        }
        DeliveryLog::instance().take();
        if (HasFailure()) break;
    }
    ASSERT_EQ(ask("_close"), "ok");
    // The sweep must have reached the types whose form changes once crashed the engine.
    for (const char* type : {"samphold", "apoissonrand", "tline", "gate", "tableread", "tablewrite"})
        if (ObjectRegistry::knows(type)) {
            EXPECT_NE(std::find(swept.begin(), swept.end(), type), swept.end()) << type;
        }
    EXPECT_GT(swept.size(), 50u);
}

}  // namespace

namespace {

// The engine's mixer is an ordinary "+" the front end can address: in any
// other form the mixing steps sum with the engine's own adder instead.
TEST_F(FormSweep, MixingStaysRightWhateverFormTheMixerIsGiven) {
    const int first = make("testSource");
    const int second = make("testSource");
    const int target = make("testFilter");
    ask("_kin=" + std::to_string(second) + "," + bits(3.0f));
    wire(first, 30, target, 10);
    wire(second, 30, target, 10);
    runBlocks(2);
    const int mixer = engine_->mixerId();
    ASSERT_NE(mixer, -1);
    for (const char* change : {"_DWN", "_DWN", "_UP", "_UP", "_UP", "_UP", "_DWN"}) {
        ask(std::to_string(mixer) + ",-----" + change);
        runBlocks(3);
        const auto& steps = engine_->schedule().steps;
        ASSERT_EQ(steps.size(), 4u) << change;
        EXPECT_EQ(steps[3].id, target) << change;
        EXPECT_EQ(steps[3].outs[0][7], 2.0f * (1.0f + 3.0f)) << change;
    }
}

}  // namespace
