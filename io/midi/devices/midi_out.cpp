/*
 * Sends packed values and system-exclusive tables from a patch to one MIDI output port, which the
 * first send opens. Away from the audio thread, an input waits in `settle` for queued work and
 * then acts in place. On the audio thread, port changes go to a helper through `operations_`, with
 * the bytes of tables in `tableBytes_` beside it, and sends go out directly when the port is open
 * and nothing is pending. `pending_` decides between the two ways and so keeps the order. A failed
 * open sets `blocked_`, which silences further sends until a port is selected or input 1 is used.
 */
#include "io/midi/devices/midi_out.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "io/midi/common/packed_message.h"
#include "objects/core/disk_thread.h"
#include "objects/core/engine_services.h"
#include "objects/core/qel_error.h"
#include "objects/core/refusal.h"
#include "objects/core/table_record.h"
#include "objects/core/table_registry.h"
#include "platform/midi/midi_ports.h"
#include "platform/thread.h"

namespace mididevices {

namespace {

constexpr const char* kBlockedText =
    "midiOut:: 3rd input: this midiport is already in use, or there are no midi devices. Playback is unblocked by a reset (2nd input) or selecting another port.";

}  // namespace

MidiOut::MidiOut(EngineServices* engine, int id) : engine_(engine), id_(id), output_(new platform::MidiOutput) {
    kins = 3;
    kouts = 0;
    helper_ = std::make_unique<HelperThread>("qel-midiout", [this] { runQueued(); });
    if (!helper_->start()) helper_.reset();  // then everything runs where it is asked
}

MidiOut::~MidiOut() {
    helper_.reset();  // runs what is queued
    // Closing comes after the helper's end, because a queued send may have opened the port.
    stopNow();
}

// Waits by looking again every 200 microseconds. `pending_` falls after an operation has run, not
// when it is popped, so zero means that its effect on the port is complete.
void MidiOut::settle() {
    if (!helper_) return;
    while (pending_.load(std::memory_order_acquire) > 0) {
        helper_->wake();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

int MidiOut::portCount() { return platform::midiOutputCount(); }

void MidiOut::portName(int port, char* text) {
    std::snprintf(text, 256, "%s", platform::midiOutputName(port).c_str());
}

void MidiOut::selectPort(int port) {
    settle();
    selectNow(port);
}

void MidiOut::selectNow(int port) {
    // The lower limit is -1 rather than 0, as -1 names the object's own port. The check precedes
    // the assignment, so a refused number changes nothing.
    if (port < -1 || port >= portCount()) throw QelError("midiIn: that devicenumber does not exist on this system.");
    port_ = port;
    // A running port is reopened under the new number; a stopped one just remembers it for the
    // next open.
    if (started_) {
        stopNow();
        startNow();
    }
}

void MidiOut::start() {
    settle();
    startNow();
}

void MidiOut::startNow() {
    // Does nothing on an open port, so a repeated start does not interrupt it.
    if (started_) return;
    const std::string error = output_->open(port_);
    if (!error.empty()) {
        output_->close();
        throw QelError::format("midiOut:: %.256s", error.c_str());
    }
    started_.store(true, std::memory_order_release);
}

void MidiOut::stop() {
    settle();
    stopNow();
}

void MidiOut::stopNow() {
    if (!started_) return;
    output_->close();
    started_.store(false, std::memory_order_release);
}

bool MidiOut::countDrop() {
    ++dropped_;
    const auto now = std::chrono::steady_clock::now();
    // A burst is measured from one drop to the next, not from its first: drops at 0, 600 and 1200
    // ms are one burst, and one at 2500 ms begins another, being 1300 ms after the last.
    const bool newBurst = dropped_ == 1 || now - lastDrop_ >= kBurstGap;
    lastDrop_ = now;
    if (newBurst)
        return refusal::refuse("midiOut:: 3rd input: MIDI is sent faster than the port passes it on, so messages are dropped (reported once per burst).");
    return true;
}

bool MidiOut::sendBytes(const uint8_t* bytes, size_t length) {
    if (!started_) return refusal::refuse("MidiOut:: you have to start this device before you can play MIDI.");
    std::string error;
    switch (output_->send(bytes, length, &error)) {
    case platform::MidiOutput::Sent::queued: return true;
    case platform::MidiOutput::Sent::dropped: return countDrop();
    case platform::MidiOutput::Sent::tooLong:
        ++dropped_;
        return refusal::refuseFormat("midiOut:: 3rd input: this message is too long for the port (%zu bytes, at most %zu); it was not sent.",
                               length, platform::kMidiLongestJackMessage);
    case platform::MidiOutput::Sent::failed: break;
    }
    // The port failed, so it is closed, and the next send tries to open it again.
    if (helper_ && platform::onAudioThread())
        defer(Operation{Operation::reset, {}, 0, 0.0f});  // closing waits for the server too
    else
        stopNow();
    return refusal::refuseFormat("midiOut:: %.256s", error.c_str());
}

// Two results: `go` says whether to send, the return value whether this was accepted. While
// blocked, a send is left out but accepted, so the refusal text comes once, from the open that
// failed.
bool MidiOut::openForSend(bool* go) {
    *go = started_;
    if (started_ || blocked_) return true;
    try {
        startNow();
    } catch (const QelError&) {
        blocked_ = true;
        return refusal::refuse(kBlockedText);
    }
    *go = true;
    return true;
}

bool MidiOut::sendShort(float value) {
    const int status = midi::statusOf(value);
    // The array holds three bytes, but just the length that the status calls for is sent, such as
    // two for a program change.
    const int length = midi::messageLength(status);
    if (length == 0) return refusal::refuse("midiOut:: 3rd input: this is not a MIDI message.");
    const uint8_t bytes[3] = {static_cast<uint8_t>(status), static_cast<uint8_t>(midi::data1Of(value)),
                              static_cast<uint8_t>(midi::data2Of(value))};
    return sendBytes(bytes, static_cast<size_t>(length));
}

bool MidiOut::send(float value) {
    bool go = false;
    const bool accepted = openForSend(&go);
    if (!go) return accepted;
    if (TableRecord* table = TableRegistry::lookup(value)) {
        // The bytes are copied so that the table's lock is released before the port is used.
        std::vector<uint8_t> bytes;
        {
            TableLocks hold(table);
            bytes.reserve(table->data.size());
            for (float v : table->data) bytes.push_back(static_cast<uint8_t>(midi::truncated(v, 0) & 0xFF));
        }
        // An empty table sends nothing and counts as accepted.
        return bytes.empty() || sendBytes(bytes.data(), bytes.size());
    }
    return sendShort(value);
}

bool MidiOut::kinNow(float value, int index) {
    switch (index) {
    case 0: {
        const int port = midi::truncated(value);
        if (port >= portCount() || (port < 0 && port != -1))
            throw QelError("midiOut: 1st control input: sorry, that device number does not exist.");
        // Cleared after the check, so a number that does not exist leaves the block in place.
        blocked_ = false;
        selectNow(port);
        break;
    }
    case 1:
        blocked_ = false;
        stopNow();
        break;
    case 2: send(value); break;  // refused or not, nothing else happens
    default: break;
    }
    return false;
}

// Reports the first drop and stays silent until `kin` finds nothing pending and clears the flag.
bool MidiOut::dropQueued() {
    if (queueFullReported_) return true;
    queueFullReported_ = true;
    return refusal::refuse("midiOut:: 3rd input: too much MIDI waits for the port to open, so messages are dropped (reported once).");
}

bool MidiOut::defer(const Operation& op, const uint8_t* bytes, size_t length) {
    // Room in both queues is needed before either is written: bytes without their operation would
    // be taken for those of the next table.
    while (operations_.writable() == 0 || tableBytes_.writable() < length) {
        // Offline renders wait for the helper; a paced cycle never does.
        if (!disk::unpaced()) return dropQueued();
        helper_->wake();
        std::this_thread::yield();
    }
    if (length) tableBytes_.push(bytes, length);
    // Counted before the push, so the helper cannot finish the operation and lower the count
    // first, and `settle` cannot see zero while one is queued.
    pending_.fetch_add(1, std::memory_order_acq_rel);
    operations_.push(&op, 1);
    helper_->wake();
    return true;
}

bool MidiOut::deferSend(float value) {
    Operation op{Operation::message, {}, 0, value};
    TableRecord* table = TableRegistry::lookup(value);
    if (!table) return defer(op);
    // The table's bytes as they are now, converted in pieces on the stack.
    TableLocks hold(table);
    const size_t length = table->data.size();
    // A table larger than the whole byte queue must be refused here, since the loop below could
    // wait for its room forever.
    if (length > kQueuedBytes)
        return refusal::refuseFormat("midiOut:: 3rd input: this message is too long to wait for the port (%zu bytes, at most %zu); it was not sent.",
                                     length, kQueuedBytes);
    while (tableBytes_.writable() < length || operations_.writable() == 0) {
        if (!disk::unpaced()) return dropQueued();
        helper_->wake();
        std::this_thread::yield();
    }
    // A piece is 256 bytes, so a table of 600 goes in as 256, 256 and 88, without allocating. The
    // room was checked for the full length, and the helper only takes bytes out, so the pushes
    // fit.
    uint8_t piece[256];
    for (size_t done = 0; done < length;) {
        const size_t count = std::min(sizeof piece, length - done);
        for (size_t k = 0; k < count; ++k) piece[k] = static_cast<uint8_t>(midi::truncated(table->data[done + k], 0) & 0xFF);
        tableBytes_.push(piece, count);
        done += count;
    }
    op.kind = Operation::table;
    op.length = static_cast<uint32_t>(length);
    // Called without bytes, as they are in the byte queue already; the operation carries their
    // count to the helper.
    return defer(op);
}

void MidiOut::runQueued() {
    Operation op;
    while (operations_.pop(&op, 1) == 1) {
        // The bytes are taken out before the port is tried, even if they will not be sent. Left
        // behind, they would shift the bytes of the tables after them.
        if (op.kind == Operation::table) {
            scratch_.resize(op.length);
            tableBytes_.pop(scratch_.data(), op.length);
        }
        try {
            bool go = false;
            switch (op.kind) {
            case Operation::select: kinNow(op.value, 0); break;
            case Operation::reset: kinNow(0, 1); break;
            case Operation::message:
                openForSend(&go);
                if (go) sendShort(op.value);
                break;
            case Operation::table:
                openForSend(&go);
                if (go && op.length) sendBytes(scratch_.data(), op.length);
                break;
            }
        } catch (const QelError& error) {
            if (engine_) engine_->appendError(error.text(), id_);
        }
        // Reached after an error too; a count left standing would keep `settle` waiting.
        pending_.fetch_sub(1, std::memory_order_acq_rel);
    }
}

bool MidiOut::kin(float value, int index) {
    if (!helper_ || !platform::onAudioThread()) {
        settle();
        return kinNow(value, index);
    }
    // At audio time nothing here may wait for the MIDI server: selecting,
    // opening and closing go to the helper, and sends queue behind them.
    const bool idle = pending_.load(std::memory_order_acquire) == 0;
    if (idle) queueFullReported_ = false;
    switch (index) {
    case 0:
        defer(Operation{Operation::select, {}, 0, value});
        return false;
    case 1:
        // With the port closed and nothing queued there is nothing to close, so lifting the block
        // needs no helper.
        if (idle && !started_) {
            blocked_ = false;
            return false;
        }
        defer(Operation{Operation::reset, {}, 0, 0.0f});
        return false;
    case 2:
        if (idle && started_) {
            send(value);
            return false;
        }
        if (idle && blocked_) return false;
        // Reached when operations are pending, or when the port is closed and not blocked; the
        // helper then opens it before sending.
        deferSend(value);
        return false;
    default: return false;
    }
}

bool MidiOut::conversate(char* text) {
    if (text[0] == '_') return false;
    settle();
    if (std::strncmp(text, "getname ", 8) == 0) {
        portName(std::atoi(text + 8), text);
        return true;
    }
    if (std::strncmp(text, "setport ", 8) == 0) {
        selectPort(std::atoi(text + 8));
        return false;
    }
    if (std::strcmp(text, "getport") == 0) {
        std::snprintf(text, 2048, "%i", port_);
        return true;
    }
    if (text[0] == '#') {
        unsigned v = 0;
        if (std::sscanf(text, "#%x", &v) == 1)
            send(midi::pack(static_cast<int>(v / 65536), static_cast<int>((v / 256) % 256), static_cast<int>(v % 256)));
        return false;
    }
    return false;
}

}  // namespace mididevices
