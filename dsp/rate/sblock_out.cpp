#include "dsp/rate/sblock_out.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "dsp/common/interpolation.h"
#include "objects/core/table_record.h"

namespace rate {

SBlockOut::SBlockOut() {
    ains = 2;
    aouts = 1;
    kins = 1;
}

bool SBlockOut::kin(float value, int index) {
    // Refused or not, nothing else happens here.
    if (index == 0)
        (void)table_.accept(value, "sblockOut:: 1st input: this signal is not a table. Please remove this input-wire.",
                            "sblockOut:: 1st input: WARNING: you have connected 2 or more tables to here. "
                            "The last table is used; after a disconnect, none is used.");
    return false;
}

void SBlockOut::process(float** ins, float** outs) {
    double position = ins[0][0];  // read before the output, which may share its buffer
    const float* delay = ins[1];
    float* out = outs[0];
    TableRecord* table = table_.record();
    if (!table) {
        std::memset(out, 0, sizeof(float) * buffersize);
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(table->lock);
    const int size = table->size();
    if (size == 0) {
        std::memset(out, 0, sizeof(float) * buffersize);
        return;
    }
    if (!std::isfinite(position)) position = 0.0;
    const float* data = table->data.data();
    for (int i = 0; i < buffersize; ++i, position += 1.0) {
        const double d = delay[i];
        // Wrapped into the table here: the shared read would wrap too, but a
        // huge or infinite position must never reach its integer conversion.
        double at = std::fmod(d >= 0.0 ? position - d : position, double(size));
        if (at < 0.0) at += size;
        if (!(at >= 0.0 && at < size)) at = 0.0;
        out[i] = dsp::interpolatedRead(data, size, at, quality_);
    }
}

}  // namespace rate
