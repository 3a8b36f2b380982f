#include "io/midi/files/midi_to_disk.h"

#include <cmath>
#include <cstring>

#include "io/midi/common/packed_message.h"
#include "io/midi/files/midi_from_disk.h"
#include "io/midi/smf/midi_file_writer.h"
#include "io/midi/smf/smf_format.h"
#include "objects/core/file_names.h"
#include "objects/core/qel_error.h"
#include "objects/core/table_record.h"
#include "objects/core/table_registry.h"

namespace midifiles {

MidiToDisk::MidiToDisk(EngineServices* engine, int id) : clock(nowMs), engine_(engine), id_(id) {
    kins = 2;
    kouts = 0;
    names_.emplace_back(kDefaultName);
}

MidiToDisk::~MidiToDisk() { finish(); }

void MidiToDisk::finish() {
    recorders::remove(this);
    finishRecording();
}

void MidiToDisk::finishRecording() {
    std::lock_guard<std::mutex> hold(fileLock_);
    if (!writer_) return;
    writer_->finish();
    writer_.reset();
}

void MidiToDisk::start(const std::string& path) {
    auto writer = std::make_unique<MidiFileWriter>();
    if (!writer->open(path.c_str())) throw QelError("midiToDisk:: 1st input: error creating the midi file.");
    writer->header(0, 0, 480);
    writer->startTrack();
    writer->tempo(480000);
    {
        std::lock_guard<std::mutex> hold(fileLock_);
        writer_ = std::move(writer);
        startMs_ = clock();
    }
    recorders::add(this);
}

bool MidiToDisk::kin(float value, int index) {
    if (index == 0) {
        warned_ = false;
        const int number = midi::truncated(value);
        if (number == 0) {
            finish();
        } else {
            if (number < 0 || number > static_cast<int>(names_.size()))
                throw QelError("midiToDisk:: that file number does not have a name.");
            if (!writer_) start(names_[static_cast<size_t>(number - 1)]);
        }
    } else if (index == 1) {
        record(value);
    }
    return false;
}

void MidiToDisk::record(float message) {
    std::lock_guard<std::mutex> hold(fileLock_);
    if (!writer_) {
        if (warned_) return;
        warned_ = true;
        throw QelError("midiMessage:: 1st input: one time warning: writing is not started (use the 1st input to do so).");
    }
    // Ticks since the start, less those written: whole milliseconds without drift.
    const double elapsed = std::floor(clock() - startMs_);
    const int64_t ticks = static_cast<int64_t>(elapsed < 0 ? 0 : elapsed);
    if (ticks > writer_->absoluteTime()) writer_->addTime(static_cast<uint32_t>(ticks - writer_->absoluteTime()));

    if (TableRecord* table = TableRegistry::lookup(message)) {
        std::vector<float> bytes;
        {
            TableLocks hold(table);
            bytes = table->data;
        }
        if (!bytes.empty() && (static_cast<int>(bytes.front()) & 0xFF) == 0xF0) {
            writeSysex(bytes);
            return;
        }
        throw QelError("Error: this isn't a valid midiMessage.");
    }
    const int status = midi::statusOf(message);
    const int length = midi::messageLength(status);
    if (length == 0) throw QelError("Error: this isn't a valid midiMessage.");
    // System messages have no place among a track's events: written raw, 0xFF
    // would read back as a meta event, and readers refuse them as escape packets.
    if (status >= 0xF0) return;
    writer_->writeStatus(static_cast<uint8_t>(status));
    if (length >= 2) writer_->writeData(static_cast<uint8_t>(midi::data1Of(message) & 0x7F));
    if (length >= 3) writer_->writeData(static_cast<uint8_t>(midi::data2Of(message) & 0x7F));
}

// A system-exclusive message from a table (one byte per element, F0 ... F7).
void MidiToDisk::writeSysex(const std::vector<float>& bytes) {
    std::vector<uint8_t> body;
    for (size_t i = 1; i < bytes.size(); ++i) {
        const int b = midi::truncated(bytes[i], 0) & 0xFF;
        if (b == 0xF7) break;
        body.push_back(static_cast<uint8_t>(b & 0x7F));
    }
    body.push_back(0xF7);
    writer_->writeStatus(0xF0);
    uint8_t length[4];
    const size_t count = smf::encodeNumber(static_cast<int64_t>(body.size()), length);
    for (size_t i = 0; i < count; ++i) writer_->writeData(length[i]);
    for (uint8_t b : body) writer_->writeData(b);
}

bool MidiToDisk::conversate(char* text) {
    if (text[0] == '_') return false;
    file_names::take(names_, placeholder_, text, kMaxNames, "midiToDisk: can't handle more than 128 files.");
    return false;
}

}  // namespace midifiles
