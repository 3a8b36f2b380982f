// qelGain: an example plug-in library. One audio input, one audio output and
// one control input, the gain (1.0 at first); "gain" answers the gain.
// It compiles against the plug-in contract alone (objects/core/plugin_api.h
// with patch_object.h and qel_error.h) and loads as the type "qelGain" from
// a "plugins/" folder.
#include <cstdio>
#include <cstring>

#include "objects/core/plugin_api.h"

namespace {

class Gain final : public PatchObject {
public:
    Gain() {
        ains = 1;
        aouts = 1;
        kins = 1;
        kouts = 0;
    }

    bool kin(float value, int index) override {
        if (index != 0) return false;
        if (!(value >= 0.0f && value <= 100.0f)) throw QelError("qelGain:: 1st controlinput: the gain lies in 0...100.");
        gain_ = value;
        return false;
    }

    void process(float** ins, float** outs) override {
        for (int i = 0; i < buffersize; ++i) outs[0][i] = ins[0][i] * gain_;
    }

    bool conversate(char* text) override {
        if (std::strcmp(text, "gain") != 0) return false;
        std::snprintf(text, 2048, "%g", double(gain_));
        return true;
    }

    void help(char* text) override { std::snprintf(text, 2048, "qelGain\nmultiplies its input by a gain"); }

    void inf(char* text, int kind, int index) override {
        if (kind == 0 && index == 0) std::snprintf(text, 2048, "signal in");
        if (kind == 1 && index == 0) std::snprintf(text, 2048, "signal times gain");
        if (kind == 2 && index == 0) std::snprintf(text, 2048, "gain");
    }

private:
    float gain_ = 1.0f;
};

}  // namespace

QEL_PLUGIN_EXPORT PatchObject* getPlug(QelCreateService, QelDestroyService) { return new Gain(); }

QEL_PLUGIN_EXPORT void delPlug(PatchObject* object) { delete object; }
