/*
 * Reads a table at fractional positions, either one control value at a time or a block of samples.
 * positions_ selects the mode and, through setPositions, the port layout. A control read is stored
 * by valueArrived until kout takes it, whereas process writes straight to its output.
 */
#include "dsp/tableio/tableread.h"

#include <mutex>

#include "dsp/common/interpolation.h"
#include "objects/core/qel_error.h"
#include "objects/core/table_record.h"

namespace tableio {

TableRead::TableRead() { setPositions(1); }

void TableRead::setPositions(int count) {
    positions_ = count;
    results_.forgetFrom(count);
    if (count == 0) {
        ains = aouts = 1;
        kins = 1;
        kouts = 0;
    } else {
        ains = aouts = 0;
        kins = 1 + count;
        kouts = count;
    }
}

bool TableRead::valueArrived(float position, int index) {
    if (index > positions_) return false;
    TableRecord* table = table_.record();
    if (!table) return false;
    std::lock_guard<std::recursive_mutex> guard(table->lock);
    // Size is read under the lock, together with the data, so the range check holds for the read
    // that follows.
    const int size = table->size();
    if (position < 0.0f)
        throw QelError::format("tableread:: 2nd input: the index can't be negative (given: %.6g).", position);
    if (!(double(position) < double(size)))  // NaN as well
        throw QelError::format("tableread:: 2nd input: the index can't be bigger than size-1 (size=%i, given=%.6g).",
                               size, position);
    // Input 0 takes the table, so position input 1 belongs to result 0.
    results_.set(index - 1, dsp::interpolatedRead(table->data.data(), size, position, quality_));
    return true;
}

bool TableRead::kout(float* value, int index) { return results_.take(index, positions_, value); }

void TableRead::process(float** ins, float** outs) {
    const float* position = ins[0];
    float* out = outs[0];
    TableRecord* table = tableOrSilence(out);
    if (!table) return;
    std::lock_guard<std::recursive_mutex> guard(table->lock);
    const float* data = table->data.data();
    const int size = table->size();
    for (int i = 0; i < buffersize; ++i) {
        // Copied before out[i] is written, because both may be the same buffer.
        const float x = position[i];
        out[i] = (x >= 0.0f && double(x) < double(size)) ? dsp::interpolatedRead(data, size, x, quality_) : 0.0f;
    }
}

bool TableRead::conversate(char* text) {
    const int positions = stepGroups(text, positions_, kMaxPositions);
    // An unchanged count skips the layout step, so unrelated texts leave unsent results alone.
    if (positions != positions_) setPositions(positions);
    return false;
}

}  // namespace tableio
