/*
 * Turns an audio input into spectra written to a real and an imaginary table. process copies each
 * block into a ring of 2 * len samples, and whenever shift new samples have gathered, frame takes
 * the latest len of them, applies the optional window, fits them to the transform size and writes
 * the scaled result. position_ and count_ carry over from block to block, so a frame may end
 * anywhere inside a block. The engine is then told whether the block produced a frame.
 */
#include <algorithm>
#include <cstring>

#include "objects/core/engine_services.h"
#include "objects/core/table_record.h"
#include "objects/spectral/spectral_objects.h"
#include "platform/clock.h"

namespace spectral {
namespace {

const SpectralTexts kFftTexts = {
    {"fft:: 1st input: this signal is not a table. Please remove this input-wire.",
     "fft:: 2nd input: this signal is not a table. Please remove this input-wire.",
     "fft:: 6th input: this signal is not a table. Please remove this input-wire."},
    {"fft:: 1st input: WARNING: you have connected 2 or more tables to here. The last table is used; after a "
     "disconnect, none is used.",
     "fft:: 2nd input: WARNING: you have connected 2 or more tables to here. The last table is used; after a "
     "disconnect, none is used.",
     "fft:: 6th input: WARNING: you have connected 2 or more tables to here. The last table is used; after a "
     "disconnect, none is used."},
    "fft:: 3nd controlinput: len can't be negative or greater than 8192.",
    "fft:: 4nd controlinput: shift can't be less than the buffersize according to the MPEG-4 SA standard.",
    "fft:: 5nd controlinput: size can't be negative or greater than 8192.",
    "fft:: 5th controlinput: FFT size must be a power of two.",
};

}  // namespace

Fft::Fft(EngineServices* engine, int id) : SpectralBase(kFftTexts), engine_(engine), id_(id) { kouts = 1; }

// The ring's size follows len_, so old samples and the old write position would mean nothing under
// a new length. count_ is kept, so the spacing of frames goes on undisturbed.
void Fft::lengthChanged() {
    std::fill_n(history_, 2 * kMaxPoints, 0.0f);
    position_ = 0;
}

void Fft::reset() {
    lengthChanged();
    count_ = 0;
}

void Fft::process(float** ins, float**) {
    TableRecord* real = real_.record();
    TableRecord* imag = imag_.record();
    if (!real || !imag) return;
    TableRecord* window = window_.record();
    bool framed = false;
    {
        TableLocks locks(real, imag, window);
        if (!usable(real, imag, window)) return;
        const float* in = ins[0];
        const int ring = 2 * len_;
        for (int i = 0; i < buffersize;) {
            // Stops at the next frame boundary. With shift 100, count_ 80 and a block of 64, the
            // first chunk is 20 samples, a frame is made, and the other 44 start the next count.
            // The minimum of 1 keeps the loop moving if shift_ has dropped to count_ or below.
            const int chunk = std::min(buffersize - i, std::max(1, shift_ - count_));
            // With a length of 0 there is no ring: copying is skipped, which also avoids a
            // remainder by zero, but samples are still counted.
            for (int done = 0; ring > 0 && done < chunk;) {
                const int run = std::min(chunk - done, ring - position_);
                std::memcpy(history_ + position_, in + i + done, sizeof(float) * size_t(run));
                done += run;
                position_ = (position_ + run) % ring;
            }
            i += chunk;
            count_ += chunk;
            if (count_ >= shift_) {
                count_ = 0;
                frame(*real, *imag, window);
                framed = true;
            }
        }
        // Marked once, after the last frame of the block and while the locks are still held.
        if (framed) {
            real->markChanged();
            imag->markChanged();
        }
    }
    // Outside the table locks: the receivers may lock tables of their own.
    if (engine_) engine_->sendNow(framed ? 1.0f : 0.0f, id_, 0);
}

// The last len samples, oldest first, windowed; a frame longer than the
// transform wraps around it (the defining sum taken over every sample).
void Fft::frame(TableRecord& real, TableRecord& imag, const TableRecord* window) {
    const int n = size_;
    // A frame that fits is built directly in work_; a longer one needs its own buffer because it
    // is folded into work_ afterwards.
    float* __restrict frame = len_ <= n ? work_ : frame_;
    const int ring = 2 * len_;
    // position_ is the next slot to write, so the frame ends just before it. With len 4, a ring of
    // 8 and position 2, from becomes 6: slots 6 and 7 are copied first, then 0 and 1.
    int from = position_ - len_;
    if (from < 0) from += ring;
    const int first = std::min(len_, ring - from);
    std::memcpy(frame, history_ + from, sizeof(float) * size_t(first));
    std::memcpy(frame + first, history_, sizeof(float) * size_t(len_ - first));
    if (window) {
        const float* __restrict shape = window->data.data();
        for (int j = 0; j < len_; ++j) frame[j] *= shape[j];
    }
    if (len_ <= n) {
        // Zero padding also removes what the previous frame left in work_.
        std::fill(work_ + len_, work_ + n, 0.0f);
    } else {
        std::memcpy(work_, frame, sizeof(float) * size_t(n));
        // With size 4 and len 10, samples 4 to 7 are added to places 0 to 3, and samples 8 and 9
        // to places 0 and 1.
        for (int j = n; j < len_; j += n) {
            const float* __restrict part = frame + j;
            const int count = std::min(n, len_ - j);
            for (int k = 0; k < count; ++k) work_[k] += part[k];
        }
    }
    forwardReal(work_, n, binsRe_, binsIm_, scratch_);

    // The positive exponent is the conjugate of the computed transform.
    const float scale = 1.0f / float(2 * n);
    const int half = n / 2;
    float* __restrict re = real.data.data();
    float* __restrict im = imag.data.data();
    // The second condition matters only for a size of 0, where it keeps bin 0 from being written.
    for (int k = 0; k <= half && k < n; ++k) {
        re[k] = binsRe_[k] * scale;
        im[k] = 0.0f - binsIm_[k] * scale;  // +0, not -0, for the real bins
    }
    // The upper half is written only if both tables have room for it. A real signal's bins mirror
    // each other as conjugates, so with n = 8 bin 5 comes from bin 3; the mirroring and the
    // conjugate above cancel, hence no minus sign here.
    if (real.size() >= n && imag.size() >= n) {
        for (int k = half + 1; k < n; ++k) {
            re[k] = binsRe_[n - k] * scale;
            im[k] = binsIm_[n - k] * scale;
        }
    }
}

}  // namespace spectral
