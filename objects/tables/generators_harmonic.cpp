// The generators that sum sinusoids: harm, harm_phase, periodic and buzz.
#include <algorithm>
#include <cmath>
#include <complex>

#include "objects/core/qel_error.h"
#include "objects/tables/generator_support.h"

namespace tables::gen {

namespace {

constexpr int kChunk = 256;

// Σk (sinCoef[k]·sin(k·θi) + cosCoef[k]·cos(k·θi)) for k = 1 .. count and
// θi = 2π·i/N, into every sample i. Harmonic k is reached from k − 1 by one
// complex product instead of a sine per term, and the θi of a chunk of
// samples from its first one likewise: the error grows with k and the chunk
// length only, never with the table size. The inner loops always run over a
// whole chunk so that the compiler vectorises them; the tail is discarded.
void sumHarmonics(std::vector<float>& samples, const std::vector<double>& sinCoef, const std::vector<double>& cosCoef) {
    const int size = static_cast<int>(samples.size());
    const int count = static_cast<int>(sinCoef.size()) - 1;
    const double deltaCos = std::cos(twoPi() / size);
    const double deltaSin = std::sin(twoPi() / size);
    double stepCos[kChunk], stepSin[kChunk], cosK[kChunk], sinK[kChunk], sum[kChunk];
    for (int first = 0; first < size; first += kChunk) {
        const double theta = twoPi() * first / size;
        stepCos[0] = std::cos(theta);
        stepSin[0] = std::sin(theta);
        for (int j = 1; j < kChunk; ++j) {
            stepCos[j] = stepCos[j - 1] * deltaCos - stepSin[j - 1] * deltaSin;
            stepSin[j] = stepSin[j - 1] * deltaCos + stepCos[j - 1] * deltaSin;
        }
        for (int j = 0; j < kChunk; ++j) {
            cosK[j] = stepCos[j];
            sinK[j] = stepSin[j];
            sum[j] = 0.0;
        }
        for (int k = 1; k <= count; ++k) {
            const double a = sinCoef[k];
            const double b = cosCoef[k];
            for (int j = 0; j < kChunk; ++j) {
                sum[j] += a * sinK[j] + b * cosK[j];
                const double c = cosK[j] * stepCos[j] - sinK[j] * stepSin[j];
                sinK[j] = sinK[j] * stepCos[j] + cosK[j] * stepSin[j];
                cosK[j] = c;
            }
        }
        const int chunk = std::min(kChunk, size - first);
        for (int j = 0; j < chunk; ++j) samples[first + j] = static_cast<float>(sum[j]);
    }
}

}  // namespace

void harm(TableContent& out, const Args& a) {
    if (!(a[0] > 0)) throw QelError("table:: harm: invalid size.");
    allocate(out, truncHalfUp(a[0]), "table:: harm: not enough memory free for this size.");
    const int count = a.count() - 1;
    std::vector<double> sinCoef(count + 1), cosCoef(count + 1);
    for (int k = 1; k <= count; ++k) sinCoef[k] = a[k];
    sumHarmonics(out.data, sinCoef, cosCoef);
}

void harmPhase(TableContent& out, const Args& a) {
    if (!(a[0] > 0)) throw QelError("table:: harm_phase: invalid size.");
    allocate(out, truncHalfUp(a[0]), "table:: harm_phase: not enough memory free for this size.");
    if ((a.count() - 1) % 2 != 0) throw QelError("table: harm_phase: not enough phase values.");
    // sin(k·(θ + ph)) = sin(kθ)·cos(k·ph) + cos(kθ)·sin(k·ph): the phase is
    // multiplied by the harmonic number.
    const int count = (a.count() - 1) / 2;
    std::vector<double> sinCoef(count + 1), cosCoef(count + 1);
    for (int k = 1; k <= count; ++k) {
        const double amplitude = a[2 * k - 1];
        const double phase = k * a[2 * k];
        sinCoef[k] = amplitude * std::cos(phase);
        cosCoef[k] = amplitude * std::sin(phase);
    }
    sumHarmonics(out.data, sinCoef, cosCoef);
}

void periodic(TableContent& out, const Args& a) {
    if (!(a[0] > 0)) throw QelError("table:: periodic: invalid size.");
    allocate(out, truncHalfUp(a[0]), "table:: periodic: not enough memory free for this size.");
    if ((a.count() - 1) % 4 != 0) throw QelError("table:: periodic: not enough values (4 per partial).");
    const int size = out.size();
    const int groups = (a.count() - 1) / 4;
    for (int i = 0; i < size; ++i) {
        const double theta = twoPi() * i / size;
        double sum = 0.0;
        for (int g = 0; g < groups; ++g) {
            const int at = 1 + 4 * g;
            sum += a[at + 3] + a[at + 1] * std::sin(a[at] * (theta + a[at + 2]));
        }
        out.data[i] = static_cast<float>(sum);
    }
}

void buzz(TableContent& out, const Args& a) {
    if (a.count() < 4) throw QelError("table:: buzz: not enough parameters.");
    int64_t size = floorHalfUp(a[0]);
    int64_t count = floorHalfUp(a[1]);
    const int64_t lowest = floorHalfUp(a[2]);
    const double rolloff = a[3];
    if (count > 0 && size <= 0) size = 2 * (count + lowest);
    // A negative lowest harmonic can leave the size at 0 or below.
    if (size <= 0) throw QelError("table:: buzz: either nharm or size must be given.");
    if (count <= 0) count = static_cast<int64_t>(std::floor(static_cast<double>(size) / 2.0 - static_cast<double>(lowest)));
    allocate(out, size, "table:: buzz: not enough memory free for this size.");
    if (count <= 0) return;  // no harmonics: silence
    const int length = out.size();

    // Scale; r = −1 would divide 0 by 0 and is treated like r = 1.
    const double power = std::fabs(std::pow(rolloff, static_cast<double>(count)));
    double scale = 1.0;
    if (std::fabs(rolloff - 1.0) >= 1e-6 && power != 1.0) scale = (1.0 - std::fabs(rolloff)) / (1.0 - power);

    // Σ r^(k−L)·cos(kθ) for k = L .. L+K−1 is the real part of the geometric
    // series e^(iLθ)·(1 − w^K)/(1 − w) with w = r·e^(iθ): one term per sample
    // however many harmonics there are.
    const double kCount = static_cast<double>(count);
    const double rPowK = std::pow(rolloff, kCount);
    for (int i = 0; i < length; ++i) {
        const double theta = twoPi() * i / length;
        const std::complex<double> w = rolloff * std::polar(1.0, theta);
        const std::complex<double> start = std::polar(1.0, static_cast<double>(lowest) * theta);
        std::complex<double> series;
        if (std::abs(1.0 - w) < 1e-12)
            series = kCount * start;  // w = 1: every term is 1
        else
            series = start * (1.0 - rPowK * std::polar(1.0, kCount * theta)) / (1.0 - w);
        out.data[i] = static_cast<float>(scale * series.real());
    }
}

}  // namespace tables::gen
