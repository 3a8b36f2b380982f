// The generators that fill a table sample by sample from a rule: empty, data,
// random, window, polynomial and concat; and the shared helpers.
#include <algorithm>
#include <climits>
#include <cmath>
#include <mutex>
#include <new>

#include "dsp/common/constants.h"
#include "objects/core/qel_error.h"
#include "objects/core/table_registry.h"
#include "objects/tables/generator_support.h"
#include "objects/tables/table_definition.h"
#include "platform/random.h"

namespace tables::gen {

// Converting a double outside the int range is undefined, so the limits are tested before the
// cast. NaN needs its own test because it compares false with both limits.
int truncToInt(double x) {
    if (std::isnan(x)) return INT_MIN;
    if (x >= 2147483647.0) return INT_MAX;
    if (x <= -2147483648.0) return INT_MIN;
    return static_cast<int>(x);
}

// Differs from truncToInt below zero: −0.5 gives −1 here and 0 there.
int floorToInt(double x) { return truncToInt(std::floor(x)); }

void allocate(TableContent& out, int64_t count, const char* noMemoryText) {
    if (count > kMaxTableSize) throw QelError(noMemoryText);
    try {
        // Assigning replaces whatever the table held, so the generators can rely on zeros in the
        // samples they don't write.
        out.data.assign(static_cast<size_t>(std::max<int64_t>(count, 0)), 0.0f);
    } catch (const std::bad_alloc&) {
        throw QelError(noMemoryText);
    }
}

double twoPi() { return static_cast<double>(dsp::kTwoPiF); }

double uniformDraw() { return static_cast<double>(platform::nextUniform()); }

void empty(TableContent& out, const Args& a) {
    // The negated test refuses NaN as well. A size such as 0.3 passes and then rounds to an empty
    // table.
    if (!(a[0] > 0)) throw QelError("table:: empty: invalid size.");
    allocate(out, truncHalfUp(a[0]), "table:: empty: not enough memory free for this size.");
}

void data(TableContent& out, const Args& a) {
    double size = a[0];
    if (size == -1) size = a.count() - 1;
    if (!(size > 0)) throw QelError("table:: data: size cant be negative or zero.");
    allocate(out, truncHalfUp(size), "table:: data: not enough memory free for this size.");
    // Surplus values are dropped and missing ones stay 0: 4, 1, 2 gives 1, 2, 0, 0.
    const int values = std::min(out.size(), a.count() - 1);
    for (int i = 0; i < values; ++i) out.data[i] = static_cast<float>(a[i + 1]);
}

namespace {

// ln of a draw that becomes a sample: a draw of exactly 0 would make the
// sample infinite, so it counts as half the smallest step instead. The
// sequence of draws stays the same.
double logOfDraw(double draw) { return std::log(draw > 0.0 ? draw : 0.5 / platform::kRandMax); }

// Writes single ones separated by random runs of zeros. With mean 10, a draw of 0.5 gives
// floor(6.93) = 6 zeros and then a 1.
void poissonTrain(std::vector<float>& samples, double mean) {
    const int64_t size = static_cast<int64_t>(samples.size());
    int64_t at = 0;
    while (at < size) {
        const double gap = std::floor(-std::log(uniformDraw()) * mean);
        // The gap is compared with the room left before it is cast, so the infinite gap from a
        // draw of 0 just ends the table. A gap that is negative or NaN is ignored; the write below
        // still advances, so the loop ends.
        if (gap > 0) at += gap >= static_cast<double>(size - at) ? size - at : static_cast<int64_t>(gap);
        if (at < size) samples[at++] = 1.0f;
    }
}

}  // namespace

void random(TableContent& out, const Args& a) {
    if (!(a[0] > 0)) throw QelError("table:: random: invalid size.");
    allocate(out, truncHalfUp(a[0]), "table:: random: not enough memory free for this size.");
    const int n = a.count();
    // A missing type reads as 0 and ends in the default case.
    const int dist = truncHalfUp(a[1]);
    const double p1 = a[2];
    const double p2 = a[3];
    std::vector<float>& samples = out.data;
    switch (dist) {
    case 1:
        if (n < 4) throw QelError("table:: random: need min and max for uniform random.");
        for (float& s : samples) s = static_cast<float>(p1 + uniformDraw() * (p2 - p1));
        break;
    case 2:
        if (n < 4) throw QelError("table:: random: need min and max for linear random.");
        for (float& s : samples) {
            const double first = uniformDraw();
            const double second = uniformDraw();
            // Taking the larger of two draws makes values near p2 more likely, with a density that
            // rises in a straight line from p1.
            s = static_cast<float>(p1 + std::max(first, second) * (p2 - p1));
        }
        break;
    case 3:
        if (n < 3) throw QelError("table:: random: need mean for exponential random.");
        // A draw of 0.5 with mean 10 gives 0.693·10 = 6.93.
        for (float& s : samples) s = static_cast<float>(-logOfDraw(uniformDraw()) * p1);
        break;
    case 4:
        if (n < 4) throw QelError("table:: random: need mean and var for Gaussian random.");
        if (p2 < 0) throw QelError("table:: random: the variance can't be negative.");
        for (float& s : samples) {
            // Box-Muller: r1 sets the distance from the mean and r2 the angle. Separate statements
            // fix which draw comes first; inside one expression the order would be unspecified and
            // the same sequence could give other samples.
            const double r1 = uniformDraw();
            const double r2 = uniformDraw();
            s = static_cast<float>(p1 + std::sqrt(p2) * std::sqrt(-2.0 * logOfDraw(r1)) * std::cos(twoPi() * r2));
        }
        break;
    case 5:
        if (n < 3) throw QelError("table:: random: need mean for Poisson random.");
        poissonTrain(samples, p1);
        break;
    default:
        throw QelError("table:: random: unknown random generator.");
    }
}

namespace {

// Modified Bessel function of the first kind, order 0, by its power series.
// The iteration cap and the finiteness test keep absurd arguments from
// looping for ever; the caller refuses a result that is not finite.
double besselI0(double x) {
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 100000; ++k) {
        // Each term follows from the one before by the factor (x/2)²/k²; x = 2 gives 1 + 1 + 0.25
        // + 0.0278 and so on, about 2.28. The 4.0 comes first so that k·k is never computed as an
        // int, which would overflow.
        term *= x * x / (4.0 * k * k);
        // Added before the test, so an infinite or NaN term reaches the result and the caller can
        // see it.
        sum += term;
        if (!std::isfinite(term) || std::fabs(term) <= 1e-12) break;
    }
    return sum;
}

}  // namespace

