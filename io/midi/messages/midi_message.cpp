/*
 * Builds packed MIDI messages, splits them into bytes or copies one table into another, depending
 * on the current shape. An input that fires notes in answer_ what kind of result it left, and kout
 * reads the outputs from there. Table copies at audio time are made in place when the target has
 * room, or else posted in one atomic slot for the disk thread. Two counters, asked and made, show
 * whether a posted copy is still under way.
 */
#include "io/midi/messages/midi_message.h"

#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "io/midi/common/packed_message.h"
#include "objects/core/qel_error.h"
#include "objects/core/refusal.h"
#include "objects/core/table_record.h"
#include "objects/core/table_registry.h"
#include "platform/thread.h"

namespace midimessages {
namespace {

void copyTable(TableRecord& source, TableRecord& target) {
    TableLocks hold(&source, &target);
    if (&source != &target) {
        target.data = source.data;
        target.markChanged();
    }
}

// Both handles share one word, so that a single atomic exchange moves the pair and no source meets
// another copy's target. Handle bits 1 and 2 give 0x0000000100000002.
uint64_t copyOf(float source, float target) {
    return uint64_t(TableRegistry::bitsOf(source)) << 32 | TableRegistry::bitsOf(target);
}

// On the disk thread (or in place of it): the copy with whatever room it needs.
void copyGrowing(uint64_t tables) {
    const float source = TableRegistry::floatOf(uint32_t(tables >> 32));
    const float target = TableRegistry::floatOf(uint32_t(tables));
    std::vector<float> room, old;  // freed after the locks are given back
    // Room is reserved with no table lock held, so a slow allocation holds up nobody who needs the
    // tables. The measured size may be stale by then and is compared again under both locks:
    // measured 300, since grown to 5000, can mean another round.
    for (;;) {
        size_t size;
        {
            const TableRegistry::Pin from(source);
            if (!from) return;
            std::lock_guard<std::recursive_mutex> hold(from->lock);
            size = from->data.size();
        }
        try {
            room.reserve(size);
        } catch (const std::bad_alloc&) {
            return;  // the target keeps its content
        }
        const TableRegistry::Pin from(source), to(target);
        if (!from || !to) return;
        TableLocks hold(from.get(), to.get());
        if (from.get() == to.get()) return;
        if (from->data.size() <= to->data.capacity()) {
            to->data = from->data;
        } else if (from->data.size() <= room.capacity()) {
            // The assignment fits the reserved room and the swaps only exchange buffers, so
            // nothing is allocated or freed under the locks.
            room.assign(from->data.begin(), from->data.end());
            old.swap(to->data);
            to->data.swap(room);
        } else {
            continue;  // the source grew meanwhile
        }
        to->markChanged();
        return;
    }
}

}  // namespace

MidiMessage::MidiMessage() { setShape(Shape::compose); }

MidiMessage::~MidiMessage() {
    if (diskThread_) disk::remove(this);
    // A copy still posted was already answered as made, so it is carried out here rather than
    // lost.
    if (const uint64_t tables = pendingCopy_.exchange(0)) copyGrowing(tables);
}

// The job is added on the first entry into the table shape and stays until destruction. Leaving
// that shape forgets the connected table, but a posted copy carries its own handles and still goes
// ahead.
void MidiMessage::setShape(Shape shape) {
    if (shape_ == Shape::table && shape != Shape::table) {
        tableConnected_ = false;
        table_ = 0.0f;
    }
    shape_ = shape;
    if (shape == Shape::table && !diskJob_) {
        diskJob_ = true;
        diskThread_ = disk::add(this);
    }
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
            // Only the low 8 bits are kept: 356 is 0x164 and becomes 0x64, which is 100.
            bytes_[index] = static_cast<uint8_t>(midi::truncated(value, 0) & 0xFF);
            return false;
        }
        answer_ = Answer::packed;
        return index == 3;
    case Shape::decompose: {
        // A table handle arrives as a float too, so it is looked up first and passed over without
        // a refusal.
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
            // The new table is connected before the warning goes out, so it is in use even though
            // the call ends in a refusal.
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
            if (diskThread_ && platform::onAudioThread()) {
                copyInsideABlock(value, *source, *target);
            } else {
                // An older posted copy must land first, or it could overwrite this newer one.
                settleCopies();
                copyTable(*source, *target);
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

void MidiMessage::copyInsideABlock(float source, TableRecord& sourceRecord, TableRecord& targetRecord) {
    // With a posted copy outstanding, a small source copied directly could be overwritten by the
    // larger one asked before it. It goes through the slot instead.
    if (copiesMade_.load(std::memory_order_acquire) == copiesAsked_.load(std::memory_order_relaxed)) {
        TableLocks hold(&sourceRecord, &targetRecord);
        // A copy within the target's room allocates nothing.
        if (&sourceRecord == &targetRecord) return;
        if (sourceRecord.data.size() <= targetRecord.data.capacity()) {
            targetRecord.data = sourceRecord.data;
            targetRecord.markChanged();
            return;
        }
    }
    // The slot is filled before the count is raised: a disk thread that reads the new count also
    // finds the copy, and cannot report it made without having taken it.
    pendingCopy_.store(copyOf(source, table_), std::memory_order_release);
    const uint32_t mine = copiesAsked_.load(std::memory_order_relaxed) + 1;
    copiesAsked_.store(mine, std::memory_order_release);
    disk::wake();
    if (!disk::unpaced()) return;
    while (copiesMade_.load(std::memory_order_acquire) != mine) {
        disk::wake();
        std::this_thread::yield();
    }
}

void MidiMessage::settleCopies() {
    while (copiesMade_.load(std::memory_order_acquire) != copiesAsked_.load(std::memory_order_acquire)) {
        disk::wake();
        std::this_thread::yield();
    }
}

void MidiMessage::serviceDisk() {
    // Read first: a copy asked after this is either taken below or seen next time.
    const uint32_t asked = copiesAsked_.load(std::memory_order_acquire);
    if (const uint64_t tables = pendingCopy_.exchange(0, std::memory_order_acq_rel)) copyGrowing(tables);
    // Stored after the copy, because waiters take equal counts to mean that the target is settled.
    // If a second copy is posted after asked was read as 1, made becomes 1 even if that copy was
    // taken too; the next round brings it to 2.
    copiesMade_.store(asked, std::memory_order_release);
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
        // Outputs past the message's length stay silent: 0x0AC5 has length 2, so it gives 197 and
        // 10 and nothing at index 2.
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
