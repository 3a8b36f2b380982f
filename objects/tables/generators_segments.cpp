// The generators that join points with segments: step, lineseg, expseg,
// cubicseg and spline.
#include <algorithm>
#include <cmath>

#include "objects/core/qel_error.h"
#include "objects/tables/generator_support.h"

namespace tables::gen {

// Arguments after the size run x, y, x, y. Each y is held up to, but not including, the x that
// follows it: -1, 0, 1, 5, 0, 10 gives 11 samples, 0 to 4 holding 1 and 5 to 10 holding 0.
void step(TableContent& out, const Args& a) {
    const int n = a.count();
    double size = a[0];
    if (size == -1) size = a[n - 1] + 1;
    if (!(size > 0)) throw QelError("table:: step: negative or zero size.");
    if (n < 3) throw QelError("table:: step: not enough y-values.");
    if (a[1] != 0) throw QelError("table:: step: the first value 'x1' must be zero.");
    allocate(out, truncHalfUp(size), "table:: step: not enough memory free for this size.");
    const int length = out.size();
    int previous = 0;
    double y = 0.0;
    for (int yAt = 2; yAt < n; yAt += 2) {
        if (yAt + 1 >= n) throw QelError("table:: step: not enough x-values.");
        y = a[yAt];
        const int x = truncHalfUp(a[yAt + 1]);
        if (x >= length) throw QelError("table:: step: index out-of-bounds.");
        // As previous starts at 0, this also refuses a negative x and the INT_MIN that NaN turns
        // into, so the fill range is valid.
        if (x < previous) throw QelError("table:: step: 'step' x-values must be non-decreasing.");
        std::fill(out.data.begin() + previous, out.data.begin() + x, static_cast<float>(y));
        previous = x;
    }
    // The loop has run at least once and kept previous below length. If a size such as 0.3 rounded
    // to an empty table, every x has already thrown.
    out.data[previous] = static_cast<float>(y);  // the last x holds the last y
}

void lineseg(TableContent& out, const Args& a) {
    const int n = a.count();
    double size = a[0];
    if (size == -1) size = a[n - 2] + 1;
    if (!(size > 0)) throw QelError("table:: lineseg: invalid size.");
    if (a[1] != 0) throw QelError("table:: lineseg: the first value 'x1' must be zero.");
    if (n < 4) throw QelError("table:: lineseg: need at least two x-y pairs.");
    allocate(out, truncHalfUp(size), "table:: lineseg: not enough memory free for this size.");
    const int length = out.size();
    int x0 = 0;
    double y0 = a[2];
    for (int xAt = 3; xAt < n; xAt += 2) {
        if (xAt + 1 >= n) throw QelError("table:: lineseg: Not enough y-values.");
        const int x = truncHalfUp(a[xAt]);
        const double y = a[xAt + 1];
        if (x >= length)
            throw QelError::format("table:: lineseg: argument nr %i (value %i) out-of-bounds (size %i).", xAt, x, length);
        if (x < x0) throw QelError("table:: lineseg: 'lineseg' x-values must be non-decreasing.");
        // From (0, 0) to (10, 1), sample 5 gets 0 + 5·1/10 = 0.5. Two points at the same x skip
        // this loop, so nothing is divided by zero and the curve jumps to the new y.
        for (int j = x0; j < x; ++j) out.data[j] = static_cast<float>(y0 + (j - x0) * (y - y0) / (x - x0));
        x0 = x;
        y0 = y;
    }
    out.data[x0] = static_cast<float>(y0);  // the last x holds the last y
}

void expseg(TableContent& out, const Args& a) {
    const int n = a.count();
    double size = a[0];
    if (size == -1) size = a[n - 2] + 1;
    if (!(size > 0)) throw QelError("table:: expseg: size can't be negative or zero.");
    allocate(out, truncHalfUp(size), "table:: expseg: not enough memory free for this size.");
    if (n < 4) throw QelError("table:: expseg: need at least two x-y pairs.");
    const int length = out.size();
    int x0 = 0;  // the first x is not read: the curve starts at sample 0
    double y0 = a[2];
    for (int xAt = 3; xAt < n; xAt += 2) {
        if (xAt + 1 >= n) throw QelError("table:: expseg: not enough y-values.");
        const int x = truncHalfUp(a[xAt]);
        const double y = a[xAt + 1];
        if (x >= length) throw QelError("table:: expseg: index out-of-bounds.");
        if (x < x0) throw QelError("table:: expseg: 'expseg' x-values must be non-decreasing.");
        // A positive product means that neither value is 0 and the signs agree. The ratio is then
        // positive, which pow needs for a fractional exponent.
        if (!(y * y0 > 0)) throw QelError("table:: expseg: 'expseg' y-values must all be the same sign.");
        // Equal steps in x multiply by equal factors: from 1 at x 0 to 100 at x 10, sample 5 gets
        // 1·100^0.5 = 10.
        const double ratio = y / y0;
        for (int j = x0; j < x; ++j)
            out.data[j] = static_cast<float>(y0 * std::pow(ratio, static_cast<double>(j - x0) / (x - x0)));
        x0 = x;
        y0 = y;
    }
    // Unlike lineseg, the last point stays 0.
}

namespace {

// Writes p(i) for from <= i < to (clipped to the table) of the cubic through
// (xs, ys), (xm, ym) and (xe, ye) that is flat at xm: p(t) = ym + b·d² + c·d³
// with d = t − xm. Needs xs ≠ xm and xs < xe, which the caller ensures.
void cubicThrough(std::vector<float>& samples, double xs, double ys, double xm, double ym, double xe, double ye) {
    // Solves b·ds² + c·ds³ = rise and b·de² + c·de³ = fall by determinants. For (0, 0), (5, 1),
    // (10, 0): ds = −5, de = 5, det = 6250, b = −0.04, c = 0, so p(0) = 1 − 0.04·25 = 0.
    const double ds = xs - xm;
    const double de = xe - xm;
    const double rise = ys - ym;
    const double fall = ye - ym;
    const double det = ds * ds * de * de * (de - ds);
    const double b = (rise * de * de * de - fall * ds * ds * ds) / det;
    const double c = (fall * ds * ds - rise * de * de) / det;
    // Sample xe is left to the next segment; after the last one it stays 0.
    const int64_t last = std::min<int64_t>(static_cast<int64_t>(xe), static_cast<int64_t>(samples.size()));
    for (int64_t i = std::max<int64_t>(static_cast<int64_t>(xs), 0); i < last; ++i) {
        const double d = static_cast<double>(i) - xm;
        samples[i] = static_cast<float>(ym + (b + c * d) * d * d);
    }
}

}  // namespace

void cubicseg(TableContent& out, const Args& a) {
    const int n = a.count();
    const double size = a[0];
    // Below size 1 the last infl is the length itself, with no extra sample for it as lineseg adds
    // for its last x.
    const int length = size >= 1 ? floorToInt(size) : floorHalfUp(a[n - 2]);
    // A negative length from the last infl always fails the checks below.
    allocate(out, length, "table:: cubicseg: not enough memory free for this size.");
    if (a[1] != 0) throw QelError("table:: cubicseg: infl1 must be 0.");
    if (n <= 8) throw QelError("table:: cubicseg: at least two x-values needed.");
    if (n % 4 != 3) throw QelError("table:: cubicseg: last value must be an y-value.");
    int previousX = -1;
    // Three points make one piece, and the step of 4 values reuses the closing infl as the next
    // opening one, so neighbouring pieces meet. With n = 11 the pieces start at 1 and 5.
    for (int at = 1; at + 5 < n; at += 4) {
        const int xs = floorHalfUp(a[at]);
        const int xm = floorHalfUp(a[at + 2]);
        const int xe = floorHalfUp(a[at + 4]);
        // An infl on its x would need a division by zero: refused like any
        // infl that is not strictly between its x-values.
        if (xs <= previousX || xm >= xe || xs == xm)
            throw QelError("table:: cubicseg: infl-values must be strictly between x-values.");
        if (xm < previousX) throw QelError("table:: cubicseg: x-values must be non-decreading.");
        if (xs < xe) cubicThrough(out.data, xs, a[at + 1], xm, a[at + 3], xe, a[at + 5]);
        previousX = xm;
    }
}

void spline(TableContent& out, const Args& a) {
    const int n = a.count();
    const double size = a[0];
    const int length = size >= 0 ? floorToInt(size) : floorHalfUp(a[n - 2]);
    allocate(out, length, "table:: spline: not enough memory free for this size.");
    if (a[1] != 0) throw QelError("table:: spline: x1 must be 0.");
    if (n <= 3) throw QelError("table:: spline: at least two x-values needed.");
    if (n % 2 == 0) throw QelError("table:: spline: last value must be an y-value.");
    const int64_t tableSize = out.size();
    double slope = 0.0;
    for (int at = 1; at + 3 < n; at += 2) {
        const int xa = floorHalfUp(a[at]);
        const int xb = floorHalfUp(a[at + 2]);
        const double ya = a[at + 1];
        const double yb = a[at + 3];
        if (xb < xa) throw QelError("table:: spline: x-values must be non-decreasing.");
        if (xb == xa) continue;  // no samples; the slope carries on unchanged
        const double width = static_cast<double>(xb) - xa;
        // The segment is ya + slope·t + cubic·t³, with cubic chosen so that it reaches yb at t =
        // width. From (0, 0) to (10, 10) with slope 0, cubic is 10/1000 = 0.01.
        const double cubic = (yb - ya - slope * width) / (width * width * width);
        // Points beyond the table are cut off here, where step and lineseg throw.
        const int64_t last = std::min<int64_t>(xb, tableSize);
        for (int64_t i = std::max(xa, 0); i < last; ++i) {
            const double t = static_cast<double>(i) - xa;
            out.data[i] = static_cast<float>(ya + slope * t + cubic * t * t * t);
        }
        // This is the derivative at the end of the segment. Handing it on avoids a corner at the
        // join; in the example above the next segment starts with slope 3·0.01·100 = 3.
        slope += 3.0 * cubic * width * width;
    }
}

}  // namespace tables::gen
