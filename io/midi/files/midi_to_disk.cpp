/*
 * Records incoming MIDI messages and system-exclusive tables into a one-track MIDI file, timed in
 * whole milliseconds from the start. Input 0 starts or stops the file and input 1 records. Off the
 * audio thread, or without a disk thread, the work is done directly under fileLock_. On the audio
 * thread it becomes timestamped events in rings, with paths and sysex bytes in rings of their own,
 * and pumpLocked writes them later. The direct paths empty those rings first, so events queued
 * earlier reach the file before newer ones.
 */
#include "io/midi/files/midi_to_disk.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "io/midi/common/packed_message.h"
#include "io/midi/files/midi_from_disk.h"
#include "io/midi/smf/midi_file_writer.h"
#include "io/midi/smf/smf_format.h"
#include "objects/core/engine_services.h"
#include "objects/core/file_names.h"
#include "objects/core/qel_error.h"
#include "objects/core/table_record.h"
#include "objects/core/table_registry.h"
#include "platform/thread.h"

namespace midifiles {

namespace {

// The body of a system-exclusive message held in a table (one byte per
// element, F0 ... F7): the data bytes after F0 up to F7, then F7.
template <class Put>
void sysexBody(const std::vector<float>& bytes, Put put) {
    // Starts at 1 because F0 is written as the status. The closing F7 is added even when the table
    // has none: F0 43 12 gives 43 12 F7, and so does F0 43 12 F7.
    for (size_t i = 1; i < bytes.size(); ++i) {
        const int b = midi::truncated(bytes[i], 0) & 0xFF;
        if (b == 0xF7) break;
        put(static_cast<uint8_t>(b & 0x7F));
    }
    put(uint8_t(0xF7));
}

bool isSysexTable(const std::vector<float>& bytes) {
    return !bytes.empty() && (static_cast<int>(bytes.front()) & 0xFF) == 0xF0;
}

}  // namespace

MidiToDisk::MidiToDisk(EngineServices* engine, int id) : clock(nowMs), engine_(engine), id_(id) {
    kins = 2;
    kouts = 0;
    // Gives file number 1 a name before any has been entered.
    names_.emplace_back(kDefaultName);
    diskThread_ = disk::add(this);
    recorders::add(this);
}

MidiToDisk::~MidiToDisk() {
    // Out of both lists first: their threads take fileLock_ while they hold their own lock.
    recorders::remove(this);
    if (diskThread_) disk::remove(this);
    // Events still queued are written out here, since the disk thread no longer serves this
    // object.
    finishRecording();
}

void MidiToDisk::finish() {
    std::lock_guard<std::mutex> hold(fileLock_);
    pumpLocked();
    finishLocked();
    started_ = false;
}

// Unlike finish, this leaves started_ as it is.
void MidiToDisk::finishRecording() {
    std::lock_guard<std::mutex> hold(fileLock_);
    pumpLocked();
    finishLocked();
}

void MidiToDisk::serviceDisk() {
    std::lock_guard<std::mutex> hold(fileLock_);
    pumpLocked();
}

void MidiToDisk::drainNow() { serviceDisk(); }

void MidiToDisk::finishLocked() {
    // With no file open there is nothing to close, so a repeated stop does no harm.
    if (!writer_) return;
    platform::noteFileAccess();
    writer_->finish();
    writer_.reset();
}

bool MidiToDisk::openLocked(const char* path, double ms) {
    platform::noteFileAccess();
    auto writer = std::make_unique<MidiFileWriter>();
    if (!writer->open(path)) return false;
    // 480 ticks per quarter note and 480000 microseconds per quarter note make one tick exactly
    // one millisecond, which advanceLocked relies on.
    writer->header(0, 0, 480);
    writer->startTrack();
    writer->tempo(480000);
    // Handed over only once the open has succeeded, so a failure leaves writer_ null.
    writer_ = std::move(writer);
    startMs_ = ms;
    return true;
}

void MidiToDisk::start(const std::string& path) {
    std::lock_guard<std::mutex> hold(fileLock_);
    pumpLocked();  // starts and stops queued at audio time first
    if (!writer_) {
        if (!openLocked(path.c_str(), 0.0)) {
            started_ = false;
            throw QelError(kCannotCreate);
        }
        // Taken after the open, so the time spent creating the file does not become silence at its
        // beginning. A start while a file is already open keeps that file and its start time.
        startMs_ = clock();
    }
    started_ = true;
}

bool MidiToDisk::kin(float value, int index) {
    // An open queued at audio time can fail later, in pumpLocked. The flag carries that back here,
    // so that a new start is not taken for a repeated one.
    if (openFailed_.exchange(false, std::memory_order_acquire)) started_ = false;
    const bool audioTime = diskThread_ && platform::onAudioThread();
    if (index == 0) {
        // Any value at input 0 lets the "not started" message appear once more.
        warned_ = false;
        const int number = midi::truncated(value);
        if (number == 0) {
            if (audioTime) finishAtAudioTime();
            else finish();
        } else {
            if (number < 0 || number > static_cast<int>(names_.size()))
                throw QelError("midiToDisk:: that file number does not have a name.");
            const std::string& path = names_[static_cast<size_t>(number - 1)];
            if (audioTime) startAtAudioTime(path);
            else start(path);
        }
    } else if (index == 1) {
        if (audioTime) recordAtAudioTime(value);
        else record(value);
    }
    return false;
}

void MidiToDisk::record(float message) {
    std::lock_guard<std::mutex> hold(fileLock_);
    pumpLocked();
    if (!writer_) {
        if (warned_) return;
        warned_ = true;
        throw QelError(kNotStarted);
    }
    // Time moves on before the message is checked, so a refused one still advances the track. The
    // audio path queues a kTime event to the same effect.
    advanceLocked(clock());
    if (TableRecord* table = TableRegistry::lookup(message)) {
        std::vector<uint8_t> body;
        {
            // The bytes are copied out so that the table is not locked during the file writes. An
            // empty body afterwards means the table was no sysex, as sysexBody puts at least F7.
            TableLocks lock(table);
            if (isSysexTable(table->data)) sysexBody(table->data, [&body](uint8_t b) { body.push_back(b); });
        }
        if (body.empty()) throw QelError(kInvalid);
        writeSysexLocked(body.data(), body.size());
        return;
    }
    const int status = midi::statusOf(message);
    if (midi::messageLength(status) == 0) throw QelError(kInvalid);
    writeMessageLocked(TableRegistry::bitsOf(message));
}

// Audio thread: no file work, no allocation and no lock but a table's; the
// disk thread carries the events out in order.
void MidiToDisk::startAtAudioTime(const std::string& path) {
    // Room in both rings is secured before anything is pushed, so a path never goes in without its
    // open event.
    if (started_ || !makeRoom(paths_, 1) || !makeRoom(events_, 1)) return;
    Path queued{};
    std::memcpy(queued.text, path.data(), std::min(path.size(), sizeof queued.text - 1));
    // The path goes in before its event, because pumpLocked takes a path as soon as it meets
    // kOpen. A longer path is cut to fit, and the zeroed buffer keeps it terminated.
    paths_.push(&queued, 1);
    queue(Event{Event::kOpen, 0, clock()});
    started_ = true;
    overrunReported_ = false;
}

void MidiToDisk::finishAtAudioTime() {
    // If the ring is full, started_ stays true and the stop can be sent again.
    if (started_ && queue(Event{Event::kClose, 0, clock()})) started_ = false;
}

void MidiToDisk::recordAtAudioTime(float message) {
    if (!started_) {
        if (warned_) return;
        warned_ = true;
        report(kNotStarted);
        return;
    }
    const double ms = clock();
    if (TableRecord* table = TableRegistry::lookup(message)) {
        // The body goes into the byte ring straight from the table, under its lock.
        TableLocks lock(table);
        if (!isSysexTable(table->data)) {
            queue(Event{Event::kTime, 0, ms});
            report(kInvalid);
            return;
        }
        size_t length = 0;
        sysexBody(table->data, [&length](uint8_t) { ++length; });
        // A body larger than the whole ring would never fit, and an unpaced makeRoom would wait
        // for it forever.
        if (length > sysex_.capacity()) {
            if (!overrunReported_) report(kOverrun);
            overrunReported_ = true;
            return;
        }
        if (!makeRoom(sysex_, length) || !makeRoom(events_, 1)) return;
        // Bytes are pushed in blocks: a body of 600 goes as 256, 256 and 88. The event follows
        // last, so its bytes are there when it is read.
        uint8_t chunk[256];
        size_t filled = 0;
        sysexBody(table->data, [&](uint8_t b) {
            chunk[filled++] = b;
            if (filled == sizeof chunk) {
                sysex_.push(chunk, filled);
                filled = 0;
            }
        });
        sysex_.push(chunk, filled);
        queue(Event{Event::kSysex, static_cast<uint32_t>(length), ms});
        return;
    }
    if (midi::messageLength(midi::statusOf(message)) == 0) {
        queue(Event{Event::kTime, 0, ms});
        report(kInvalid);
        return;
    }
    queue(Event{Event::kMessage, TableRegistry::bitsOf(message), ms});
}

// Unpaced, waits for the disk thread to make room; paced, never waits: the
// event is lost, and said so once.
template <class T>
bool MidiToDisk::makeRoom(const SpscRing<T>& ring, size_t count) {
    while (ring.writable() < count) {
        if (!disk::unpaced()) {
            if (!overrunReported_) report(kOverrun);
            overrunReported_ = true;
            return false;
        }
        disk::wake();  // an offline render waits, so the file stays exact
        std::this_thread::yield();
    }
    return true;
}

bool MidiToDisk::queue(const Event& event) {
    if (!makeRoom(events_, 1)) return false;
    events_.push(&event, 1);
    // Wakes the disk thread once the ring is more than half full: with room for 8, at 5 waiting
    // events but not at 4. Opens and closes wake it at once.
    if (events_.readable() * 2 > events_.capacity() || event.kind == Event::kOpen || event.kind == Event::kClose)
        disk::wake();
    return true;
}

void MidiToDisk::report(const char* text) {
    if (engine_) engine_->appendError(text, id_);
}

// The caller holds fileLock_, which keeps the rings to one reader at a time although several
// threads may pump.
void MidiToDisk::pumpLocked() {
    Event event;
    while (events_.pop(&event, 1)) {
        switch (event.kind) {
        case Event::kOpen: {
            Path path;
            // Taken even if a file is already open, to keep paths and open events in step.
            paths_.pop(&path, 1);
            if (!writer_ && !openLocked(path.text, event.ms)) {
                openFailed_.store(true, std::memory_order_release);
                report(kCannotCreate);
            }
            break;
        }
        case Event::kClose:
            finishLocked();
            break;
        case Event::kMessage:
        case Event::kTime:
        case Event::kSysex:
            if (event.kind == Event::kSysex) {
                // For a sysex event the message field holds the body's length. The bytes are
                // removed even without a file, or the next sysex would begin with them.
                body_.resize(event.message);
                sysex_.pop(body_.data(), body_.size());
            }
            if (!writer_) break;  // its start failed: dropped, as the file never came
            advanceLocked(event.ms);
            if (event.kind == Event::kMessage) writeMessageLocked(event.message);
            else if (event.kind == Event::kSysex) writeSysexLocked(body_.data(), body_.size());
            break;
        }
    }
}

// Ticks since the start, less those written: whole milliseconds without drift.
void MidiToDisk::advanceLocked(double ms) {
    platform::noteFileAccess();
    const double elapsed = std::floor(ms - startMs_);
    const int64_t ticks = static_cast<int64_t>(elapsed < 0 ? 0 : elapsed);
    // Started at 1000.0, messages at 1000.6, 1001.4 and 1002.3 fall on ticks 0, 1 and 2. Rounding
    // down each gap by itself would leave all three at 0. A time before the start or behind the
    // track adds nothing.
    if (ticks > writer_->absoluteTime()) writer_->addTime(static_cast<uint32_t>(ticks - writer_->absoluteTime()));
}

void MidiToDisk::writeMessageLocked(uint32_t bits) {
    const float message = TableRegistry::floatOf(bits);
    const int status = midi::statusOf(message);
    const int length = midi::messageLength(status);
    // System messages have no place among a track's events: written raw, 0xFF
    // would read back as a meta event, and readers refuse them as escape packets.
    if (status >= 0xF0) return;
    writer_->writeStatus(static_cast<uint8_t>(status));
    // The mask keeps a data byte below 0x80, where it cannot be read as a status.
    if (length >= 2) writer_->writeData(static_cast<uint8_t>(midi::data1Of(message) & 0x7F));
    if (length >= 3) writer_->writeData(static_cast<uint8_t>(midi::data2Of(message) & 0x7F));
}

void MidiToDisk::writeSysexLocked(const uint8_t* body, size_t length) {
    writer_->writeStatus(0xF0);
    uint8_t encoded[4];
    // The length is a variable-length number and counts the closing F7: the body 43 12 F7 is
    // stored as F0 03 43 12 F7, and a length of 200 takes two bytes, 81 48.
    const size_t count = smf::encodeNumber(static_cast<int64_t>(length), encoded);
    for (size_t i = 0; i < count; ++i) writer_->writeData(encoded[i]);
    for (size_t i = 0; i < length; ++i) writer_->writeData(body[i]);
}

bool MidiToDisk::conversate(char* text) {
    // Such a text is not added as a name, so it shifts no file number.
    if (text[0] == '_') return false;
    file_names::take(names_, placeholder_, text, kMaxNames, "midiToDisk: can't handle more than 128 files.");
    return false;
}

}  // namespace midifiles
