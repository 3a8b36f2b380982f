// The common base of the element-wise table readers and writers: control
// input 0 is the table input (it never fires); a value at any other control
// input goes to `valueArrived`, whose answer is the answer of `kin`.
#pragma once

#include "objects/core/patch_object.h"
#include "objects/core/table_input.h"

namespace tableio {

class TableAccessObject : public PatchObject {
public:
    bool kin(float value, int index) final;

    // Added after the fourteen operations of PatchObject: a value at control
    // input `index` (1 or above); true fires the object.
    virtual bool valueArrived(float value, int index) = 0;

protected:
    TableInput table_;
};

}  // namespace tableio
