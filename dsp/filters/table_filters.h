// `firt` and `iirt`: filters that read their coefficients from a table.
//
// Their history is sized outside the audio thread: when the table arrives
// and when the order changes it grows to the table's size (and to the order,
// up to kPreparedTaps, so a table regenerated larger later still has room).
// A table that has grown past the history while connected is used up to the
// history's length until the table or an order is sent again.
#pragma once

#include <vector>

#include "dsp/filters/fir_history.h"
#include "objects/core/patch_object.h"
#include "objects/core/table_input.h"

namespace filters {

class TableFilter : public PatchObject {
public:
    static constexpr int kPreparedTaps = 65536;

    bool kin(float value, int index) override;
    void process(float** ins, float** outs) override;

    int order() const { return order_; }
    int historyLength() const { return length_; }

protected:
    TableFilter();
    // Room for `length` taps, cleared; throws std::bad_alloc and keeps the old.
    virtual void makeHistory(int length) = 0;
    // One block with `taps` = min(table size, order, history) > 0, table locked.
    virtual void filterBlock(const float* table, int taps, const float* in, float* out) = 0;
    void prepareHistory();

    TableInput table_;
    int order_ = 0;
    int length_ = 0;  // L
};

class Firt : public TableFilter {
public:
    void setbuffersize(int samples) override;
    void reset() override { history_.clear(); }

protected:
    void makeHistory(int length) override;
    void filterBlock(const float* table, int taps, const float* in, float* out) override;

private:
    FirHistory history_;
};

// T[0] = b0, T[1] = a1, T[2] = b1, T[3] = a2, T[4] = b2, ...: a direct form II
// section whose ring holds the recursion's intermediate values.
class Iirt : public TableFilter {
public:
    void reset() override { std::fill(ring_.begin(), ring_.end(), 0.0); }
    const std::vector<double>& ring() const { return ring_; }

protected:
    void makeHistory(int length) override;
    void filterBlock(const float* table, int taps, const float* in, float* out) override;

private:
    std::vector<double> ring_;  // 2L, newest value first: ring[pos + k] is k back
    int pos_ = 0;
};

}  // namespace filters