void window(TableContent& out, const Args& a) {
    if (!(a[0] > 0)) throw QelError("table:: window: invalid size.");
    allocate(out, truncHalfUp(a[0]), "table:: window: not enough memory free for this size.");
    if (a.count() < 2) throw QelError("table:: window: must provide window type.");
    const int type = truncHalfUp(a[1]);
    std::vector<float>& samples = out.data;
    const int size = out.size();
    const double n = size;
    // A single-sample window is its own peak: 1 (the formulas divide by zero).
    if (size == 1 && (type == 1 || type == 3 || type == 5)) {
        if (type == 5 && a.count() < 3) throw QelError("table:: window: must provide parameter for Kaiser window.");
        samples[0] = 1.0f;
        return;
    }
    switch (type) {
    case 1:
        // Dividing by n − 1 puts both ends at the lowest value, 0.08.
        for (int i = 0; i < size; ++i) samples[i] = static_cast<float>(0.54 - 0.46 * std::cos(twoPi() * i / (n - 1)));
        break;
    case 2:
        // The offsets of 1 place the two zeros of the curve just outside the table: size 3 gives
        // about 0.5, 1, 0.5.
        for (int i = 0; i < size; ++i) samples[i] = static_cast<float>(0.5 * (1.0 - std::cos(twoPi() * (i + 1) / (n + 1))));
        break;
    case 3:
        for (int i = 0; i < size; ++i)
            samples[i] = static_cast<float>(i <= (n - 1) / 2 ? 2.0 * i / (n - 1) : 2.0 * (n - 1 - i) / (n - 1));
        break;
    case 4: {
        // Sample 0 lies three sigma from the centre n/2, where the curve is exp(−4.5), about
        // 0.011.
        const double sigma = n / 6.0;
        for (int i = 0; i < size; ++i) {
            const double d = i - n / 2.0;
            samples[i] = static_cast<float>(std::exp(-0.5 * d * d / (sigma * sigma)));
        }
        break;
    }
    case 5: {
        if (a.count() < 3) throw QelError("table:: window: must provide parameter for Kaiser window.");
        const double beta = a[2];
        // The largest value the loop can ask for, since the series grows with the size of its
        // argument. If it is finite, so are all the samples.
        const double norm = besselI0(beta);
        if (!std::isfinite(norm)) throw QelError("table:: window: the parameter of the Kaiser window is too big.");
        const int middle = size / 2;
        for (int i = 0; i < size; ++i) {
            // Runs from −1 at sample 0 to 0 at the middle, so the root below stays real. An even
            // size stops short of +1: size 4 gives −1, −0.5, 0, 0.5.
            const double u = static_cast<double>(i - middle) / middle;
            samples[i] = static_cast<float>(besselI0(beta * std::sqrt(1.0 - u * u)) / norm);
        }
        break;
    }
    case 6:
        std::fill(samples.begin(), samples.end(), 1.0f);
        break;
    default:
        break;  // an unknown type leaves the zeros
    }
}

