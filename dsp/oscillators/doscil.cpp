// `doscil`: plays its table once at the table's own sample rate each time it
// is restarted.
#include <mutex>

#include "dsp/common/interpolation.h"
#include "dsp/oscillators/oscillator_support.h"
#include "dsp/oscillators/oscillators.h"
#include "objects/core/table_input.h"
#include "objects/core/table_record.h"

namespace oscillators {
namespace {

const char* const kNotATable = "doscil:: 1st input: this signal is not a table. Please remove this input-wire.";
const char* const kTwoTables =
    "doscil:: 1st input: WARNING: you have connected 2 or more tables to here. The last table is used; "
    "after a disconnect, none is used.";

class Doscil final : public PatchObject {
public:
    Doscil() {
        aouts = 1;
        kins = 2;
    }

    bool kin(float value, int index) override {
        if (index == 0) {
            if (!receiveTable(table_, value, kNotATable, kTwoTables, [this] { moveToTheEnd(); })) return false;
        } else if (index == 1) {
            phase_ = 0.0;
        }
        return false;
    }

    void process(float**, float** outs) override {
        float* out = outs[0];
        const int count = buffersize;
        TableRecord* record = table_.record();
        if (!record) return fillFrom(out, 0, count);
        std::lock_guard<std::recursive_mutex> guard(record->lock);
        const int n = record->size();
        const double step = double(record->sampleRate) * invRate_;
        // A table without a (positive) rate of its own never moves, so it stays silent.
        if (!(n > phase_ && n != 0 && step > 0.0)) return fillFrom(out, 0, count);
        const float* data = record->data.data();
        const int quality = quality_;
        const dsp::SincSteps sinc(quality);
        for (int j = 0; j < count; ++j) {
            out[j] = dsp::interpolatedRead(data, n, phase_, quality, sinc);
            phase_ += step;
            if (phase_ >= n) return fillFrom(out, j + 1, count);
        }
    }

    bool isAudioSource() override { return true; }
    void setsamplerate(int rate) override {
        if (rate > 0) invRate_ = 1.0f / float(rate);
    }
    void setinterqual(int quality) override { quality_ = quality; }

private:
    // A newly connected table waits silent at its end for a restart.
    void moveToTheEnd() {
        TableRecord* record = table_.record();
        if (!record) return;
        std::lock_guard<std::recursive_mutex> guard(record->lock);
        phase_ = record->size();
    }

    TableInput table_;
    double phase_ = 0.0;  // double, so long tables play at an exact rate to their end
    float invRate_ = 1.0f / 44100.0f;
    int quality_ = 0;
};

}  // namespace

std::unique_ptr<PatchObject> makeDoscil(const ObjectContext&) { return std::make_unique<Doscil>(); }

}  // namespace oscillators
