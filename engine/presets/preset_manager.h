// "presetManager": up to 256 presets, each a list of messages for other
// objects of the patch. The front end fills them with text commands; a preset
// number on control input 0 applies the whole preset through the engine.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "objects/core/patch_object.h"
#include "objects/core/preset_list.h"

class EngineServices;

class PresetManager : public PatchObject {
public:
    static constexpr int kPresets = 256;
    static constexpr int kMaxRoom = 4096;                  // entries one preset may ask room for
    static constexpr size_t kEntryBytes = 2048;            // an entry and its zero
    static constexpr size_t kMaxStoredBytes = 32u << 20;   // all entries of one manager together
    static constexpr uint32_t kRecallGapMs = 400;          // recalls closer than this are dropped
    // The input on which the control thread finishes a recall admitted at
    // audio time (never a wire's: those are 0 and up).
    static constexpr int kAdmittedRecall = -2;

    // `engine` may be null (objects made alone): nothing is then recalled or checked.
    PresetManager(EngineServices* engine, int id);

    bool kin(float value, int index) override;
    bool conversate(char* text) override;

    // Read-out for tests: null when the preset is not defined.
    const PresetList* preset(int number) const;

private:
    void define(int number, int room);
    void add(int number, const char* entry);
    void discard(int number);
    void removeEntriesOf(int objectId);
    void recall(float value);
    // The checks and the time of a recall: the preset number, or -1 when it
    // comes too soon after the last one.
    int admit(float value);
    // Sends the preset's entries through the engine and shows its number.
    void apply(int number);
    PresetList& writable(int number);

    EngineServices* engine_;
    int id_;
    std::array<std::shared_ptr<PresetList>, kPresets> presets_;
    size_t storedBytes_ = 0;
    bool recalledOnce_ = false;
    uint32_t lastRecallMs_ = 0;
    int lastRecalled_ = -1;
};
