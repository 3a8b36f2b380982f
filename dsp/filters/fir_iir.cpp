#include "dsp/filters/fir_iir.h"

#include <algorithm>
#include <new>

#include "dsp/filters/coefficient_list.h"
#include "dsp/filters/state_flush.h"
#include "objects/core/qel_error.h"

namespace filters {

Fir::Fir() {
    ains = 1;
    aouts = 1;
}

bool Fir::conversate(char* text) {
    if (isVariantCommand(text)) return false;
    const std::vector<float> list = parseCoefficientList(text);
    if (list.empty()) throw QelError("fir: warning: must have at least one argument.");
    if (list.size() != b_.size()) {
        try {
            FirHistory history;
            history.prepare(int(list.size()), buffersize);
            history_ = std::move(history);
        } catch (const std::bad_alloc&) {
            b_.clear();
            history_ = FirHistory();
            throw QelError("fir: not enough memory available for this size of delay.");
        }
    }
    b_ = list;
    return false;
}

void Fir::setbuffersize(int samples) {
    buffersize = samples;
    if (b_.empty()) return;
    try {
        history_.prepare(taps(), samples);
    } catch (const std::bad_alloc&) {
        b_.clear();
    }
}

void Fir::process(float** ins, float** outs) {
    float* out = outs[0];
    const int n = taps();
    if (n == 0 || !history_.ready(buffersize)) {
        std::fill(out, out + buffersize, 0.0f);
        return;
    }
    history_.write(ins[0], buffersize);
    for (int i = 0; i < buffersize; ++i) out[i] = float(firDot(b_.data(), history_.newest(i), n));
    history_.endBlock(buffersize);
}

void Fir::reset() { history_.clear(); }

Iir::Iir() {
    ains = 1;
    aouts = 1;
}

bool Iir::conversate(char* text) {
    if (isVariantCommand(text)) return false;
    const std::vector<float> list = parseCoefficientList(text);
    if (list.empty()) throw QelError("iir: must have at least one argument.");
    if (list.size() != c_.size()) {
        try {
            std::vector<double> w(2 * list.size(), 0.0);
            std::vector<double> y(2 * list.size(), 0.0);
            c_.resize(list.size());
            w_.swap(w);
            y_.swap(y);
        } catch (const std::bad_alloc&) {
            c_.clear();
            w_.clear();
            y_.clear();
            pos_ = 0;
            throw QelError("iir: not enough memory available for this size of delay.");
        }
        pos_ = 0;
    }
    std::copy(list.begin(), list.end(), c_.begin());
    return false;
}

void Iir::process(float** ins, float** outs) {
    const float* in = ins[0];
    float* out = outs[0];
    const int s = size();
    if (s == 0) {
        std::fill(out, out + buffersize, 0.0f);
        return;
    }
    const float* c = c_.data();
    double* w = w_.data();
    double* y = y_.data();
    int pos = pos_;
    for (int i = 0; i < buffersize; ++i) {
        const double scaled = double(in[i]) * c[0];
        w[pos] = scaled;
        w[pos + s] = scaled;
        double acc = scaled;
        // c_{2m} uses W m + 1 samples back.
        for (int m = 1; 2 * m < s; ++m) acc += double(c[2 * m]) * w[pos + s - (m + 1)];
        // c_{2m-1} uses Y m samples back; the one-sample term comes last so
        // the recursion waits on a single multiply and subtraction.
        for (int m = 2; 2 * m - 1 < s; ++m) acc -= double(c[2 * m - 1]) * y[pos + s - m];
        if (s > 1) acc -= double(c[1]) * y[pos + s - 1];
        y[pos] = acc;
        y[pos + s] = acc;
        out[i] = flushedOutput(acc);
        if (++pos == s) pos = 0;
    }
    pos_ = pos;
    if (std::all_of(y_.begin(), y_.end(), negligible) && std::all_of(w_.begin(), w_.end(), negligible)) {
        std::fill(y_.begin(), y_.end(), 0.0);
        std::fill(w_.begin(), w_.end(), 0.0);
    }
}

void Iir::reset() {
    std::fill(w_.begin(), w_.end(), 0.0);
    std::fill(y_.begin(), y_.end(), 0.0);
    pos_ = 0;
}

}  // namespace filters
