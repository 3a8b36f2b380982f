// `midiMessage`: composes packed MIDI messages from their bytes, takes them
// apart, or (table shape) copies system-exclusive tables into a table of the
// patch and hands that table on.
//
// A copy made inside a block that needs more room than the target table has
// is made on the disk thread. While the cycle runs unpaced the delivery waits
// for it; paced, the target keeps its old content until the copy is in, and
// later copies made meanwhile follow it there (the last one wins).
#pragma once

#include <atomic>
#include <cstdint>

#include "objects/core/disk_thread.h"
#include "objects/core/patch_object.h"

class TableRecord;

namespace midimessages {

class MidiMessage : public PatchObject, private disk::Job {
public:
    enum class Shape { compose, decompose, table };

    MidiMessage();
    ~MidiMessage() override;

    bool kin(float value, int index) override;
    bool kout(float* value, int index) override;
    bool conversate(char* text) override;

    Shape shape() const { return shape_; }

private:
    void setShape(Shape shape);
    void copyInsideABlock(float source, TableRecord& sourceRecord, TableRecord& targetRecord);
    void serviceDisk() override;
    void settleCopies();

    bool diskJob_ = false;     // added to the disk thread (once, on entering the table shape)
    bool diskThread_ = false;  // and the disk thread runs
    std::atomic<uint64_t> pendingCopy_{0};  // handle bits: source high, target low; 0 = none
    std::atomic<uint32_t> copiesAsked_{0};  // written inside blocks only
    std::atomic<uint32_t> copiesMade_{0};   // written by the disk thread only

    Shape shape_ = Shape::compose;
    uint8_t bytes_[3] = {0, 0, 0};
    int length_ = 0;          // of the last decomposed message
    bool tableConnected_ = false;
    float table_ = 0.0f;
    enum class Answer { packed, parts, copied, table } answer_ = Answer::packed;
};

}  // namespace midimessages
