// The records of the patch graph: one PatchEntry per object, the wires, and
// the connection blocks that control propagation and the scheduler walk.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/ptr_list.h"
#include "objects/core/patch_object.h"

constexpr int kMaxPorts = 10;        // port indices 0-9 in wire commands
constexpr int kMaxCount = 9;         // port counts are clamped to 9
constexpr int kMaxLinesPerOutput = 5;
constexpr int kMaxAudioConnections = 14;
constexpr int kMaxObjects = 65533;   // 65533-65535 are thread markers

// Wire endpoint numbers in commands.
namespace PortCode {
constexpr int kAudioIn = 10, kControlIn = 20, kAudioOut = 30, kControlOut = 40;
}

enum EntryKind : uint16_t {
    kOrdinary = 0,
    kAudioDevice = 2,
    kBufferSizeReader = 4,
    kSampleRateReader = 5,
    kInterQualReader = 6,
    kControlRateReader = 7,
    kPresetManager = 8,
    kDllPlugin = 64,
    kVstWithEditor = 65,
    kTable = 128,
    kVideo = 129,
};

struct Wire {
    int32_t toId;
    int32_t fromId;
    int32_t fromOutput;
    int32_t toInput;
};

struct PatchEntry;

// The connections of one output: up to five (target id, target input) pairs.
// Pairs with the same target are kept in descending input order; otherwise in
// creation order. Propagation walks them from the last to the first.
struct ConnectionBlock {
    uint16_t count = 0;
    struct Pair {
        uint16_t target = 0;
        uint16_t input = 0;
    } pairs[kMaxLinesPerOutput];
    // The entry of each pair's target, so delivery needs no table lookup.
    PatchEntry* targets[kMaxLinesPerOutput] = {};

    bool holds(int target, int input) const {
        for (int i = 0; i < count; ++i)
            if (pairs[i].target == target && pairs[i].input == input) return true;
        return false;
    }
    void insert(int target, int input, PatchEntry* entry);
    void erase(int target, int input);
};

// What a control delivery touches (the object, id, visit counts, kind and
// the first control connections) lies in the entry's first 128 bytes, which
// the processor fetches as one pair of lines; the audio wiring and the wire
// lists, which only graph changes and schedule builds read, follow.
struct alignas(128) PatchEntry {
    std::unique_ptr<PatchObject> instance;
    int32_t id = -1;
    uint16_t controlVisits = 0;       // loop detection on the control thread
    uint16_t audioControlVisits = 0;  // loop detection on the audio-time paths
    uint16_t kind = kOrdinary;
    bool audioSource = false;  // isAudioSource, asked once after creation
    ConnectionBlock controlBlocks[kMaxPorts];
    ConnectionBlock audioBlocks[kMaxPorts];
    uint16_t inputBuffer[kMaxPorts] = {};   // pool index each audio input reads (0 = silent)
    uint16_t outputBuffer[kMaxPorts] = {};
    uint16_t inputsFilledMask = 0;
    uint16_t outgoingAudioCount = 0;
    uint16_t incomingAudioCount = 0;
    uint16_t inputsFilled = 0;
    uint32_t scheduledInBuild = 0;  // an entry runs at most once per block
    PtrList<Wire> incoming;
    PtrList<Wire> outgoingAudio;
    PtrList<Wire> outgoingControl;

    PatchObject* object() const { return instance.get(); }
};

static_assert(sizeof(ConnectionBlock) == 64);
