/*
 * Feeds a known signal into an object under test and records what comes out. Signal computes each
 * sample from a running index through signalSample(), so a test can recompute the expected value
 * at a recorded position. Capture appends its inputs to file-wide buffers that captured() and
 * capturedPeak() read. Those buffers are shared and have no lock, so making another Capture wipes
 * the earlier recording.
 */
#include "engine/plugins/testing/plugin_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "objects/core/object_registry.h"

namespace plugin_testing {
namespace {

constexpr size_t kCaptureLimit = size_t(1) << 20;
std::array<std::vector<float>, 2> capture;
// The largest magnitude seen on each input, also once the capture is full: an
// unpaced engine runs far more blocks than a test asks for.
std::array<float, 2> capturePeak{};

class Signal final : public PatchObject {
public:
    Signal() { aouts = 2; }
    bool isAudioSource() override { return true; }
    void process(float**, float** outs) override {
        for (int i = 0; i < buffersize; ++i, ++k_) {
            outs[0][i] = signalSample(0, k_);
            outs[1][i] = signalSample(1, k_);
        }
    }

private:
    long k_ = 0;
};

class Capture final : public PatchObject {
public:
    Capture() {
        ains = 2;
        for (std::vector<float>& channel : capture) {
            channel.clear();
            // With the whole limit reserved, process() can append without reallocating while the
            // audio runs.
            channel.reserve(kCaptureLimit);
        }
        capturePeak = {};
    }
    void process(float** ins, float**) override {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < buffersize; ++i) capturePeak[size_t(c)] = std::max(capturePeak[size_t(c)], std::fabs(ins[c][i]));
        // A block that would pass the limit is dropped whole: 512-sample blocks fill the 1048576
        // samples after 2048 blocks, and later ones only move the peak.
        for (int c = 0; c < 2; ++c)
            if (capture[size_t(c)].size() + size_t(buffersize) <= kCaptureLimit)
                capture[size_t(c)].insert(capture[size_t(c)].end(), ins[c], ins[c] + buffersize);
    }
};

const ObjectType kTypes[] = {
    {"pluginTestSignal", makeObject<Signal>},
    {"pluginTestCapture", makeObject<Capture>},
};

}  // namespace

float signalSample(int channel, long k) {
    // Two tones with some level changes: enough to exercise filters and compressors.
    const double t = double(k);
    const double level = 0.1 + 0.8 * std::fabs(std::sin(t * 0.0005));
    return channel == 0 ? float(level * std::sin(t * 0.031)) : float(0.3 * std::sin(t * 0.117 + 1.0));
}

const std::vector<float>& captured(int channel) { return capture[size_t(channel)]; }

float capturedPeak(int channel) { return capturePeak[size_t(channel)]; }

void clearCapture() {
    for (std::vector<float>& channel : capture) channel.clear();
    capturePeak = {};
}

void registerPluginTestObjects() { ObjectRegistry::add(kTypes); }

// RenderSetup is the first base of PluginEngine, so the environment and the folder are set before
// the InProcessEngine base is constructed.
RenderSetup::RenderSetup() {
    setenv("QEL_TIMESCALE", "0", 1);
    unsetenv("VST_PATH");
    if (chdir(QEL_BINARY_DIR) != 0) std::abort();
    registerPluginTestObjects();
}

}  // namespace plugin_testing

// Stops after 32 texts even if more are pending.
std::string PluginEngine::errors() {
    std::string all;
    for (int i = 0; i < 32; ++i) {
        const std::string text = ask("_geterror");
        if (text.empty() || text == "_geterror") break;
        all += text + "\n";
    }
    return all;
}
