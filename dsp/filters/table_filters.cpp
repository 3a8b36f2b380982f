/*
 * Filters the input with coefficients read straight from a connected table. Table and order
 * changes arrive in kin, which grows the history if needed; process then installs a finished
 * history, locks the table and hands the usable number of taps to the derived class's filterBlock.
 * The base class tracks the length and the pending request, while Firt and Iirt own the actual
 * storage. A history is swapped in before length_ is updated to match it.
 */
#include "dsp/filters/table_filters.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>

#include "dsp/filters/state_flush.h"
#include "objects/core/buffer_limits.h"
#include "objects/core/disk_thread.h"
#include "objects/core/qel_error.h"
#include "objects/core/refusal.h"
#include "objects/core/table_record.h"
#include "platform/thread.h"

namespace filters {

namespace {
// `iirt` speaks with `firt`'s texts.
const char* const kNotATable = "firt:: 1st input: this signal is not a table. Please remove this input-wire.";
const char* const kTwoTables =
    "firt:: 1st input: WARNING: you have connected 2 or more tables to here. The last table is used; after a "
    "disconnect, none is used.";
const char* const kBadOrder = "firt:: 2nd input: the order can't be zero or negative.";
}  // namespace

namespace {
struct FirtHistory final : TableFilter::History {
    FirHistory history;
};
struct IirtRing final : TableFilter::History {
    std::vector<double> ring;
};
}  // namespace

TableFilter::TableFilter(HistoryMaker make) : make_(make), histories_(make) {
    ains = 1;
    aouts = 1;
    kins = 2;
}

void TableFilter::prepareHistory() {
    int needed = std::min(order_, kPreparedTaps);
    if (TableRecord* record = table_.record()) {
        std::lock_guard<std::recursive_mutex> guard(record->lock);
        needed = std::max(needed, record->size());
    }
    // The history never shrinks here, and a request already under way for enough taps is not
    // repeated. Order 100000 with a table of 1000 needs 65536.
    if (needed <= std::max(length_, pendingLength_)) return;
    if (platform::onAudioThread()) {
        pendingLength_ = needed;
        histories_.ask(historyKey(needed, buffersize));
        takeMadeHistory();
        return;
    }
    histories_.drop();
    pendingLength_ = 0;
    try {
        makeHistory(needed);
    } catch (const std::bad_alloc&) {
        // Keep the history there is; the filter then uses as many taps as fit.
    }
}

void TableFilter::makeHistory(int length) {
    // The new history is made before the old one is touched, so an exception leaves the filter as
    // it was. After the swap the old one is freed with `fresh`.
    std::unique_ptr<History> fresh = make_(historyKey(length, buffersize));
    installHistory(*fresh);
    length_ = length;
}

// Offline renders wait for the history asked for; paced ones take it once there.
void TableFilter::takeMadeHistory() {
    auto* made = histories_.collect(disk::unpaced());
    if (!made) return;
    if (made->state) {
        installHistory(*made->state);
        length_ = lengthOf(made->size);
    }
    // Cleared even when no state was made, so that a later table or order can ask again.
    pendingLength_ = 0;
    histories_.retire(made);
}

bool TableFilter::kin(float value, int index) {
    if (index == 0) {
        bool accepted;
        try {
            accepted = table_.accept(value, kNotATable, kTwoTables);
        } catch (...) {
            prepareHistory();  // the warning leaves the new table in force
            throw;
        }
        prepareHistory();
        if (!accepted) return false;
    } else if (index == 1) {
        // Rounds to the nearest whole number: 0.4 becomes 0 and is refused, 0.5 becomes 1. The
        // negated comparison also refuses NaN, and the upper limit avoids an int conversion out of
        // range.
        const double rounded = std::floor(double(value) + 0.5);
        if (!(rounded > 0.0)) return refusal::refuse(kBadOrder);
        order_ = rounded < 2147483647.0 ? int(rounded) : 2147483647;
        prepareHistory();
    }
    return false;
}

void TableFilter::settlePendingHistory() {
    // From here length_ may exceed the installed history, so the caller must make one of that
    // length at once or set length_ to 0, as Firt::setbuffersize does.
    length_ = std::max(length_, pendingLength_);
    pendingLength_ = 0;
    histories_.drop();
}

void TableFilter::process(float** ins, float** outs) {
    float* out = outs[0];
    takeMadeHistory();
    TableRecord* record = order_ > 0 && length_ > 0 ? table_.record() : nullptr;
    if (record) {
        // The lock is held for the whole block because the taps are read from the table itself.
        // With 1000 values, order 200 and a history of 512, 200 taps are used.
        std::lock_guard<std::recursive_mutex> guard(record->lock);
        const int taps = std::min({record->size(), order_, length_});
        if (taps > 0) {
            filterBlock(record->data.data(), taps, ins[0], out);
            return;
        }
    }
    std::fill(out, out + buffersize, 0.0f);
}

std::unique_ptr<TableFilter::History> Firt::makeFirHistory(int64_t key) {
    auto made = std::make_unique<FirtHistory>();
    made->history.prepare(lengthOf(key), blockOf(key));
    return made;
}

void Firt::installHistory(History& fresh) { std::swap(history_, static_cast<FirtHistory&>(fresh).history); }

void Firt::setbuffersize(int samples) {
    buffersize = samples;
    settlePendingHistory();
    if (length_ == 0) return;
    try {
        makeHistory(length_);
    } catch (const std::bad_alloc&) {
        length_ = 0;
        history_ = FirHistory();
    }
}

void Firt::filterBlock(const float* table, int taps, const float* in, float* out) {
    if (!history_.ready(buffersize)) {
        std::fill(out, out + buffersize, 0.0f);
        return;
    }
    // The whole block is written before the first output is computed, and endBlock follows the
    // last read.
    history_.write(in, buffersize);
    for (int i = 0; i < buffersize; ++i) out[i] = float(firDot(table, history_.newest(i), taps));
    history_.endBlock(buffersize);
}

std::unique_ptr<TableFilter::History> Iirt::makeRing(int64_t key) {
    const int length = lengthOf(key);
    // Computed in 64 bits because doubling a large length would overflow an int. Callers treat the
    // refusal like a failed allocation.
    if (2 * int64_t(length) > kLargestBufferElements) throw std::bad_alloc();
    auto made = std::make_unique<IirtRing>();
    made->ring.assign(2 * size_t(length), 0.0);
    return made;
}

void Iirt::installHistory(History& fresh) {
    ring_.swap(static_cast<IirtRing&>(fresh).ring);
    pos_ = 0;
}

void Iirt::filterBlock(const float* table, int taps, const float* in, float* out) {
    const int count = buffersize;
    double* ring = ring_.data();
    const int length = length_;
    // After b0 the coefficients come in pairs, so an unpaired last one is ignored: 5 or 6 taps
    // give 2 pairs, and 1 or 2 taps give a plain gain.
    const int pairs = (taps - 1) / 2;
    const double b0 = table[0];
    int pos = pos_;
    for (int i = 0; i < count; ++i) {
        const double* history = ring + pos;  // history[j] is j samples back
        double v = in[i];
        double y = 0.0;
        for (int p = 2; p <= pairs; ++p) {
            v -= table[2 * p - 1] * history[p];
            y += table[2 * p] * history[p];
        }
        if (pairs >= 1) {
            // The one-sample-back term last: it is the recursion's only wait.
            v -= table[1] * history[1];
            y += table[2] * history[1];
        }
        y += b0 * v;
        ring[pos] = v;
        // The second copy lets history[p] be read without wrapping. With length 4, a value stored
        // at 0 and 4 is followed by pos = 3, where history[1] is ring[4].
        ring[pos + length] = v;
        out[i] = flushedOutput(y);
        pos = pos == 0 ? length - 1 : pos - 1;
    }
    pos_ = pos;
    // Only the next `pairs` values are ever read again.
    bool silent = true;
    // The values are zeroed only when all of them are negligible, so a tiny value among larger
    // ones stays exact.
    for (int p = 1; p <= pairs && silent; ++p) silent = negligible(ring[pos + p]);
    if (silent && pairs > 0) {
        for (int p = 1; p <= pairs; ++p) {
            const int at = pos + p;
            ring[at] = 0.0;
            // Both copies must be cleared, or a later position would read the old value from the
            // other half.
            ring[at >= length ? at - length : at + length] = 0.0;
        }
    }
}

}  // namespace filters
