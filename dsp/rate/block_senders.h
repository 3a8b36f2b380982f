// Objects the engine makes that send one control value per audio block from
// inside `process`, through the engine's `sendNow` on their control output 0.
#pragma once

#include "objects/core/engine_services.h"
#include "objects/core/patch_object.h"
#include "objects/core/table_input.h"

namespace rate {

class BlockSender : public PatchObject {
protected:
    BlockSender(EngineServices* engine, int id) : engine_(engine), id_(id) {}
    void send(float value) {
        if (engine_) engine_->sendNow(value, id_, 0);
    }

private:
    EngineServices* engine_;
    int id_;
};

// Sends 0 at every block: a clock for the trigger inputs of control-rate objects.
// Audio input 0 only puts it in the schedule; its samples are ignored.
class KRate : public BlockSender {
public:
    KRate(EngineServices* engine, int id);
    void process(float** ins, float** outs) override;
};

// Sends the first sample of every block.
class Decimate : public BlockSender {
public:
    Decimate(EngineServices* engine, int id);
    void process(float** ins, float** outs) override;
};

// Sends the mean of every block, or with a window table (control 0) of at least
// one block the windowed sum; with a shorter table nothing.
class Downsamp : public BlockSender {
public:
    Downsamp(EngineServices* engine, int id);
    bool kin(float value, int index) override;
    void process(float** ins, float** outs) override;

private:
    TableInput window_;
};

}  // namespace rate
