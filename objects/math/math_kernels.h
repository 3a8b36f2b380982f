// Machinery every operator family shares: block loops that stay correct when
// the scheduler hands the same buffer as input and output, the integer
// truncation of the bitwise operators, the variant-command step, and the
// table-wise calculation under the tables' locks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "objects/core/table_record.h"
#include "platform/clock.h"

namespace math {

// Each chunk is read completely before any of it is written: an output that
// is the same buffer as an input stays correct, and the fixed-length inner
// loops vectorise without run-time alias checks.
constexpr int kChunk = 16;

// out[i] = f(a[i], b[i])
template <class F>
inline void mapPair(const float* a, const float* b, float* out, int n, F f) {
    int i = 0;
    for (; i + kChunk <= n; i += kChunk) {
        float r[kChunk];
        for (int j = 0; j < kChunk; ++j) r[j] = f(a[i + j], b[i + j]);
        for (int j = 0; j < kChunk; ++j) out[i + j] = r[j];
    }
    for (; i < n; ++i) out[i] = f(a[i], b[i]);
}

// out[i] = f(in[i], i)
template <class F>
inline void mapIndexed(const float* in, float* out, int n, F f) {
    int i = 0;
    for (; i + kChunk <= n; i += kChunk) {
        float r[kChunk];
        for (int j = 0; j < kChunk; ++j) r[j] = f(in[i + j], i + j);
        for (int j = 0; j < kChunk; ++j) out[i + j] = r[j];
    }
    for (; i < n; ++i) out[i] = f(in[i], i);
}

// out[i] = f(in[i])
template <class F>
inline void mapOne(const float* in, float* out, int n, F f) {
    mapIndexed(in, out, n, [&f](float x, int) { return f(x); });
}

// out[i] = f(...f(f(ins[0][i], ins[1][i]), ins[2][i])..., ins[count-1][i]), one pass over the block.
template <class F>
inline void foldMany(float* const* ins, int count, float* out, int n, F f) {
    int i = 0;
    for (; i + kChunk <= n; i += kChunk) {
        float r[kChunk];
        for (int j = 0; j < kChunk; ++j) r[j] = ins[0][i + j];
        for (int k = 1; k < count; ++k) {
            const float* in = ins[k] + i;
            for (int j = 0; j < kChunk; ++j) r[j] = f(r[j], in[j]);
        }
        for (int j = 0; j < kChunk; ++j) out[i + j] = r[j];
    }
    for (; i < n; ++i) {
        float r = ins[0][i];
        for (int k = 1; k < count; ++k) r = f(r, ins[k][i]);
        out[i] = r;
    }
}

// Truncation towards zero to a 32-bit integer. Values beyond the range
// saturate and NaN gives 0, where a plain conversion would be undefined.
inline int32_t truncToInt(float x) {
    if (!(x == x)) return 0;
    if (x >= 2147483648.0f) return INT32_MAX;
    if (x <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(x);
}

// +1 for "_UP", -1 for "_DWN", 0 for any other text.
inline int variantStep(const char* text) {
    if (!text) return 0;
    if (std::strcmp(text, "_UP") == 0) return 1;
    if (std::strcmp(text, "_DWN") == 0) return -1;
    return 0;
}

// The texts of one table input.
struct TableInputTexts {
    std::string notATable;
    std::string twoTables;
};

// "<prefix><ordinal> <port>: this signal is not a table. ..." and
// "<prefix><ordinal> input: WARNING: ..." as the table inputs raise them.
inline TableInputTexts tableInputTexts(const char* prefix, const char* ordinal, const char* notATablePort) {
    return {std::string(prefix) + ordinal + " " + notATablePort +
                ": this signal is not a table. Please remove this input-wire.",
            std::string(prefix) + ordinal +
                " input: WARNING: you have connected 2 or more tables to here. The last table is used; "
                "after a disconnect, none is used."};
}

// out[i] = f(a[i], b[i]) over the common length, holding all three locks
// (in the one global order; a table given twice is locked twice). Returns the
// number of elements written.
template <class F>
int32_t tableWise(TableRecord* a, TableRecord* b, TableRecord* out, F f) {
    TableLocks locks(a, b, out);
    const int32_t count = std::min({a->size(), b->size(), out->size()});
    const float* x = a->data.data();
    const float* y = b->data.data();
    float* z = out->data.data();
    for (int32_t i = 0; i < count; ++i) z[i] = f(x[i], y[i]);
    if (count > 0) out->markChanged();
    return count;
}

// out[i] = f(in[i]) over the common length, holding both locks.
template <class F>
int32_t tableWise(TableRecord* in, TableRecord* out, F f) {
    TableLocks locks(in, out);
    const int32_t count = std::min(in->size(), out->size());
    const float* x = in->data.data();
    float* z = out->data.data();
    for (int32_t i = 0; i < count; ++i) z[i] = f(x[i]);
    if (count > 0) out->markChanged();
    return count;
}

}  // namespace math
