// Reads audio back from a table (control 0), typically one that sblock records
// circularly: audio 0 gives the position in its first sample, audio 1 a delay
// in samples per sample (negative: none).
#pragma once

#include "objects/core/patch_object.h"
#include "objects/core/table_input.h"

namespace rate {

class SBlockOut : public PatchObject {
public:
    SBlockOut();
    bool kin(float value, int index) override;
    void process(float** ins, float** outs) override;
    void setinterqual(int quality) override { quality_ = quality; }

private:
    TableInput table_;
    int quality_ = 0;
};

}  // namespace rate
