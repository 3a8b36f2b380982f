/*
 * Writes values into a table at rounded positions, from control pairs or from two audio signals.
 * pairs_ selects the mode and the port layout. In control mode a position waits in positions_
 * until its pair's value arrives, which does the write and leaves the value for kout. Both modes
 * share elementAt for rounding and range checks.
 */
#include "dsp/tableio/tablewrite.h"

#include <cmath>
#include <mutex>

#include "objects/core/qel_error.h"
#include "objects/core/refusal.h"
#include "objects/core/table_record.h"
#include "platform/clock.h"

namespace tableio {
namespace {

// The element nearest to `position` (halves up), or -1 when it lies outside
// 0 .. size - 1. Rounding downwards keeps -0.6 .. -1.4 from landing on element 0.
int64_t elementAt(float position, int size) {
    // With size 4, 3.4 gives element 3 and 3.5 gives 4, hence -1. The range is tested as a double,
    // so NaN and huge values never reach the integer conversion.
    const double element = std::floor(double(position) + 0.5);
    return (element >= 0.0 && element < double(size)) ? int64_t(element) : -1;
}

}  // namespace

TableWrite::TableWrite() { setPairs(1); }

void TableWrite::setPairs(int count) {
    pairs_ = count;
    written_.forgetFrom(count);
    if (count == 0) {
        ains = 2;
        aouts = 1;
        kins = 1;
        kouts = 0;
    } else {
        ains = aouts = 0;
        kins = 1 + 2 * count;
        kouts = count;
    }
}

bool TableWrite::valueArrived(float value, int index) {
    // Inputs 1 and 2 give pair 0, inputs 3 and 4 pair 1; the odd one is the position.
    const int pair = (index - 1) / 2;
    if (pair >= pairs_) return false;
    if (index % 2 == 1) {
        // Stored unchecked, since the table may change before the value arrives; it also stays in
        // force for later values.
        positions_[pair] = value;
        return false;
    }
    TableRecord* table = table_.record();
    if (!table) return false;
    std::lock_guard<std::recursive_mutex> guard(table->lock);
    const int64_t element = elementAt(positions_[pair], table->size());
    if (element < 0)
        return refusal::refuse(
            "tablewrite:: 2nd input: the index (1st input) is negative or greater than the size of the table.");
    table->data[element] = value;
    table->markChanged();
    written_.set(pair, value);
    return true;
}

bool TableWrite::kout(float* value, int index) { return written_.take(index, pairs_, value); }

void TableWrite::process(float** ins, float** outs) {
    const float* position = ins[0];
    const float* value = ins[1];
    float* out = outs[0];
    TableRecord* table = tableOrSilence(out);
    if (!table) return;
    std::lock_guard<std::recursive_mutex> guard(table->lock);
    float* data = table->data.data();
    const int size = table->size();
    bool changed = false;
    for (int i = 0; i < buffersize; ++i) {
        // Both inputs are read before out[i] is written, as the output may share a buffer with the
        // positions.
        const float v = value[i];
        const int64_t element = elementAt(position[i], size);
        if (element >= 0) {
            data[element] = v;
            changed = true;
        }
        out[i] = element >= 0 ? v : 0.0f;  // nothing written: silence
    }
    // Marked once per block, and not at all when no sample hit an element.
    if (changed) table->markChanged();
}

bool TableWrite::conversate(char* text) {
    const int pairs = stepGroups(text, pairs_, kMaxPairs);
    if (pairs != pairs_) setPairs(pairs);
    return false;
}

}  // namespace tableio
