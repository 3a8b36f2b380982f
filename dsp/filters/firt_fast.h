// `firtFast`: the table convolution of `firt` by overlap-add over FFT blocks
// of the table's length N. Output is the direct convolution delayed by N - 1
// samples and scaled by 2N/M (M the FFT length), 1 for N a power of two.
//
// Buffers are made when the table arrives. A table edited while connected is
// re-transformed in the audio thread from the prepared buffers (no
// allocation); one grown beyond them is used up to the prepared length until
// it is sent again. No buffer grows beyond ten minutes at the rate or 2^27
// elements: a longer table is refused as out of memory.
//
// A table that needs larger buffers and arrives on the audio thread has them
// made on the disk thread; the old ones are freed there too. An offline
// (unpaced) render waits for them, so its samples are those of a table that
// arrives elsewhere. A paced cycle goes on filtering with the previous table
// until they are ready and takes the table as it is then, at a block start.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "dsp/filters/real_fft.h"
#include "objects/core/patch_object.h"
#include "objects/core/prepared_state.h"
#include "objects/core/table_input.h"

class EngineServices;
class TableRecord;

namespace filters {

class FirtFast : public PatchObject {
public:
    FirtFast(EngineServices* engine = nullptr, int id = 0);

    bool kin(float value, int index) override;
    void process(float** ins, float** outs) override;
    void reset() override;
    void setsamplerate(int samplesPerSecond) override;

    int blockLength() const { return n_; }
    int fftLength() const { return m_; }
    bool hasKernel() const { return loaded_ && n_ > 0; }
    // Whether larger buffers are being made for a table that arrived.
    bool awaitingBuffers() const { return buffers_.asked(); }

    // Everything sized by the largest block length N the object holds.
    struct Buffers {
        int capacity = 0;  // largest N
        RealFft fft;
        std::vector<double> kernel;   // packed spectrum, M values
        std::vector<double> input;    // M
        std::vector<double> result;   // M
        std::vector<double> overlap;  // N - 1
    };

private:
    static std::unique_ptr<Buffers> makeBuffers(int64_t capacity);  // throws std::bad_alloc
    void install(Buffers& fresh);     // swaps the object's buffers with `fresh`
    void unload(bool keepBuffers);
    void load(std::unique_lock<std::recursive_mutex>& guard, TableRecord& record, int size);  // releases the lock
    void takePreparedBuffers();
    void copyKernel(const float* table, int size);  // under the table's lock
    void transformKernel(int size);                  // sets m_
    void adopt(int size);                     // switches to a new N within capacity
    void convolveBlock();

    EngineServices* engine_;
    int id_;
    TableInput table_;
    uint32_t lastChange_ = 0;
    bool loaded_ = false;  // a kernel was made from the table
    int n_ = 0;
    int m_ = 0;
    int rate_ = 44100;  // bounds the FFT buffers to ten minutes of audio
    Buffers held_;
    int inCount_ = 0;
    int outPos_ = 0;
    PreparedState<Buffers> buffers_;
};

}  // namespace filters