void polynomial(TableContent& out, const Args& a) {
    const int size = truncHalfUp(a[0]);
    // Tested after rounding, so 0.3 is refused here, unlike in empty.
    if (size <= 0) throw QelError("table:: polynomial: size must be given.");
    const int n = a.count();
    if (n <= 3) throw QelError("table:: polynomial: at least three parameters needed.");
    const double xmin = a[1];
    const double xmax = a[2];
    if (xmin == xmax) throw QelError("table:: polynomial: cannot use xmin = xmax.");
    allocate(out, size, "table:: polynomial: not enough memory free for this size.");
    // Runs from xmax (sample 0) down towards xmin, as stored patches expect.
    for (int i = 0; i < size; ++i) {
        // xmin itself is not reached: size 4 from −1 to 1 gives 1, 0.5, 0, −0.5.
        const double x = xmin + (static_cast<double>(size - i) / size) * (xmax - xmin);
        double value = 0.0;
        // Horner's scheme, with the constant term first in the arguments: 1, 2, 3 at x = 2 goes 3,
        // 3·2 + 2 = 8, 8·2 + 1 = 17.
        for (int k = n - 1; k >= 3; --k) value = value * x + a[k];
        out.data[i] = static_cast<float>(value);
    }
}

void concat(TableContent& out, const Args& a) {
    const int n = a.count();
    if (n < 2) throw QelError("table:: concat: no tables are given as argument.");
    // Summed in 64 bits so that allocate compares the true total with its limit.
    int64_t size = 0;
    if (a[0] > 0) {
        size = truncHalfUp(a[0]);
    } else {
        for (int t = 1; t < n; ++t)
            if (TableRecord* source = TableRegistry::lookup(a.table(t))) {
                std::lock_guard<std::recursive_mutex> hold(source->lock);
                size += source->size();
            }
    }
    allocate(out, size, "table:: concat: not enough memory free for this size.");
    // Sizes may have changed since they were summed: copy what each has now.
    size_t filled = 0;
    // A given size cuts or pads the result: tables of 3 and 4 samples with size 5 give all of the
    // first and 2 of the second; with size 10 the last 3 samples stay 0.
    for (int t = 1; t < n && filled < out.data.size(); ++t) {
        TableRecord* source = TableRegistry::lookup(a.table(t));
        if (!source) continue;  // a kept table that has gone since
        // Held over both the size and the copy, so the source can't be resized between them by a
        // thread that takes the same lock.
        std::lock_guard<std::recursive_mutex> hold(source->lock);
        const size_t take = std::min(source->data.size(), out.data.size() - filled);
        std::copy_n(source->data.begin(), take, out.data.begin() + static_cast<std::ptrdiff_t>(filled));
        filled += take;
    }
}

}  // namespace tables::gen
