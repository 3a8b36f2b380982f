// Reads a table at given positions with the shared interpolating read.
// Control mode (initial): control 1 .. k are positions (each fires), control
// output j - 1 sends the value read for input j once. Audio mode: audio 0 is
// the position per sample, audio output 0 the values. "_DWN" adds a position
// (up to 8) or leaves audio mode; "_UP" removes one or enters audio mode.
#pragma once

#include "dsp/tableio/table_access.h"

namespace tableio {

class TableRead : public TableAccessObject {
public:
    static constexpr int kMaxPositions = 8;

    TableRead();
    bool valueArrived(float value, int index) override;
    bool kout(float* value, int index) override;
    void process(float** ins, float** outs) override;
    void setinterqual(int quality) override { quality_ = quality; }
    bool conversate(char* text) override;

private:
    void setPositions(int count);  // 0 = audio mode

    int quality_ = 0;
    int positions_ = 1;
    OnceOutputs<kMaxPositions> results_;
};

}  // namespace tableio
