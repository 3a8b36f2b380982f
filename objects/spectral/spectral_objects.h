// `fft` analyses its audio input frame by frame into a real-part and an
// imaginary-part table; `ifft` reads a spectrum from two tables every frame and
// synthesises audio by overlap-add. A frame of `len` samples is taken every
// `shift` samples, optionally windowed by a table, with a transform of `size`
// points. Both keep their rings and work buffers at the largest size, so
// processing allocates nothing.
#pragma once

#include "objects/core/patch_object.h"
#include "objects/core/table_input.h"
#include "objects/spectral/real_fft.h"

class EngineServices;
class TableRecord;

namespace spectral {

// The message texts of one of the two objects.
struct SpectralTexts {
    const char* notATable[3];  // real, imaginary, window input
    const char* twoTables[3];
    const char* len;
    const char* shift;
    const char* sizeRange;
    const char* sizePowerOfTwo;
};

// Settings and table inputs shared by `fft` and `ifft` (control inputs 0 ... 5).
class SpectralBase : public PatchObject {
public:
    bool kin(float value, int index) override;

protected:
    explicit SpectralBase(const SpectralTexts& texts);
    virtual void lengthChanged() = 0;

    // The held tables when they can take a frame now (checked under their locks).
    bool usable(const TableRecord* real, const TableRecord* imag, const TableRecord* window) const;

    const SpectralTexts& texts_;
    int len_ = 512;
    int shift_ = 512;
    int size_ = 512;
    int count_ = 0;  // samples since the last frame
    TableInput real_, imag_, window_;
};

class Fft : public SpectralBase {
public:
    Fft(EngineServices* engine, int id);
    void process(float** ins, float** outs) override;
    void reset() override;

private:
    void lengthChanged() override;
    void frame(TableRecord& real, TableRecord& imag, const TableRecord* window);

    EngineServices* engine_;
    int id_;
    int position_ = 0;  // next write position in the history ring
    float history_[2 * kMaxPoints] = {};
    float frame_[kMaxPoints] = {};  // a frame longer than the transform, before folding
    alignas(64) float work_[kMaxPoints] = {};
    float binsRe_[kMaxPoints / 2 + 1] = {};
    float binsIm_[kMaxPoints / 2 + 1] = {};
    FftScratch scratch_;
};

class Ifft : public SpectralBase {
public:
    Ifft();
    void process(float** ins, float** outs) override;
    void reset() override;

private:
    void lengthChanged() override;
    void frame(const TableRecord& real, const TableRecord& imag, const TableRecord* window);
    void emit(float* out, int samples);

    int position_ = 0;  // read position in the overlap-add ring
    float accumulator_[2 * kMaxPoints] = {};
    alignas(64) float work_[kMaxPoints] = {};
    float hermitianRe_[kMaxPoints / 2 + 1] = {};
    float hermitianIm_[kMaxPoints / 2 + 1] = {};
    FftScratch scratch_;
};

}  // namespace spectral
