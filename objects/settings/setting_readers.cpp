// Objects that report one engine setting each: any value at their input fires,
// and the engine passes a changed setting on by queueing them.
#include "objects/core/object_registry.h"

namespace {

// Shared ports and behaviour of the readers. The incoming value is ignored; returning true fires
// the output, and kout asks current() at that moment, so a setting changed since the last firing
// is picked up.
class SettingReader : public PatchObject {
public:
    SettingReader() {
        kins = 1;
        kouts = 1;
    }
    bool kin(float, int) override { return true; }
    bool kout(float* value, int index) override {
        if (index != 0) return false;
        *value = current();
        return true;
    }

protected:
    virtual float current() const = 0;
};

// Reports 0 until the engine has passed on a quality.
class InterQualReader final : public SettingReader {
    int quality_ = 0;
    void setinterqual(int quality) override { quality_ = quality; }
    float current() const override { return float(quality_); }
};

// Needs no setter of its own, as buffersize is kept by the base class.
class BufferSizeReader final : public SettingReader {
    float current() const override { return float(buffersize); }
};

class SampleRateReader final : public SettingReader {
    int rate_ = 44100;
    void setsamplerate(int rate) override { rate_ = rate; }
    float current() const override { return float(rate_); }
};

// Control periods per second, divided in float to keep the fraction: 44100 / 64 gives 689.0625.
// buffersize must not be 0.
class ControlRateReader final : public SettingReader {
    int rate_ = 44100;
    void setsamplerate(int rate) override { rate_ = rate; }
    float current() const override { return float(rate_) / float(buffersize); }
};

const ObjectType kTypes[] = {
    {"getinterqual", makeObject<InterQualReader>},
    {"getbuffersize", makeObject<BufferSizeReader>},
    {"s_rate", makeObject<SampleRateReader>},
    {"k_rate", makeObject<ControlRateReader>},
};

}  // namespace

QEL_REGISTER_FAMILY(settings) { ObjectRegistry::add(kTypes); }
