// The VST wrapper: a VST 2 effect from a shared object in a plug-in folder,
// taking part in the patch as an object. Its audio ports are the effect's
// inputs and outputs, its control inputs set parameters (directly, or a
// select input and a value input when there are nine or more), and an
// instrument gets a last control input for packed MIDI messages.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/plugins/vst2_interface.h"
#include "objects/core/patch_object.h"

namespace plugins {

class VstEditor;

class VstWrapper final : public PatchObject {
public:
    // The wrapper of the effect in the module at `path` (a real path inside a
    // plug-in folder), or null when the module holds no acceptable effect.
    // Raises a text when the effect is one but cannot be hosted.
    static std::unique_ptr<VstWrapper> load(const std::string& path);
    ~VstWrapper() override;

    bool kin(float value, int index) override;
    bool kout(float* value, int index) override;
    void process(float** ins, float** outs) override;
    void setbuffersize(int samples) override;
    void setsamplerate(int samplesPerSecond) override;
    bool isPolled() override { return true; }
    void reset() override;
    bool conversate(char* text) override;

    bool hasEditor() const { return (effect_->flags & vst2::kFlagHasEditor) != 0; }
    const std::string& displayName() const { return displayName_; }
    vst2::Effect* effect() const { return effect_; }
    bool editorRunning() const;
    // The open editor, or null (tests).
    const VstEditor* editor() const { return editor_.get(); }

    // Every wrapper answers the effects' questions with these.
    static int currentSampleRate();
    static int currentBlockSize();

private:
    VstWrapper() = default;
    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f);
    void setParameter(int index, float value, int reportedInput);
    void allocateChannels();
    void openEditor();

    void* module_ = nullptr;
    vst2::Effect* effect_ = nullptr;
    std::string shortName_;
    std::string displayName_;
    int params_ = 0;
    bool selectMode_ = false;
    int selected_ = 0;
    int midiInput_ = -1;
    std::atomic<bool> resumed_{false};
    int idleCounter_ = 0;

    // The effect's own channel counts may exceed the nine ports: the extra
    // inputs read silence and the extra outputs go to scratch.
    int effectInputs_ = 0;
    int effectOutputs_ = 0;
    bool replacing_ = false;
    bool portsAreChannels_ = true;  // the engine's buffer arrays go to the effect as they are
    std::vector<float> silence_;
    std::vector<std::vector<float>> scratch_;  // one per effect output
    std::vector<float*> inputPointers_;
    std::vector<float*> outputPointers_;

    vst2::MidiEvent midiEvent_{};
    vst2::Events events_{};

    std::unique_ptr<VstEditor> editor_;
};

}  // namespace plugins
