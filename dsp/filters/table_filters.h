// `firt` and `iirt`: filters that read their coefficients from a table.
//
// Their history ring is sized outside the audio thread: when the table
// arrives and when the order changes it grows to the table's size (and to the
// order, up to kPreparedTaps, so a table regenerated larger later still has
// room). A table that has grown past the ring while connected is used up to
// the ring's length until the table or an order is sent again.
#pragma once

#include <vector>

#include "objects/core/patch_object.h"
#include "objects/core/table_input.h"

namespace filters {

class TableFilter : public PatchObject {
public:
    static constexpr int kPreparedTaps = 65536;

    bool kin(float value, int index) override;
    void process(float** ins, float** outs) override;
    void reset() override;

    int order() const { return order_; }
    int ringLength() const { return length_; }
    const std::vector<double>& ring() const { return ring_; }

protected:
    TableFilter();
    // One block with `taps` = min(table size, order, ring) > 0, table locked.
    virtual void filterBlock(const float* table, int taps, const float* in, float* out, int count) = 0;
    void prepareRing();

    TableInput table_;
    int order_ = 0;
    int length_ = 0;          // L
    std::vector<double> ring_;  // 2L, newest value first: ring[pos + k] is k back
    int pos_ = 0;
};

class Firt : public TableFilter {
protected:
    void filterBlock(const float* table, int taps, const float* in, float* out, int count) override;
};

// T[0] = b0, T[1] = a1, T[2] = b1, T[3] = a2, T[4] = b2, ...: a direct form II
// section whose ring holds the recursion's intermediate values.
class Iirt : public TableFilter {
protected:
    void filterBlock(const float* table, int taps, const float* in, float* out, int count) override;
};

}  // namespace filters
