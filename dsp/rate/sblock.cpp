/*
 * Writes incoming audio blocks into a table and sends one value per block. The control inputs only
 * change the settings and the write position; process has record place the block, then writes the
 * audio output and sends. An end of -1 selects the plain copy to the table start, a start of -1
 * the circular recording.
 */
#include "dsp/rate/sblock.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "objects/core/table_record.h"

namespace rate {

SBlock::SBlock(EngineServices* engine, int id) : engine_(engine), id_(id) {
    ains = 1;
    kins = 1;
    kouts = 1;
}

bool SBlock::positionFrom(float value, int64_t& position) {
    const double whole = std::trunc(double(value));
    // The fraction is cut first, so -0.5 becomes zero and -1.7 becomes -1, while -2 is ignored.
    if (!(whole >= 0.0 || whole == -1.0)) return false;  // NaN too
    // Limited before the conversion, since infinity or a huge float does not fit the integer.
    position = int64_t(std::min(whole, double(INT32_MAX)));
    return true;
}

bool SBlock::kin(float value, int index) {
    int64_t position;
    switch (index) {
    case 0:
        if (!table_.accept(value, "sblock:: 1st input: this signal is not a table. Please remove this input-wire.",
                           "sblock:: 1st input: WARNING: you have connected 2 or more tables to here. "
                           "The last table is used; after a disconnect, none is used."))
            return false;
        break;
    case 1:
        recording_ = value != 0.0f;
        // Each nonzero value restarts the recording, also when it is already on. A start of -1
        // begins at 0.
        if (recording_) write_ = std::max<int64_t>(start_, 0);
        break;
    case 2:
        if (positionFrom(value, position)) {
            start_ = position;
            write_ = std::max<int64_t>(start_, 0);
        }
        break;
    case 3:
        if (positionFrom(value, position)) end_ = position;
        break;
    default:
        break;
    }
    return false;
}

int64_t SBlock::record(const float* block, float& sent) {
    sent = 0.0f;
    TableRecord* table = table_.record();
    if (!table || !recording_) return -1;
    std::lock_guard<std::recursive_mutex> guard(table->lock);
    float* data = table->data.data();
    const int64_t size = table->size();
    const int64_t n = buffersize;
    if (end_ == -1) {
        // The table is left alone when it is shorter than a block.
        if (size >= n) std::memcpy(data, block, sizeof(float) * n);
        return -1;
    }
    int64_t at = -1;
    if (start_ == -1) {
        if (size > 0) {
            // Wrapped here and not when stored, so a smaller table connected later still gets a
            // valid index.
            at = write_ % size;
            for (int64_t done = 0; done < n;) {  // wraps at the end, as often as the block needs
                const int64_t from = (at + done) % size;
                // For example, size 10, at 8 and a block of 4: two samples go to 8 and 9, then two
                // to 0 and 1.
                const int64_t chunk = std::min(n - done, size - from);
                std::memcpy(data + from, block + done, sizeof(float) * chunk);
                done += chunk;
            }
            write_ = at + n;
        }
    } else if (write_ < end_ && write_ + n <= size) {
        // The end is compared only with the block's first position, so the last block may run past
        // it: with end 5 and blocks of 4, the one at 4 is still written.
        at = write_;
        std::memcpy(data + at, block, sizeof(float) * n);
        write_ += n;
    }
    sent = float(write_);
    return at;
}

void SBlock::process(float** ins, float** outs) {
    float sent;
    const int64_t at = record(ins[0], sent);  // reads the block before any output is written
    if (full_) {
        float* out = outs[0];
        std::memset(out, 0, sizeof(float) * buffersize);
        if (at >= 0) out[0] = float(at);
    }
    // Sent after record has released the table lock, so receivers can take the table.
    if (engine_) engine_->sendNow(sent, id_, 0);
}

bool SBlock::conversate(char* text) {
    if (!text) return false;
    if (std::strcmp(text, "_UP") == 0 && !full_) {
        full_ = true;
        // Anything but -1 leaves the plain copy; with 0, recording from a start waits for control
        // 3.
        end_ = 0;
        kins = 4;
        aouts = 1;
    } else if (std::strcmp(text, "_DWN") == 0 && full_) {
        full_ = false;
        end_ = -1;
        kins = 1;
        aouts = 0;
    }
    return false;
}

void SBlock::reset() { write_ = std::max<int64_t>(start_, 0); }

}  // namespace rate
