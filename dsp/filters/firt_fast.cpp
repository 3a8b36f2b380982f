/*
 * Convolves the input with a table in blocks of N samples, playing each result while the next
 * block is collected. A table sent to kin reaches load, which copies it under the table's lock and
 * transforms the copy after releasing it, so filtering needs no lock. Process first takes finished
 * buffers, then reloads an edited table, then runs the samples. The state must agree: n_ stays
 * within held_.capacity, and an install is followed by load or unload.
 */
#include "dsp/filters/firt_fast.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <utility>

#include "objects/core/buffer_limits.h"
#include "objects/core/disk_thread.h"
#include "objects/core/engine_services.h"
#include "objects/core/qel_error.h"
#include "objects/core/refusal.h"
#include "objects/core/table_record.h"
#include "platform/thread.h"

namespace filters {

namespace {
const char* const kNotATable = "firtFast:: 1st input: this signal is not a table. Please remove this input-wire.";
const char* const kNoMemory = "firtFast:: sorry, not enough memory available.";
}  // namespace

FirtFast::FirtFast(EngineServices* engine, int id) : engine_(engine), id_(id), buffers_(makeBuffers) {
    ains = 1;
    aouts = 1;
    kins = 1;
}

std::unique_ptr<FirtFast::Buffers> FirtFast::makeBuffers(int64_t capacity) {
    auto made = std::make_unique<Buffers>();
    const int m = convolutionSize(int(capacity));
    made->fft.prepare(m);
    const size_t length = size_t(m);
    made->kernel.assign(length, 0.0);
    made->input.assign(length, 0.0);
    made->result.assign(length, 0.0);
    made->overlap.assign(size_t(std::max<int64_t>(capacity - 1, 0)), 0.0);
    made->capacity = int(capacity);
    return made;
}

void FirtFast::install(Buffers& fresh) {
    std::swap(held_, fresh);
}

// On the audio thread the buffers stay (freeing there is not allowed); a
// later table within them reuses them as fresh ones would be used.
void FirtFast::unload(bool keepBuffers) {
    // Swapping with an empty vector releases the memory, which clear() would not do. Capacity
    // keeps its value, so kin relies on loaded_ to know that buffers must be made again.
    if (!keepBuffers) std::vector<double>().swap(held_.kernel);
    loaded_ = false;
    n_ = 0;
}

void FirtFast::copyKernel(const float* table, int size) {
    // The buffer still holds the earlier spectrum, and the transform needs zeros from N up to M.
    std::fill(held_.kernel.begin(), held_.kernel.end(), 0.0);
    std::copy(table, table + size, held_.kernel.begin());
}

void FirtFast::transformKernel(int size) {
    if (size == 0) return;
    m_ = convolutionSize(size);
    held_.fft.forward(held_.kernel.data(), m_);
    // forward/inverse leave a factor M/2; the remainder gives 2N/M overall.
    const double scale = 4.0 * size / (double(m_) * m_);
    // For N = 3, M is 8 and the scale 12/64 = 0.1875; the inverse's factor of 4 makes that 0.75,
    // which is 2N/M.
    for (int k = 0; k < m_; ++k) held_.kernel[size_t(k)] *= scale;
}

void FirtFast::adopt(int size) {
    // A new N invalidates the partly filled block and the read position, so all restarts. With the
    // same N only the old kernel's tail is dropped, and input already collected goes into the next
    // block.
    if (size != n_) {
        n_ = size;
        reset();
    } else {
        std::fill(held_.overlap.begin(), held_.overlap.end(), 0.0);
    }
}

// Size must fit both the table and held_.capacity. The change count is read under the same lock as
// the samples, so an edit made during the transform is noticed at a later block.
void FirtFast::load(std::unique_lock<std::recursive_mutex>& guard, TableRecord& record, int size) {
    lastChange_ = record.lastChange;
    copyKernel(record.data.data(), size);
    guard.unlock();
    transformKernel(size);
    adopt(size);
    loaded_ = true;
}

bool FirtFast::kin(float value, int index) {
    if (index != 0) return false;
    const bool audioTime = platform::onAudioThread();
    if (value == 0.0f) {
        table_.clear();
        buffers_.drop();
        unload(audioTime);
        return false;
    }
    TableInput incoming;
    incoming.receive(value, kNotATable, kNotATable);  // a second table is no fault here
    const bool sameTable = table_.handle() == incoming.handle();
    table_ = incoming;
    TableRecord* record = table_.record();
    if (!record) return false;
    std::unique_lock<std::recursive_mutex> guard(record->lock);
    const int size = record->size();
    // The same table again, unchanged: keep convolving without a break.
    if (sameTable && record->lastChange == lastChange_ && loaded_ && size == n_ && !buffers_.asked()) return false;
    // Unloading off the audio thread empties the kernel, so there a missing load calls for new
    // buffers; on the audio thread unloaded buffers remain and can be refilled.
    const bool grow = size > held_.capacity || (audioTime ? held_.kernel.empty() : !loaded_);
    if (!grow) {
        buffers_.drop();
        load(guard, *record, size);
        return false;
    }
    const int capacity = std::max(size, held_.capacity);
    // Checked before M is computed, which could overflow.
    if (capacity > largestBuffer(rate_) || convolutionSize(capacity) > largestBuffer(rate_)) {
        buffers_.drop();
        unload(audioTime);
        return refusal::refuse(kNoMemory);
    }
    if (!audioTime) {
        buffers_.drop();
        try {
            std::unique_ptr<Buffers> fresh = makeBuffers(capacity);
            install(*fresh);
        } catch (const std::bad_alloc&) {
            unload(false);
            throw QelError(kNoMemory);
        }
    } else {
        buffers_.ask(capacity);
        auto* ready = buffers_.collect(disk::unpaced());
        if (!ready) return false;  // paced: the previous table plays on meanwhile
        // A result without a state means the allocation failed. After a swap, the retired result
        // carries the old buffers away.
        const bool made = ready->state != nullptr;
        if (made) install(*ready->state);
        buffers_.retire(ready);
        if (!made) {
            unload(true);
            return refusal::refuse(kNoMemory);
        }
    }
    load(guard, *record, size);
    return false;
}

void FirtFast::takePreparedBuffers() {
    auto* ready = buffers_.collect(disk::unpaced());
    if (!ready) return;
    const bool made = ready->state != nullptr;
    if (made) install(*ready->state);
    buffers_.retire(ready);
    TableRecord* record = made ? table_.record() : nullptr;
    if (!record) {
        unload(true);
        if (!made && engine_) engine_->appendError(kNoMemory, id_);
        return;
    }
    std::unique_lock<std::recursive_mutex> guard(record->lock);
    // The table may have changed size since the request, so its size is read again and cut to the
    // room made.
    load(guard, *record, std::min(record->size(), held_.capacity));
}

void FirtFast::setsamplerate(int samplesPerSecond) { rate_ = samplesPerSecond; }

void FirtFast::convolveBlock() {
    const int n = n_, m = m_;
    std::fill(held_.input.begin() + n, held_.input.begin() + m, 0.0);
    held_.fft.forward(held_.input.data(), m);
    RealFft::multiply(held_.input.data(), held_.kernel.data(), held_.result.data(), m);
    held_.fft.inverse(held_.result.data(), m);
    // The block yields 2N - 1 values: the first N - 1 take the stored tail, and those from N on
    // become the next one. For N = 3, result[3] and result[4] are kept.
    for (int k = 0; k < n - 1; ++k) {
        held_.result[size_t(k)] += held_.overlap[size_t(k)];
        held_.overlap[size_t(k)] = held_.result[size_t(k + n)];
    }
}

void FirtFast::process(float** ins, float** outs) {
    const float* in = ins[0];
    float* out = outs[0];
    takePreparedBuffers();
    // While new buffers are made the previous kernel goes on as it is.
    const bool awaiting = buffers_.asked();
    TableRecord* record = loaded_ && !awaiting ? table_.record() : nullptr;
    if (record) {
        std::unique_lock<std::recursive_mutex> guard(record->lock);
        if (record->lastChange != lastChange_) load(guard, *record, std::min(record->size(), held_.capacity));
    }
    if (!(record || (loaded_ && awaiting)) || n_ == 0) {
        std::fill(out, out + buffersize, 0.0f);
        return;
    }
    const int n = n_;
    for (int i = 0; i < buffersize; ++i) {
        held_.input[size_t(inCount_++)] = in[i];
        // The sample that completes a block also plays its first result: with N = 4, input 3
        // triggers the transform and output 3 is result[0].
        if (inCount_ == n) {
            convolveBlock();
            inCount_ = 0;
            outPos_ = 0;
        }
        out[i] = outPos_ < n ? float(held_.result[size_t(outPos_++)]) : 0.0f;
    }
}

void FirtFast::reset() {
    std::fill(held_.overlap.begin(), held_.overlap.end(), 0.0);
    std::fill(held_.input.begin(), held_.input.end(), 0.0);
    inCount_ = 0;
    // A read position of N means nothing is left to play, so zeros go out until a block completes.
    outPos_ = n_;
}

}  // namespace filters
