// Misbehaving VST 2 effects for the wrapper's tests, one per FAKE_EFFECT_KIND:
//   1 no process function, 2 twelve inputs and outputs with long unterminated
//   vendor and product texts, 3 a wrong identify answer, 4 a wrong magic,
//   5 accumulating process only (adds 0.5 to input 0).
#include <cstdint>
#include <cstring>

#include "engine/plugins/vst2_interface.h"

namespace {

vst2::Effect effect;
float parameter = 0.0f;

intptr_t dispatcher(vst2::Effect*, int32_t opcode, int32_t, intptr_t, void* ptr, float) {
    switch (opcode) {
    case vst2::effIdentify: return FAKE_EFFECT_KIND == 3 ? 0x12345678 : 0;
    case vst2::effGetVendorString:
    case vst2::effGetProductString:
        if (FAKE_EFFECT_KIND == 2) std::memset(ptr, 'v', 256);  // all the room the host gave, unterminated
        else std::strcpy(static_cast<char*>(ptr), opcode == vst2::effGetVendorString ? "Fake" : "Effect");
        return 1;
    default: return 0;
    }
}

void accumulate(vst2::Effect*, float** inputs, float** outputs, int32_t frames) {
    for (int i = 0; i < frames; ++i) outputs[0][i] += inputs[0][i] + 0.5f;
}

void replace(vst2::Effect* self, float** inputs, float** outputs, int32_t frames) {
    for (int channel = 0; channel < self->numOutputs; ++channel)
        for (int i = 0; i < frames; ++i) outputs[channel][i] = channel < self->numInputs ? inputs[channel][i] : 0.0f;
}

void setParameter(vst2::Effect*, int32_t, float value) { parameter = value; }
float getParameter(vst2::Effect*, int32_t) { return parameter; }

}  // namespace

extern "C" __attribute__((visibility("default"))) vst2::Effect* VSTPluginMain(vst2::HostCallback) {
    std::memset(&effect, 0, sizeof effect);
    effect.magic = FAKE_EFFECT_KIND == 4 ? 0x01020304 : vst2::kMagic;
    effect.dispatcher = dispatcher;
    effect.setParameter = setParameter;
    effect.getParameter = getParameter;
    effect.numParams = 1;
    effect.numInputs = FAKE_EFFECT_KIND == 2 ? 12 : 1;
    effect.numOutputs = FAKE_EFFECT_KIND == 2 ? 12 : 1;
    if (FAKE_EFFECT_KIND == 5) {
        effect.process = accumulate;
    } else {
        effect.flags = vst2::kFlagCanReplacing;
        effect.processReplacing = FAKE_EFFECT_KIND == 1 ? nullptr : replace;
    }
    return &effect;
}
