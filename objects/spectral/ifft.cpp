#include <algorithm>
#include <cstring>

#include "objects/core/table_record.h"
#include "objects/spectral/spectral_objects.h"

namespace spectral {
namespace {

const SpectralTexts kIfftTexts = {
    {"ifft:: 1st input: this signal is not a table. Please remove this input-wire.",
     "ifft:: 2nd input: this signal is not a table. Please remove this input-wire.",
     "ifft:: 6th input: this signal is not a table. Please remove this input-wire."},
    {"ifft:: 1st input: WARNING: you have connected 2 or more tables to here. The last table is used; after a "
     "disconnect, none is used.",
     "ifft:: 2nd input: WARNING: you have connected 2 or more tables to here. The last table is used; after a "
     "disconnect, none is used.",
     "ifft:: 6th input: WARNING: you have connected 2 or more tables to here. The last table is used; after a "
     "disconnect, none is used."},
    "ifft:: 3nd controlinput: len can't be negative or higher than 8192.",
    "ifft:: 4nd controlinput: shift can't be less than the buffersize according to the MPEG-4 SA standard.",
    "ifft:: 5nd controlinput: size can't be negative or greater than 8192.",
    "ifft:: 5th controlinput: FFT size must be a power of two.",
};

}  // namespace

Ifft::Ifft() : SpectralBase(kIfftTexts) { aouts = 1; }

void Ifft::lengthChanged() {
    std::fill_n(accumulator_, 2 * kMaxPoints, 0.0f);
    position_ = 0;
}

void Ifft::reset() {
    lengthChanged();
    count_ = 0;
}

void Ifft::process(float**, float** outs) {
    float* out = outs[0];
    TableRecord* real = real_.record();
    TableRecord* imag = imag_.record();
    TableRecord* window = window_.record();
    if (!real || !imag) {
        std::memset(out, 0, sizeof(float) * size_t(buffersize));
        return;
    }
    TableLocks locks(real, imag, window);
    if (!usable(real, imag, window)) {
        std::memset(out, 0, sizeof(float) * size_t(buffersize));
        return;
    }
    // Every shift-th sample first adds a frame at the read position, then is read.
    for (int i = 0; i < buffersize;) {
        const int untilFrame = std::max(1, shift_ - count_);
        if (untilFrame > buffersize - i) {
            emit(out + i, buffersize - i);
            count_ += buffersize - i;
            break;
        }
        emit(out + i, untilFrame - 1);
        i += untilFrame - 1;
        count_ = 0;
        frame(*real, *imag, window);
        emit(out + i, 1);
        ++i;
    }
}

// Reads and clears the ring from the read position.
void Ifft::emit(float* out, int samples) {
    const int ring = 2 * len_;
    if (ring == 0) {
        std::memset(out, 0, sizeof(float) * size_t(samples));
        return;
    }
    for (int done = 0; done < samples;) {
        const int run = std::min(samples - done, ring - position_);
        std::memcpy(out + done, accumulator_ + position_, sizeof(float) * size_t(run));
        std::memset(accumulator_ + position_, 0, sizeof(float) * size_t(run));
        done += run;
        position_ = (position_ + run) % ring;
    }
}

// Only real output is kept, so the transform needs only the Hermitian part of
// the spectrum, (X[k] + conj X[n - k]) / 2: a real inverse transform serves.
void Ifft::frame(const TableRecord& real, const TableRecord& imag, const TableRecord* window) {
    const int n = size_;
    const int half = n / 2;
    const float* re = real.data.data();
    const float* im = imag.data.data();
    if (real.size() >= n && imag.size() >= n) {
        for (int k = 0; k <= half; ++k) {
            const int mirror = (n - k) % n;
            hermitianRe_[k] = 0.5f * (re[k] + re[mirror]);
            hermitianIm_[k] = 0.5f * (im[k] - im[mirror]);
        }
    } else {
        // The tables hold bins 0 ... n/2; the upper half is their mirror image.
        for (int k = 0; k <= half; ++k) {
            hermitianRe_[k] = re[k];
            hermitianIm_[k] = im[k];
        }
    }
    // The negative exponent of the sum: the inverse of the conjugate spectrum.
    for (int k = 0; k <= half; ++k) hermitianIm_[k] = -hermitianIm_[k];
    inverseReal(hermitianRe_, hermitianIm_, n, work_, scratch_);

    // Added in runs over which both the ring and the periodic sum are contiguous.
    const int ring = 2 * len_;
    const float* __restrict y = work_;
    const float* __restrict shape = window ? window->data.data() : nullptr;
    int to = position_;
    for (int j = 0; j < len_;) {
        const int k = j % n;  // the sum is periodic in n beyond the transform size
        const int run = std::min({len_ - j, n - k, ring - to});
        float* __restrict into = accumulator_ + to;
        if (shape) {
            for (int t = 0; t < run; ++t) into[t] += 4.0f * y[k + t] * shape[j + t];
        } else {
            for (int t = 0; t < run; ++t) into[t] += 4.0f * y[k + t];
        }
        j += run;
        to += run;
        if (to == ring) to = 0;
    }
}

}  // namespace spectral
