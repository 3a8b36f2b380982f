// Writes values into a table at given positions (rounded to the nearest
// element). Control mode (initial): for pair j = 1 .. k, control 2j - 1 is a
// position and control 2j a value (fires); control output j - 1 sends the
// value pair j wrote, once. Audio mode: audio 0 position, audio 1 value, audio
// output 0 the values written. "_DWN" adds a pair (up to 4) or leaves audio
// mode; "_UP" removes one or enters audio mode.
#pragma once

#include "dsp/tableio/table_access.h"

namespace tableio {

class TableWrite : public TableAccessObject {
public:
    static constexpr int kMaxPairs = 4;

    TableWrite();
    bool valueArrived(float value, int index) override;
    bool kout(float* value, int index) override;
    void process(float** ins, float** outs) override;
    bool conversate(char* text) override;

private:
    void setPairs(int count);  // 0 = audio mode

    int pairs_ = 1;
    float positions_[kMaxPairs] = {};
    OnceOutputs<kMaxPairs> written_;
};

}  // namespace tableio
