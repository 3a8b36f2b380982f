// `midiMessage`: composes packed MIDI messages from their bytes, takes them
// apart, or (table shape) copies system-exclusive tables into a table of the
// patch and hands that table on.
#pragma once

#include <cstdint>

#include "objects/core/patch_object.h"

namespace midimessages {

class MidiMessage : public PatchObject {
public:
    enum class Shape { compose, decompose, table };

    MidiMessage();

    bool kin(float value, int index) override;
    bool kout(float* value, int index) override;
    bool conversate(char* text) override;

    Shape shape() const { return shape_; }

private:
    void setShape(Shape shape);

    Shape shape_ = Shape::compose;
    uint8_t bytes_[3] = {0, 0, 0};
    int length_ = 0;          // of the last decomposed message
    bool tableConnected_ = false;
    float table_ = 0.0f;
    enum class Answer { packed, parts, copied, table } answer_ = Answer::packed;
};

}  // namespace midimessages
