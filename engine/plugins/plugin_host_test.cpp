// Plug-in libraries: where they load from, the entry points, the host table,
// the create and destroy services, and the floating-point control word.
#include <dlfcn.h>
#include <xmmintrin.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "engine/plugins/plugin_host.h"
#include "engine/plugins/testing/plugin_fixture.h"
#include "platform/module.h"

namespace {

const char kNotFound[] = "_Can't add new object: object does not exist or plugin not found.";

using PluginLibraries = PluginEngine;

TEST_F(PluginLibraries, TheExampleLoadsFromThePluginsFolderAndProcesses) {
    const std::string reply = ask("_newobb>>qelGain");
    ASSERT_EQ(reply.substr(0, 8), "ok:?\?\?> ") << reply;
    const int gain = std::stoi(reply.substr(8));
    EXPECT_EQ(engine_->entry(gain)->kind, kDllPlugin);
    EXPECT_EQ(ask(std::to_string(gain) + ",help"), "qelGain\fmultiplies its input by a gain");
    EXPECT_EQ(kon(gain, 2.5f, 0), "ok");
    EXPECT_EQ(message(gain, "gain"), "2.5");
    EXPECT_EQ(kon(gain, -1.0f, 0), "_qelGain:: 1st controlinput: the gain lies in 0...100.");

    const int signal = make("pluginTestSignal");
    const int capture = make("pluginTestCapture");
    wire(signal, 30, gain, 10);
    wire(gain, 30, capture, 10);
    render(4);
    const std::vector<float>& out = plugin_testing::captured(0);
    ASSERT_GE(out.size(), 4u * 512u);
    for (size_t k = 0; k < out.size(); ++k)
        ASSERT_FLOAT_EQ(out[k], 2.5f * plugin_testing::signalSample(0, long(k))) << k;
}

TEST_F(PluginLibraries, OnlyModulesInsideThePluginFoldersLoad) {
    struct Case {
        const char* name;
        bool loads;
    };
    // A link inside the folder that leads out of it counts where it leads.
    const std::string link = QEL_BINARY_DIR "/plugins/testEscape.so";
    std::remove(link.c_str());
    ASSERT_EQ(symlink("/usr/lib/x86_64-linux-gnu/libm.so.6", link.c_str()), 0);
    const Case cases[] = {
        {"testEscape", false},
        {"qelGain", true},
        {"qelGain.dll", true},                       // the Windows suffix maps onto ".so"
        {"qelGain.so", true},
        {"../plugins/qelGain", true},                // the real path stays inside "plugins/"
        {QEL_BINARY_DIR "/plugins/qelGain.so", true},
        {"3BandEQ-vst", true},                       // the VST folders come next
        {"../vst/3BandEQ-vst", true},                // resolves inside /usr/lib/vst
        {"/usr/lib/vst/ZamComp-vst.so", true},
        {"testNoEntry", false},                      // neither entry
        {"noSuchPlugin", false},
        {"libm.so.6", false},                        // never the system search path
        {"/usr/lib/x86_64-linux-gnu/libm.so.6", false},
        {"../../../../../../usr/lib/x86_64-linux-gnu/libm.so.6", false},
        {"../lib/../plugins/../../plugins/qelGain", false},
        {"", false},
    };
    for (const Case& c : cases) {
        const std::string reply = ask(std::string("_newobj=") + c.name);
        if (c.loads) {
            ASSERT_EQ(reply.rfind("ok:", 0), 0u) << c.name << ": " << reply;
            EXPECT_EQ(ask("_delobj=" + reply.substr(3)), "ok") << c.name;
        } else {
            EXPECT_EQ(reply, kNotFound) << c.name;
        }
    }
    EXPECT_EQ(plugins::PluginHost::instance().slotsInUse(), 0);
}

TEST_F(PluginLibraries, EachObjectHoldsItsModuleAndGoesBackToDelPlugOnce) {
    const int first = make("testProbe");
    const int second = make("testProbe");
    EXPECT_EQ(plugins::PluginHost::instance().slotsInUse(), 2);
    const std::string self = message(first, "self");
    EXPECT_EQ(self.substr(self.find(' ')), " 2");
    const PatchObject* object = engine_->entry(first)->object();
    char pointer[32];
    std::snprintf(pointer, sizeof pointer, "%p", static_cast<const void*>(object));
    EXPECT_EQ(self.substr(0, self.find(' ')), pointer);  // the engine holds what getPlug returned

    EXPECT_EQ(ask("_delobj=" + std::to_string(first)), "ok");
    EXPECT_EQ(plugins::PluginHost::instance().slotsInUse(), 1);
    const std::string after = message(second, "self");
    EXPECT_EQ(after.substr(after.find(' ')), " 1");  // one delPlug, one object gone
    EXPECT_EQ(ask("_delobj=" + std::to_string(second)), "ok");
    EXPECT_EQ(plugins::PluginHost::instance().slotsInUse(), 0);
}

TEST_F(PluginLibraries, TheHostTableHasFiveHundredTwelveSlots) {
    std::vector<int> ids;
    for (int i = 0; i < plugins::PluginHost::kSlots; ++i) ids.push_back(make("testProbe"));
    EXPECT_EQ(ask("_newobj=testProbe"), kNotFound);
    EXPECT_EQ(ask("_newobj=qelGain"), kNotFound);
    EXPECT_EQ(ask("_newobj=oscil").rfind("ok:", 0), 0u);  // built-in types need no slot
    EXPECT_EQ(ask("_delobj=" + std::to_string(ids.back())), "ok");
    EXPECT_EQ(ask("_newobj=qelGain").rfind("ok:", 0), 0u);
    EXPECT_EQ(ask("_cleanAll"), "_cleanAll");
    EXPECT_EQ(plugins::PluginHost::instance().slotsInUse(), 0);
}

TEST_F(PluginLibraries, MisbehavingLibraries) {
    // getPlug's text is the reply, and nothing stays loaded.
    ASSERT_EQ(plugins::PluginHost::instance().slotsInUse(), 0);
    EXPECT_EQ(ask("_newobj=testThrowing"), "_testThrowing:: the library refuses to make an object.");
    EXPECT_EQ(plugins::PluginHost::instance().slotsInUse(), 0);

    // Counts raised above nine by "_UP" are cut, the last cut named.
    const int probe = make("testProbe");
    EXPECT_EQ(message(probe, "_UP"), "_Plugin error: number of kins greater than 9!!");
    EXPECT_EQ(engine_->entry(probe)->object()->kins, 9);
    EXPECT_EQ(engine_->entry(probe)->object()->aouts, 9);
    EXPECT_EQ(message(probe, "long"),
              "_Plugin error: the conversate() returntext is too long! System crash is possible. Please close QEL "
              "immediately.");

    // Without "delPlug" the object and its module stay.
    const int kept = make("testNoDelPlug");
    EXPECT_EQ(ask("_delobj=" + std::to_string(kept)), "ok");
    EXPECT_EQ(plugins::PluginHost::instance().slotsInUse(), 2);

    // A text delPlug raises reaches "_geterror" as it stands, and the module goes.
    const int throwing = make("testDelThrows");
    errors();
    EXPECT_EQ(ask("_delobj=" + std::to_string(throwing)), "ok");
    EXPECT_EQ(errors(), "testDelThrows:: %s %d %n refused," + std::to_string(throwing) + "\n");
    EXPECT_EQ(plugins::PluginHost::instance().slotsInUse(), 2);
}

TEST_F(PluginLibraries, TheServicesMakeAndDestroyPrivateObjects) {
    plugins::PluginHost& host = plugins::PluginHost::instance();
    const int before = host.slotsInUse();
    const int nesting = make("testNesting");
    EXPECT_EQ(message(nesting, "inner"), "inner qelGain");
    EXPECT_EQ(host.slotsInUse(), before + 2);  // its private qelGain has a slot, no id
    EXPECT_EQ(engine_->objectSlots(), nesting + 1);
    EXPECT_EQ(ask("_delobj=" + std::to_string(nesting)), "ok");
    EXPECT_EQ(host.slotsInUse(), before);

    // Built-in types come from the registry; the engine's own types are refused.
    PatchObject* oscil = plugins::PluginHost::createService("oscil");
    ASSERT_NE(oscil, nullptr);
    EXPECT_FALSE(plugins::PluginHost::instance().owns(oscil));
    EXPECT_TRUE(plugins::PluginHost::destroyService(oscil));
    EXPECT_EQ(plugins::PluginHost::createService("presetManager"), nullptr);
    EXPECT_EQ(plugins::PluginHost::createService("fft"), nullptr);
    EXPECT_EQ(plugins::PluginHost::createService("noSuchType"), nullptr);
}

bool flushesDenormals() { return (_mm_getcsr() & 0x8040) != 0; }  // FTZ | DAZ

TEST_F(PluginLibraries, LoadingAnEffectKeepsTheFloatingPointControlWord) {
    // The fact behind the rule: loading this library alone switches FTZ and DAZ on.
    const unsigned saved = _mm_getcsr();
    void* raw = dlopen("/usr/lib/vst/3BandSplitter-vst.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(raw, nullptr);
    EXPECT_TRUE(flushesDenormals());
    _mm_setcsr(saved);

    ASSERT_FALSE(flushesDenormals());
    const int comp = make("ZamComp-vst");
    const int eq = make("3BandEQ-vst");
    EXPECT_FALSE(flushesDenormals());
    // A packed note-on is a denormal float: it must survive arithmetic untouched.
    uint32_t noteOn = 0x643C90;
    float packed;
    std::memcpy(&packed, &noteOn, sizeof packed);
    volatile float one = 1.0f;
    const float product = packed * one;
    uint32_t after;
    std::memcpy(&after, &product, sizeof after);
    EXPECT_EQ(after, noteOn);
    EXPECT_EQ(ask("_delobj=" + std::to_string(comp)), "ok");
    EXPECT_EQ(ask("_delobj=" + std::to_string(eq)), "ok");
    EXPECT_FALSE(flushesDenormals());
    dlclose(raw);
}

// VST effects of our own that misbehave (the real ones are in vst_wrapper_test.cpp).
class FakeEffects : public PluginEngine {
protected:
    int makeEffect(const std::string& name, std::string* form = nullptr) {
        const std::string reply = ask("_newobb>>" + name);
        EXPECT_EQ(reply.rfind("ok:", 0), 0u) << name << ": " << reply;
        if (form) *form = reply.substr(0, 7);
        return std::stoi(reply.substr(8));
    }
};

TEST_F(FakeEffects, MisbehavingEffects) {
    EXPECT_EQ(ask("_newobj=fakeEffect1"), "_fakeEffect1.so:: the effect has no process function.");
    EXPECT_EQ(ask("_newobj=fakeEffect3"), kNotFound);  // identify answers neither 'NvEf' nor 0
    EXPECT_EQ(ask("_newobj=fakeEffect4"), kNotFound);  // no 'VstP'

    // Twelve channels are cut to nine ports and reported; texts stop at their buffers.
    errors();
    std::string form;
    const int wide = makeEffect("fakeEffect2", &form);
    EXPECT_EQ(form, "ok:GG??");
    EXPECT_EQ(errors(), "_Plugin error: number of aouts greater than 9!!," + std::to_string(wide) + "\n");
    EXPECT_EQ(wrapper(wide).displayName(), std::string(256, 'v') + " - " + std::string(256, 'v'));
    const int signal = make("pluginTestSignal");
    const int capture = make("pluginTestCapture");
    wire(signal, 30, wide, 10);
    wire(signal, 31, wide, 18);
    wire(wide, 30, capture, 10);
    wire(wide, 38, capture, 11);
    render(2);
    EXPECT_EQ(plugin_testing::captured(0).at(100), plugin_testing::signalSample(0, 100));
    EXPECT_EQ(plugin_testing::captured(1).at(100), plugin_testing::signalSample(1, 100));
}

TEST_F(FakeEffects, TheAccumulatingFormAddsIntoClearedBuffers) {
    const int adding = makeEffect("fakeEffect5");
    const int signal = make("pluginTestSignal");
    const int capture = make("pluginTestCapture");
    wire(signal, 30, adding, 10);  // in place: the input buffer is the output buffer
    wire(adding, 30, capture, 10);
    render(3);
    const std::vector<float>& out = plugin_testing::captured(0);
    ASSERT_GE(out.size(), 3u * 512u);
    for (size_t k = 0; k < out.size(); ++k) ASSERT_FLOAT_EQ(out[k], plugin_testing::signalSample(0, long(k)) + 0.5f) << k;
}

}  // namespace

namespace {

// The same through the real engine process, started in the build folder.
TEST(PluginsInTheEngineProcess, LibrariesAndEffectsLoadAndAnswer) {
    ASSERT_EQ(chdir(QEL_BINARY_DIR), 0);
    EngineProcess engine(Transport::Pipe, {"QEL_NO_REALTIME=1", "VST_PATH="});
    EXPECT_EQ(engine.request("_newobb>>qelGain"), "ok:?\?\?> 0");
    EXPECT_EQ(engine.request("_newobb>>3BandEQ-vst"), "ov:@@D? 1");
    EXPECT_EQ(engine.request("_newobb>>Kars-vst"), "ok:>?B? 2");  // no editor
    EXPECT_EQ(engine.request("1,Tmsg set 0.5 0.25"), "");
    EXPECT_EQ(engine.request("1,Tmsg get  1"), " 0.25");
    EXPECT_EQ(engine.request("1,Tmsg D").rfind("set 0.5 0.25 ", 0), 0u);
    EXPECT_EQ(engine.request("_newobj=testNoEntry"), kNotFound);
    EXPECT_EQ(engine.request("_delobj=0"), "ok");
    EXPECT_EQ(engine.request("_delobj=1"), "ok");
    engine.closeInput();
    EXPECT_EQ(engine.waitExit(), 0);
}

}  // namespace
