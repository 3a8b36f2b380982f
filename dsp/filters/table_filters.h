// `firt` and `iirt`: filters that read their coefficients from a table.
//
// Their history is sized outside the audio thread: when the table arrives
// and when the order changes it grows to the table's size (and to the order,
// up to kPreparedTaps, so a table regenerated larger later still has room).
// A table that has grown past the history while connected is used up to the
// history's length until the table or an order is sent again.
//
// A history that must grow while the object runs on the audio thread is made
// on the disk thread, which frees the old one too. An offline (unpaced)
// render waits for it; a paced cycle goes on with the history there is (as
// many taps as fit) and takes the new one, cleared, at a block start.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dsp/filters/fir_history.h"
#include "objects/core/patch_object.h"
#include "objects/core/prepared_state.h"
#include "objects/core/table_input.h"

namespace filters {

class TableFilter : public PatchObject {
public:
    static constexpr int kPreparedTaps = 65536;

    bool kin(float value, int index) override;
    void process(float** ins, float** outs) override;

    int order() const { return order_; }
    int historyLength() const { return length_; }
    // Whether a longer history is being made.
    bool awaitingHistory() const { return histories_.asked(); }

    struct History {
        virtual ~History() = default;
    };
    // What a history is made for: its length and the block size.
    static int64_t historyKey(int length, int block) { return int64_t(length) << 32 | uint32_t(block); }
    static int lengthOf(int64_t key) { return int(key >> 32); }
    static int blockOf(int64_t key) { return int(uint32_t(key)); }
    // Room for lengthOf(key) taps, cleared; throws std::bad_alloc. Also runs on the disk thread.
    using HistoryMaker = std::unique_ptr<History> (*)(int64_t key);

protected:
    explicit TableFilter(HistoryMaker make);
    // Swaps a made history with the one in use.
    virtual void installHistory(History& fresh) = 0;
    // One block with `taps` = min(table size, order, history) > 0, table locked.
    virtual void filterBlock(const float* table, int taps, const float* in, float* out) = 0;
    void prepareHistory();
    // Makes and installs the history here; throws std::bad_alloc and keeps the old.
    void makeHistory(int length);
    void takeMadeHistory();
    // A history still being made is made here instead (at a new block size).
    void settlePendingHistory();

    TableInput table_;
    int order_ = 0;
    int length_ = 0;  // L
    int pendingLength_ = 0;  // being made on the disk thread

private:
    HistoryMaker make_;
    PreparedState<History> histories_;
};

class Firt : public TableFilter {
public:
    Firt() : TableFilter(makeFirHistory) {}
    void setbuffersize(int samples) override;
    void reset() override { history_.clear(); }

protected:
    static std::unique_ptr<History> makeFirHistory(int64_t key);
    void installHistory(History& fresh) override;
    void filterBlock(const float* table, int taps, const float* in, float* out) override;

private:
    FirHistory history_;
};

// T[0] = b0, T[1] = a1, T[2] = b1, T[3] = a2, T[4] = b2, ...: a direct form II
// section whose ring holds the recursion's intermediate values.
class Iirt : public TableFilter {
public:
    Iirt() : TableFilter(makeRing) {}
    void reset() override { std::fill(ring_.begin(), ring_.end(), 0.0); }
    const std::vector<double>& ring() const { return ring_; }

protected:
    static std::unique_ptr<History> makeRing(int64_t key);
    void installHistory(History& fresh) override;
    void filterBlock(const float* table, int taps, const float* in, float* out) override;

private:
    std::vector<double> ring_;  // 2L, newest value first: ring[pos + k] is k back
    int pos_ = 0;
};

}  // namespace filters
