// Records audio blocks into a table (control 0) and sends a value per block
// through the engine. Simple mode (initial) copies each block to the start of
// the table. Full mode ("_UP"; "_DWN" goes back) adds control 1 recording
// on/off, control 2 start and control 3 end position (in samples, -1 or whole
// numbers from 0), and audio output 0 with the write position in sample 0.
// Start -1 records circularly; otherwise from start while below end.
#pragma once

#include <cstdint>

#include "objects/core/engine_services.h"
#include "objects/core/patch_object.h"
#include "objects/core/table_input.h"

namespace rate {

class SBlock : public PatchObject {
public:
    SBlock(EngineServices* engine, int id);
    bool kin(float value, int index) override;
    void process(float** ins, float** outs) override;
    bool conversate(char* text) override;
    void reset() override;

private:
    // The sample position of a start or end input, or false for values it ignores.
    static bool positionFrom(float value, int64_t& position);
    // Where this block lands, or -1 when nothing is recorded; updates the write position.
    int64_t record(const float* block, float& sent);

    EngineServices* engine_;
    int id_;
    TableInput table_;
    bool recording_ = true;
    bool full_ = false;
    int64_t start_ = 0;
    int64_t end_ = -1;
    int64_t write_ = 0;
};

}  // namespace rate
