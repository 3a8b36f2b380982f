// `tabledit`: changes single arguments of the definition that made a table and
// makes the table again from them. Pairs of inputs name an argument and give
// its new value; in the automatic form each new value remakes the table, in
// the manual form the last input does.
#pragma once

#include "objects/core/patch_object.h"
#include "objects/core/table_input.h"

class TableRecord;

namespace tableprops {

class TableEdit : public PatchObject {
public:
    TableEdit() { kins = 3; }

    bool kin(float value, int index) override;
    bool conversate(char* text) override;

private:
    static constexpr int kPairs = 4;
    bool setArgument(TableRecord& record, int input, float value);  // false when refused
    void remake(TableRecord& record);

    TableInput table_;
    int argument_[kPairs] = {0, 1, 2, 3};  // the argument each pair edits
    bool automatic_ = true;
};

}  // namespace tableprops
