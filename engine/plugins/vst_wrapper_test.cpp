// VST 2 effects through the wrapper: the handshake and the ports, parameter
// inputs and their texts, MIDI for instruments, the text messages, and the
// sound of real effects compared with their own process functions.
#include <dlfcn.h>

#include <cfenv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "engine/plugins/plugin_host.h"
#include "engine/plugins/testing/plugin_fixture.h"
#include "engine/plugins/vst_wrapper.h"

namespace {

// The counterpart of the memcpy in `kin`. Three-byte messages below 0x800000 are denormal as
// floats, so the value must travel unchanged, without flushing or arithmetic.
float fromBits(uint32_t pattern) {
    float value;
    std::memcpy(&value, &pattern, sizeof value);
    return value;
}

// The effect driven straight through its own functions, with the calls the
// wrapper makes: the handshake, the block size, parameters, switch-on, blocks.
class DirectEffect {
public:
    explicit DirectEffect(const std::string& path) {
        std::fenv_t saved;
        std::fegetenv(&saved);  // the engine's threads never flush denormals
        module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        auto entry = reinterpret_cast<vst2::EntryFunction>(dlsym(module_, "VSTPluginMain"));
        if (!entry) entry = reinterpret_cast<vst2::EntryFunction>(dlsym(module_, "main"));
        effect_ = entry ? entry(&DirectEffect::host) : nullptr;
        std::fesetenv(&saved);
        // Without an effect no calls are made, and `effect()` stays null for the caller to check.
        if (!effect_) return;
        char text[256] = {};
        dispatch(vst2::effIdentify);
        dispatch(vst2::effSetProgram, 0);
        dispatch(vst2::effOpen);
        dispatch(vst2::effSetSampleRate, 0, nullptr, 44100.0f);
        dispatch(vst2::effSetBlockSize, 512);
        // The texts are not used; they are asked for because the wrapper asks too, and both
        // effects should see the same calls.
        dispatch(vst2::effGetProductString, 0, text);
        dispatch(vst2::effGetVendorString, 0, text);
    }
    // The effect is closed before its module, whose code the dispatcher runs.
    ~DirectEffect() {
        if (effect_) {
            dispatch(vst2::effMainsChanged, 0);
            dispatch(vst2::effClose);
        }
        if (module_) dlclose(module_);
    }
    vst2::Effect* effect() const { return effect_; }
    intptr_t dispatch(int32_t opcode, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f) {
        return effect_->dispatcher(effect_, opcode, 0, value, ptr, opt);
    }

    // `blocks` blocks of the test signal through processReplacing; output channel c.
    std::vector<std::vector<float>> render(int blockSize, int blocks) {
        // Block size and parameters have to be set before this call, which switches the effect on
        // and goes straight into the blocks.
        dispatch(vst2::effMainsChanged, 1);
        const int ins = effect_->numInputs, outs = effect_->numOutputs;
        std::vector<std::vector<float>> in(static_cast<size_t>(ins), std::vector<float>(static_cast<size_t>(blockSize)));
        std::vector<std::vector<float>> out(static_cast<size_t>(outs), std::vector<float>(static_cast<size_t>(blockSize)));
        std::vector<std::vector<float>> result(static_cast<size_t>(outs));
        std::vector<float*> inPointers, outPointers;
        for (auto& channel : in) inPointers.push_back(channel.data());
        for (auto& channel : out) outPointers.push_back(channel.data());
        // Counts on across the blocks, so the signal is continuous: with 64 frames the second
        // block starts at sample 64.
        long k = 0;
        for (int b = 0; b < blocks; ++b) {
            for (int i = 0; i < blockSize; ++i, ++k)
                for (int c = 0; c < ins; ++c) in[size_t(c)][size_t(i)] = plugin_testing::signalSample(c, k);
            effect_->processReplacing(effect_, inPointers.data(), outPointers.data(), blockSize);
            // The output buffers are reused for each block, so their content is appended at once;
            // 24 blocks of 512 give 12288 samples per channel.
            for (int c = 0; c < outs; ++c) result[size_t(c)].insert(result[size_t(c)].end(), out[size_t(c)].begin(), out[size_t(c)].end());
        }
        return result;
    }

private:
    // Fixed answers, equal to the values that the wrapper's file-wide settings start with.
    static intptr_t host(vst2::Effect*, int32_t opcode, int32_t, intptr_t, void*, float) {
        if (opcode == vst2::audioMasterVersion) return 2;
        if (opcode == vst2::audioMasterGetSampleRate) return 44100;
        if (opcode == vst2::audioMasterGetBlockSize) return 512;
        return 0;
    }
    void* module_ = nullptr;
    vst2::Effect* effect_ = nullptr;
};

class VstEffects : public PluginEngine {
protected:
    // Creates the effect by message and returns its id. The reply opens with a seven-character
    // form, as in "ov:@@D?" for an effect with an editor, two inputs, two outputs and six control
    // inputs; the id is read from position 8.
    int makeVst(const std::string& name, std::string* form = nullptr) {
        const std::string reply = ask("_newobb>>" + name);
        EXPECT_TRUE(reply.rfind("ok:", 0) == 0 || reply.rfind("ov:", 0) == 0) << name << ": " << reply;
        if (form) *form = reply.substr(0, 7);
        return std::stoi(reply.substr(8));
    }

