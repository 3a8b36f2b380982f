/*
 * Reduces an audio block to one control value and hands it to the engine through the base class's
 * send, which does nothing without an engine. KRate and Decimate send on every call of process.
 * Downsamp keeps a window table between calls, set through kin, and picks the windowed sum, the
 * mean or no send from it.
 */
#include "dsp/rate/block_senders.h"

#include <mutex>

#include "objects/core/table_record.h"

namespace rate {

KRate::KRate(EngineServices* engine, int id) : BlockSender(engine, id) {
    ains = 1;
    kouts = 1;
}

void KRate::process(float**, float**) { send(0.0f); }

Decimate::Decimate(EngineServices* engine, int id) : BlockSender(engine, id) {
    ains = 1;
    kouts = 1;
}

void Decimate::process(float** ins, float**) { send(ins[0][0]); }

Downsamp::Downsamp(EngineServices* engine, int id) : BlockSender(engine, id) {
    ains = 1;
    kins = 1;
    kouts = 1;
}

bool Downsamp::kin(float value, int index) {
    // Refused or not, nothing else happens here.
    if (index == 0)
        (void)window_.accept(value, "downsamp:: 1st input: this signal is not a table. Please remove this input-wire.",
                             "downsamp:: 1st input: WARNING: you have connected 2 or more tables to here. "
                             "The last table is used; after a disconnect, none is used.");
    return false;
}

void Downsamp::process(float** ins, float**) {
    const float* in = ins[0];
    double sum = 0.0;
    if (TableRecord* window = window_.record()) {
        {
            std::lock_guard<std::recursive_mutex> guard(window->lock);
            if (window->size() < buffersize) return;  // too short: nothing to send
            const float* weights = window->data.data();
            // The sum is not divided by the length: weights 0.5, 0, 0, 2 on samples 1, 2, 3, 6
            // send 12.5.
            for (int i = 0; i < buffersize; ++i) sum += double(weights[i]) * in[i];
        }
        send(float(sum));  // outside the lock: receivers may take the same table
        return;
    }
    for (int i = 0; i < buffersize; ++i) sum += in[i];
    // An empty block divides by 1 and sends 0.
    send(float(sum / (buffersize > 0 ? buffersize : 1)));
}

}  // namespace rate
