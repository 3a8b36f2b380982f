// One block through a second-order section in direct form I, its memory in
// double precision and the 0.00003 guard added to every input sample. The
// shared loop of the Butterworth responses and `filt`.
#pragma once

#include "dsp/common/constants.h"
#include "dsp/filters/state_flush.h"

namespace filters {

// y[n] = f0 x[n] + f1 x[n-1] + f2 x[n-2] - g1 y[n-1] - g2 y[n-2]; the memory
// (x1, x2, y1, y2) carries over from block to block and is flushed at the end.
inline void runGuardedSection(const float* in, float* out, int count, double f0, double f1, double f2, double g1,
                              double g2, double& x1Memory, double& x2Memory, double& y1Memory, double& y2Memory) {
    double x1 = x1Memory, x2 = x2Memory, y1 = y1Memory, y2 = y2Memory;
    for (int i = 0; i < count; ++i) {
        const double x = double(in[i]) + double(dsp::kDenormalGuard);
        // Everything but the g1 term is known a sample ahead, so the
        // recursion waits on one multiply and one subtraction only.
        const double ahead = f0 * x + f1 * x1 + f2 * x2 - g2 * y2;
        const double y = ahead - g1 * y1;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        out[i] = flushedOutput(y);
    }
    flush(y1);
    flush(y2);
    x1Memory = x1;
    x2Memory = x2;
    y1Memory = y1;
    y2Memory = y2;
}

}  // namespace filters
