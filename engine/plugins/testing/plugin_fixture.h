// The plug-in tests' engine: in process, rendering as fast as it can, with
// the build folder as working directory (its "plugins/" holds the example
// and the test libraries), a known two-channel test signal and a capture.
#pragma once

#include <string>
#include <vector>

#include "engine/plugins/vst_wrapper.h"
#include "tests/engine/engine_fixture.h"

namespace plugin_testing {

// pluginTestSignal: an audio source with two outputs, sample k of channel c
// being signalSample(c, k), k counting from its creation.
// pluginTestCapture: two audio inputs, recorded whole into captured(c).
float signalSample(int channel, long k);
const std::vector<float>& captured(int channel);
// The largest magnitude the capture has seen on `channel` since it was made or cleared.
float capturedPeak(int channel);
// Only while the audio is closed.
void clearCapture();
void registerPluginTestObjects();

struct RenderSetup {
    RenderSetup();
};

}  // namespace plugin_testing

class PluginEngine : private plugin_testing::RenderSetup, public InProcessEngine {
protected:
    // An object message: the five characters after the comma belong to the front end.
    std::string message(int id, const std::string& text) { return ask(std::to_string(id) + ",Tmsg " + text); }
    std::string kon(int id, float value, int input) {
        return ask("_kon=" + std::to_string(id) + "," + bits(value) + "," + std::to_string(input));
    }
    plugins::VstWrapper& wrapper(int id) { return dynamic_cast<plugins::VstWrapper&>(*engine_->entry(id)->object()); }
    // Every "_geterror" text pending, joined by newlines.
    std::string errors();
    // Runs the audio for `blocks` blocks at least (the engine may run a few more).
    void render(int blocks) { runBlocks(blocks); }
};
