#include "dsp/filters/firt_fast.h"

#include <algorithm>
#include <mutex>
#include <new>

#include "objects/core/buffer_limits.h"
#include "objects/core/qel_error.h"
#include "objects/core/table_record.h"

namespace filters {

namespace {
const char* const kNotATable = "firtFast:: 1st input: this signal is not a table. Please remove this input-wire.";
const char* const kNoMemory = "firtFast:: sorry, not enough memory available.";
}  // namespace

FirtFast::FirtFast() {
    ains = 1;
    aouts = 1;
    kins = 1;
}

void FirtFast::copyKernel(const float* table, int size) {
    std::fill(kernel_.begin(), kernel_.end(), 0.0);
    std::copy(table, table + size, kernel_.begin());
}

void FirtFast::transformKernel(int size) {
    if (size == 0) return;
    m_ = convolutionSize(size);
    fft_.forward(kernel_.data(), m_);
    // forward/inverse leave a factor M/2; the remainder gives 2N/M overall.
    const double scale = 4.0 * size / (double(m_) * m_);
    for (int k = 0; k < m_; ++k) kernel_[size_t(k)] *= scale;
}

void FirtFast::adopt(int size) {
    if (size != n_) {
        n_ = size;
        reset();
    } else {
        std::fill(overlap_.begin(), overlap_.end(), 0.0);
    }
}

bool FirtFast::kin(float value, int index) {
    if (index != 0) return false;
    if (value == 0.0f) {
        table_.clear();
        std::vector<double>().swap(kernel_);
        n_ = 0;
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
    if (sameTable && record->lastChange == lastChange_ && !kernel_.empty() && size == n_) return false;
    try {
        if (size > capacity_ || kernel_.empty()) {
            const int capacity = std::max(size, capacity_);
            if (capacity > largestBuffer(rate_)) throw std::bad_alloc();  // before M could overflow
            const int m = convolutionSize(capacity);
            if (m > largestBuffer(rate_)) throw std::bad_alloc();
            RealFft fft;
            fft.prepare(m);
            const size_t length = size_t(m);
            std::vector<double> kernel(length), input(length), result(length);
            std::vector<double> overlap(size_t(std::max(capacity - 1, 0)));
            fft_ = std::move(fft);
            kernel_.swap(kernel);
            input_.swap(input);
            result_.swap(result);
            overlap_.swap(overlap);
            capacity_ = capacity;
        }
    } catch (const std::bad_alloc&) {
        std::vector<double>().swap(kernel_);
        n_ = 0;
        throw QelError(kNoMemory);
    }
    lastChange_ = record->lastChange;
    copyKernel(record->data.data(), size);
    guard.unlock();
    transformKernel(size);
    adopt(size);
    return false;
}

void FirtFast::setsamplerate(int samplesPerSecond) { rate_ = samplesPerSecond; }

void FirtFast::convolveBlock() {
    const int n = n_, m = m_;
    std::fill(input_.begin() + n, input_.begin() + m, 0.0);
    fft_.forward(input_.data(), m);
    RealFft::multiply(input_.data(), kernel_.data(), result_.data(), m);
    fft_.inverse(result_.data(), m);
    for (int k = 0; k < n - 1; ++k) {
        result_[size_t(k)] += overlap_[size_t(k)];
        overlap_[size_t(k)] = result_[size_t(k + n)];
    }
}

void FirtFast::process(float** ins, float** outs) {
    const float* in = ins[0];
    float* out = outs[0];
    TableRecord* record = kernel_.empty() ? nullptr : table_.record();
    if (record) {
        std::unique_lock<std::recursive_mutex> guard(record->lock);
        if (record->lastChange != lastChange_) {
            lastChange_ = record->lastChange;
            const int size = std::min(record->size(), capacity_);
            copyKernel(record->data.data(), size);
            guard.unlock();
            transformKernel(size);
            adopt(size);
        }
    }
    if (!record || n_ == 0) {
        std::fill(out, out + buffersize, 0.0f);
        return;
    }
    const int n = n_;
    for (int i = 0; i < buffersize; ++i) {
        input_[size_t(inCount_++)] = in[i];
        if (inCount_ == n) {
            convolveBlock();
            inCount_ = 0;
            outPos_ = 0;
        }
        out[i] = outPos_ < n ? float(result_[size_t(outPos_++)]) : 0.0f;
    }
}

void FirtFast::reset() {
    std::fill(overlap_.begin(), overlap_.end(), 0.0);
    std::fill(input_.begin(), input_.end(), 0.0);
    inCount_ = 0;
    outPos_ = n_;
}

}  // namespace filters
