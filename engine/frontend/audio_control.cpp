/*
 * Forwards the block on input 0 to the engine under its own id; without an engine, does nothing.
 */
#include "engine/frontend/audio_control.h"

#include "objects/core/engine_services.h"

AudioControl::AudioControl(EngineServices* engine, int id) : engine_(engine), id_(id) {
    ains = 1;
    kouts = 1;
}

void AudioControl::process(float** ins, float** outs) {
    (void)outs;
    if (engine_) engine_->sendSamples(ins[0], id_);
}
