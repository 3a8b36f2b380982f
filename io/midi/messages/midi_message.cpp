#include "io/midi/messages/midi_message.h"

#include <cstring>

#include "io/midi/common/packed_message.h"
#include "objects/core/qel_error.h"
#include "objects/core/refusal.h"
#include "objects/core/table_record.h"
#include "objects/core/table_registry.h"

namespace midimessages {

MidiMessage::MidiMessage() { setShape(Shape::compose); }

void MidiMessage::setShape(Shape shape) {
    if (shape_ == Shape::table && shape != Shape::table) {
        tableConnected_ = false;
        table_ = 0.0f;
    }
    shape_ = shape;
    switch (shape) {
    case Shape::compose: kins = 4; kouts = 1; break;
    case Shape::decompose: kins = 1; kouts = 4; break;
    case Shape::table: kins = 3; kouts = 2; break;
    }
}

bool MidiMessage::conversate(char* text) {
    if (std::strcmp(text, "_UP") == 0) {
        if (shape_ == Shape::compose) setShape(Shape::decompose);
        else if (shape_ == Shape::decompose) setShape(Shape::table);
    } else if (std::strcmp(text, "_DWN") == 0) {
        if (shape_ == Shape::table) setShape(Shape::decompose);
        else if (shape_ == Shape::decompose) setShape(Shape::compose);
    }
    return false;
}

bool MidiMessage::kin(float value, int index) {
    switch (shape_) {
    case Shape::compose:
        if (index >= 0 && index <= 2) {
            bytes_[index] = static_cast<uint8_t>(midi::truncated(value, 0) & 0xFF);
            return false;
        }
        answer_ = Answer::packed;
        return index == 3;
    case Shape::decompose: {
        if (index != 0 || TableRegistry::lookup(value)) return false;
        const int status = midi::statusOf(value);
        length_ = midi::messageLength(status);
        if (length_ == 0) return refusal::refuse("midiMessage:: 1st input: this input is not a valid midi Message.");
        bytes_[0] = static_cast<uint8_t>(status);
        bytes_[1] = static_cast<uint8_t>(midi::data1Of(value));
        bytes_[2] = static_cast<uint8_t>(midi::data2Of(value));
        answer_ = Answer::parts;
        return true;
    }
    case Shape::table:
        if (index == 1) {
            if (value == 0.0f) {
                tableConnected_ = false;
                table_ = 0.0f;
                return false;
            }
            if (!TableRegistry::lookup(value)) return refusal::refuse("midiMessage: this input is for tables only.");
            const bool second = tableConnected_;
            table_ = value;
            tableConnected_ = true;
            if (second)
                return refusal::refuse("midiMessage ::1st input: WARNING: you have connected 2 or more tables to here. The last table is used; after any disconnect, none is used.");
            return false;
        }
        if (index == 0) {
            if (!tableConnected_) return false;
            TableRecord* source = TableRegistry::lookup(value);
            TableRecord* target = TableRegistry::lookup(table_);
            if (!source || !target) return false;
            {
                TableLocks hold(source, target);
                if (source != target) {
                    target->data = source->data;
                    target->markChanged();
                }
            }
            answer_ = Answer::copied;
            return true;
        }
        if (index == 2 && tableConnected_ && TableRegistry::lookup(table_)) {
            answer_ = Answer::table;
            return true;
        }
        return false;
    }
    return false;
}

bool MidiMessage::kout(float* value, int index) {
    switch (answer_) {
    case Answer::packed:
        if (index != 0) return false;
        *value = midi::pack(bytes_[0], bytes_[1], bytes_[2]);
        return true;
    case Answer::parts:
        if (index == 3) {
            *value = 0.0f;
            return true;
        }
        if (index < 0 || index >= length_) return false;
        *value = static_cast<float>(bytes_[index]);
        return true;
    case Answer::copied:
        if (index != 1) return false;
        *value = 1.0f;
        return true;
    case Answer::table:
        if (index != 0) return false;
        *value = table_;
        return true;
    }
    return false;
}

}  // namespace midimessages