    // Renders the test signal through `id`, wired channel by channel into the
    // capture, and compares with the effect's own process function.
    void expectSameAsDirect(int id, const std::string& path, int blockSize, int blocks,
                            const std::vector<float>& parameters) {
        const int signal = make("pluginTestSignal");
        const int capture = make("pluginTestCapture");
        const PatchObject& object = *engine_->entry(id)->object();
        // Outputs are numbered from 30 and inputs from 10. At most two channels are wired on each
        // side, so further outputs of an effect are not compared.
        for (int c = 0; c < std::min(object.ains, 2); ++c) wire(signal, 30 + c, id, 10 + c);
        for (int c = 0; c < std::min(object.aouts, 2); ++c) wire(id, 30 + c, capture, 10 + c);
        render(blocks);

        DirectEffect direct(path);
        ASSERT_NE(direct.effect(), nullptr);
        // Replaces the 512 of the handshake with the size the engine runs at, since the comparison
        // needs equal blocks.
        direct.dispatch(vst2::effSetBlockSize, blockSize);
        for (size_t p = 0; p < parameters.size(); ++p)
            direct.effect()->setParameter(direct.effect(), int(p), parameters[p]);
        // The engine may have run more blocks than asked for, so the direct effect renders as many
        // as were captured. A leftover part of a block would show as a size mismatch below.
        const size_t frames = plugin_testing::captured(0).size();
        ASSERT_GE(frames, size_t(blocks * blockSize));
        const auto expected = direct.render(blockSize, int(frames / size_t(blockSize)));
        double peak = 0.0;
        for (int c = 0; c < std::min(object.aouts, 2); ++c) {
            const std::vector<float>& got = plugin_testing::captured(c);
            ASSERT_EQ(got.size(), expected[size_t(c)].size());
            for (size_t k = 0; k < got.size(); ++k) {
                ASSERT_NEAR(got[k], expected[size_t(c)][k], 1e-6) << "channel " << c << " sample " << k;
                // The peak guards against a hollow pass: two silent outputs would agree on every
                // sample.
                peak = std::max(peak, double(std::fabs(got[k])));
            }
        }
        EXPECT_GT(peak, 0.05);  // something came through
    }
};

TEST_F(VstEffects, PortsFollowTheEffect) {
    struct Case {
        const char* name;
        int ains, aouts, kins;
    };
    // The expected counts cover each rule for control inputs: one per parameter below nine, two
    // from nine up, and one more for an instrument.
    const Case cases[] = {
        {"3BandEQ-vst", 2, 2, 6},                  // six parameters, an editor
        {"ZamComp-vst", 2, 1, 8},
        {"Kars-vst", 0, 1, 4},                     // instrument: 3 parameters and the MIDI input
        {"ZaMultiComp-vst", 1, 1, 2},               // 27 parameters: select and value
        {"lsp-plugins/comp-delay-mono", 1, 1, 2},  // LSP: "VSTPluginMain", identify 'NvEf'
        {"ZamAutoSat-vst", 1, 1, 0},               // no parameters
        {"3BandSplitter-vst", 2, 6, 6},
    };
    // Taken before the first effect is made, so the comparison at the end also holds when other
    // plug-ins are already in use.
    const int slots = plugins::PluginHost::instance().slotsInUse();
    for (const Case& c : cases) {
        std::string form;
        const int id = makeVst(c.name, &form);
        // Each count is a character offset from '>': 2 becomes '@' and 6 becomes 'D'. The closing
        // '?' stands for 1, the single control output that `load` sets.
        const std::string counts = {char('>' + c.ains), char('>' + c.aouts), char('>' + c.kins), '?'};
        EXPECT_EQ(form.substr(3), counts) << c.name;
        // The 'v' in the form, the entry's kind and the effect's own editor flag have to agree.
        EXPECT_EQ(engine_->entry(id)->kind, form[1] == 'v' ? kVstWithEditor : kOrdinary) << c.name;
        EXPECT_EQ(form[1] == 'v', wrapper(id).hasEditor()) << c.name;
        EXPECT_EQ(ask("_delobj=" + std::to_string(id)), "ok");
    }
    EXPECT_EQ(plugins::PluginHost::instance().slotsInUse(), slots);  // effects take no library slot
}

TEST_F(VstEffects, ParameterInputsAndTheirTexts) {
    const int eq = makeVst("3BandEQ-vst");
    EXPECT_EQ(kon(eq, 0.25f, 2), "ok");
    EXPECT_EQ(message(eq, "get  2"), " 0.25");
    EXPECT_EQ(kon(eq, 1.5f, 2), "_3BandEQ-vst.so:: input 2: all parameters are in the range 0...1");
    // NaN must be refused like a number out of range; a check written as "below 0 or above 1"
    // would let it through.
    EXPECT_EQ(kon(eq, std::nanf(""), 1), "_3BandEQ-vst.so:: input 1: all parameters are in the range 0...1");
    // Still the value from before, as the refused 1.5 never reached the effect.
    EXPECT_EQ(message(eq, "get  2"), " 0.25");

    const int multi = makeVst("ZaMultiComp-vst");
    // Input 0 only chooses the parameter; the value on input 1 then goes to number 7.
    EXPECT_EQ(kon(multi, 7.0f, 0), "ok");
    EXPECT_EQ(kon(multi, 0.5f, 1), "ok");
    EXPECT_EQ(message(multi, "get  7"), " 0.5");
    EXPECT_EQ(kon(multi, 20.0f, 0), "ok");  // 27 parameters: 20 exists
    // Numbers start at 0, so 27 is the first one that does not exist.
    EXPECT_EQ(kon(multi, 27.0f, 0),
              "_ZaMultiComp-vst.so:: 1st input: parameter nr. 27 does not exist. Select this object and press F1 to "
              "see a full list of parameters");
    EXPECT_EQ(kon(multi, -1.0f, 0),
              "_ZaMultiComp-vst.so:: 1st input: parameter nr. -1 does not exist. Select this object and press F1 to "
              "see a full list of parameters");
    EXPECT_EQ(kon(multi, 2.0f, 1), "_ZaMultiComp-vst.so:: input 2: all parameters are in the range 0...1");
    EXPECT_EQ(message(multi, "get  99"), "");  // no such parameter
}

TEST_F(VstEffects, TheDumpSetsEveryParameterBack) {
    const int eq = makeVst("3BandEQ-vst");
    EXPECT_EQ(message(eq, "set 0.1 0.2 0.3 0.4 0.55 0.65"), "");
    const std::string dump = message(eq, "D");
    ASSERT_EQ(dump.rfind("set ", 0), 0u) << dump;
    EXPECT_EQ(message(eq, "get  4"), " 0.55");
    message(eq, "set 0.9 0.9 0.9 0.9 0.9 0.9");
    EXPECT_EQ(message(eq, "get  4"), " 0.9");
    message(eq, dump);
    EXPECT_EQ(message(eq, "D"), dump);
    EXPECT_EQ(message(eq, "get  0"), " 0.1");
}

TEST_F(VstEffects, ThreeBandEqSoundsLikeItsOwnProcessFunction) {
    const int eq = makeVst("3BandEQ-vst");
    // The same six values as in the text message below; the two lists must be changed together, or
    // the effects are set differently.
    const std::vector<float> parameters = {0.2f, 0.7f, 0.9f, 0.5f, 0.3f, 0.6f};
    EXPECT_EQ(message(eq, "set 0.2 0.7 0.9 0.5 0.3 0.6"), "");
    expectSameAsDirect(eq, "/usr/lib/vst/3BandEQ-vst.so", 512, 24, parameters);
}

TEST_F(VstEffects, ZamCompSoundsLikeItsOwnProcessFunctionInSmallBlocks) {
    // Sent before the effect is made, and matched by the 64 given to the comparison. 96 blocks
    // make at least 6144 samples.
    ask("_setbuffersize 64");
    const int comp = makeVst("ZamComp-vst");
    // A low threshold and a high ratio, so that the compressor works.
    std::vector<float> parameters(8);
    // Starts from the effect's own current values, so the five parameters that are not changed
    // below agree on both sides.
    for (int p = 0; p < 8; ++p) parameters[size_t(p)] = wrapper(comp).effect()->getParameter(wrapper(comp).effect(), p);
    parameters[0] = 0.05f;
    parameters[2] = 0.8f;
    parameters[4] = 0.1f;
    // Only the changed ones go through the control inputs; the direct effect gets the full list of
    // eight.
    for (int p : {0, 2, 4}) EXPECT_EQ(kon(comp, parameters[size_t(p)], p), "ok");
    expectSameAsDirect(comp, "/usr/lib/vst/ZamComp-vst.so", 64, 96, parameters);
}

TEST_F(VstEffects, KarsSoundsAfterANoteOn) {
    const int kars = makeVst("Kars-vst");
    const int capture = make("pluginTestCapture");
    wire(kars, 30, capture, 10);
    // Returns after ten seconds even if the engine stands still, so a stuck engine leads to a
    // failed check instead of a hanging test.
    auto waitBlocks = [&](uint64_t blocks) {
        const uint64_t target = engine_->cyclesRun() + blocks;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (engine_->cyclesRun() < target && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    // The capture is read only while the audio is closed.
    render(4);
    const std::vector<float>& out = plugin_testing::captured(0);
    const size_t silentPart = out.size();
    ASSERT_GE(silentPart, 4u * 512u);
    // Exactly zero is expected: without a note the instrument must add nothing at all.
    for (size_t k = 0; k < silentPart; ++k) ASSERT_EQ(out[k], 0.0f) << k;

    EXPECT_EQ(plugin_testing::capturedPeak(0), 0.0f);

    // Unpaced, the engine runs many more blocks than asked for, enough to fill
    // the capture: the peak sees them all.
    plugin_testing::clearCapture();
    // The audio has to run while the note is sent. The two blocks before it let `process` switch
    // the effect on first.
    ASSERT_EQ(ask("_open"), "ok");
    waitBlocks(2);
    // Input 3 is the MIDI input, after the three parameters 0 to 2. The lowest byte is the status,
    // so 0x643C90 reads as 0x90, 0x3C, 0x64.
    EXPECT_EQ(kon(kars, fromBits(0x643C90), 3), "ok");  // note-on, key 60, velocity 100, channel 1
    waitBlocks(16);
    ASSERT_EQ(ask("_close"), "ok");
    EXPECT_GT(plugin_testing::capturedPeak(0), 0.05f);
}

}  // namespace
