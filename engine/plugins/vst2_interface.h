// The VST 2 plug-in interface as far as this host uses it, declared from the
// published description of its binary layout (LP64: pointers and intptr_t
// are 8 bytes, int32_t 4, and the records have their natural alignment).
#pragma once

#include <cstdint>

namespace vst2 {

struct Effect;

using HostCallback = intptr_t (*)(Effect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                  float opt);
using Dispatcher = intptr_t (*)(Effect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);
using ProcessFunction = void (*)(Effect* effect, float** inputs, float** outputs, int32_t frames);
using SetParameterFunction = void (*)(Effect* effect, int32_t index, float value);
using GetParameterFunction = float (*)(Effect* effect, int32_t index);
using EntryFunction = Effect* (*)(HostCallback host);

// The effect record a module's entry returns.
struct Effect {
    int32_t magic;  // kMagic
    Dispatcher dispatcher;
    ProcessFunction process;  // accumulating: adds to the outputs
    SetParameterFunction setParameter;
    GetParameterFunction getParameter;
    int32_t numPrograms;
    int32_t numParams;
    int32_t numInputs;
    int32_t numOutputs;
    int32_t flags;
    intptr_t hostReserved1;  // free for the host
    intptr_t hostReserved2;
    int32_t initialDelay;
    int32_t realQualities;
    int32_t offQualities;
    float ioRatio;
    void* object;
    void* user;
    int32_t uniqueID;
    int32_t version;
    ProcessFunction processReplacing;  // overwrites the outputs
    void* processDoubleReplacing;
    char future[56];
};

constexpr int32_t fourChars(char a, char b, char c, char d) {
    return int32_t((uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) |
                   uint32_t(uint8_t(d)));
}
constexpr int32_t kMagic = fourChars('V', 's', 't', 'P');          // 0x56737450
constexpr int32_t kIdentifyAnswer = fourChars('N', 'v', 'E', 'f');  // 0x4E764566

// Effect flags.
constexpr int32_t kFlagHasEditor = 1 << 0;
constexpr int32_t kFlagCanReplacing = 1 << 4;
constexpr int32_t kFlagIsSynth = 1 << 8;

// Dispatcher opcodes (host to effect).
enum Opcode : int32_t {
    effOpen = 0,
    effClose = 1,
    effSetProgram = 2,
    effSetSampleRate = 10,
    effSetBlockSize = 11,
    effMainsChanged = 12,
    effEditGetRect = 13,
    effEditOpen = 14,
    effEditClose = 15,
    effEditIdle = 19,
    effIdentify = 22,
    effProcessEvents = 25,
    effGetVendorString = 47,
    effGetProductString = 48,
    effIdle = 53,
};

// Host callback opcodes (effect to host).
enum HostOpcode : int32_t {
    audioMasterVersion = 1,
    audioMasterIdle = 3,
    audioMasterGetSampleRate = 16,
    audioMasterGetBlockSize = 17,
};

// The editor rectangle effEditGetRect hands out.
struct Rect {
    int16_t top, left, bottom, right;
};

// A MIDI event and an event list holding one event.
struct MidiEvent {
    int32_t type;  // 1: MIDI
    int32_t byteSize;
    int32_t deltaFrames;
    int32_t flags;
    int32_t noteLength;
    int32_t noteOffset;
    char midiData[4];
    char detune;
    char noteOffVelocity;
    char reserved1;
    char reserved2;
};

struct Events {
    int32_t numEvents;
    intptr_t reserved;
    MidiEvent* events[2];  // the published record declares two pointers
};

// Texts the string opcodes write: the published limits, with room to spare.
constexpr int kVendorStringLength = 64;
constexpr int kProductStringLength = 64;

static_assert(sizeof(MidiEvent) == 32);
static_assert(sizeof(void*) == 8, "the layout above is the 64-bit one");

}  // namespace vst2
