// The common base of the element-wise table readers and writers: control
// input 0 is the table input (it never fires); a value at any other control
// input goes to `valueArrived`, whose answer is the answer of `kin`.
#pragma once

#include "objects/core/patch_object.h"
#include "objects/core/table_input.h"

class TableRecord;

namespace tableio {

class TableAccessObject : public PatchObject {
public:
    bool kin(float value, int index) final;

    // Added after the fourteen operations of PatchObject: a value at control
    // input `index` (1 or above); true fires the object.
    virtual bool valueArrived(float value, int index) = 0;

protected:
    // "_DWN" adds a group of control ports (up to `most`), "_UP" removes one
    // (down to 0, the audio form); any other text keeps `groups`.
    static int stepGroups(const char* text, int groups, int most);

    // The table in force; without one, `out` is silenced for the block and
    // the answer is null.
    TableRecord* tableOrSilence(float* out);

    TableInput table_;
};

// Control output values that each leave once, for the first `active` outputs.
template <int N>
class OnceOutputs {
public:
    void set(int index, float value) {
        values_[index] = value;
        ready_[index] = true;
    }
    bool take(int index, int active, float* value) {
        if (index < 0 || index >= active || !ready_[index]) return false;
        ready_[index] = false;
        *value = values_[index];
        return true;
    }
    // Outputs that went away forget their value.
    void forgetFrom(int active) {
        for (int j = active; j < N; ++j) ready_[j] = false;
    }

private:
    float values_[N] = {};
    bool ready_[N] = {};
};

}  // namespace tableio
