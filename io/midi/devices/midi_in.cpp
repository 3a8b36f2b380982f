/*
 * Feeds messages from one MIDI input port into a patch. The port's callback packs short messages
 * into a ring and copies system-exclusive ones into byte slots; `take` removes them in order,
 * either for a poll through `kout` or for the text command `get`. Atomic counters and slot flags
 * coordinate the two sides without a lock. Port changes run in place once `settle` has let queued
 * ones finish, or go to the helper when input 0 or 1 is set on the audio thread.
 */
#include "io/midi/devices/midi_in.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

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

constexpr const char* kNoDevice = "midiIn: that devicenumber does not exist on this system.";

// A steady clock, so a change of the system's time cannot disturb the times counted from
// `startUs_`.
int64_t nowUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

MidiIn::MidiIn(EngineServices* engine, int id)
    : engine_(engine), id_(id), input_(new platform::MidiInput), table_(new TableRecord) {
    kins = 3;
    kouts = 2;
    table_->data.reserve(kSysexBytes);  // a message never needs more
    TableRegistry::add(table_->handle());
    helper_ = std::make_unique<HelperThread>("qel-midiin", [this] { runQueued(); });
    if (!helper_->start()) helper_.reset();  // then everything runs where it is asked
}

MidiIn::~MidiIn() {
    helper_.reset();  // runs what is queued
    // Closing has to follow the helper's end, since a queued start may just have opened the port.
    stopNow();
    TableRegistry::remove(table_->handle());
}

void MidiIn::settle() { operations_.settle(helper_.get()); }

float MidiIn::sysexTable() const { return table_->handle(); }

int MidiIn::portCount() { return platform::midiInputCount(); }

void MidiIn::portName(int port, char* text) {
    std::snprintf(text, 256, "%s", platform::midiInputName(port).c_str());
}

void MidiIn::selectPort(int port) {
    settle();
    selectNow(port);
}

void MidiIn::selectNow(int port) {
    // Checked before `port_` changes, so a wrong number leaves the present port selected and open.
    if (port < 0 || port >= portCount()) throw QelError(kNoDevice);
    port_ = port;
    if (started_) {
        stopNow();
        startNow();
    }
}

void MidiIn::start() {
    settle();
    startNow();
}

void MidiIn::startNow() {
    stopNow();
    // Nothing writes the ring while the port is closed; the reader, which may
    // be reading right now, drops what is in it at its next take.
    discardTo_.store(write_.load(std::memory_order_acquire), std::memory_order_relaxed);
    // The release store comes after `discardTo_`, so a reader that sees the flag also sees the
    // position that belongs to it.
    discard_.store(true, std::memory_order_release);
    startUs_ = nowUs();
    const std::string error = input_->open(port_, &MidiIn::received, &MidiIn::failed, this);
    if (!error.empty()) {
        // `started_` is already false here because of the stopNow above, so a failed open leaves
        // the object stopped.
        input_->close();
        throw QelError::format("midiIn:: %.256s", error.c_str());
    }
    started_.store(true, std::memory_order_release);
}

void MidiIn::stop() {
    settle();
    stopNow();
}

void MidiIn::stopNow() {
    if (!started_) return;
    input_->close();
    started_.store(false, std::memory_order_release);
}

// The driver's thread: copies only, never waits.
void MidiIn::received(const uint8_t* bytes, size_t length, void* self) {
    auto* in = static_cast<MidiIn*>(self);
    if (bytes[0] == 0xFE) return;  // active sensing
    // Whole milliseconds, rounded down: 2500 microseconds after the start give 2.
    const uint32_t ms = static_cast<uint32_t>((nowUs() - in->startUs_) / 1000);
    if (bytes[0] == 0xF0) {
        if (length > kSysexBytes) {
            in->dropped_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        // The callback takes the first free slot. With eight messages still unread, the ninth
        // finds none and counts as dropped.
        for (int slot = 0; slot < kSysexSlots; ++slot) {
            if (in->slotBusy_[slot].load(std::memory_order_acquire)) continue;
            std::memcpy(in->sysex_[slot].data(), bytes, length);
            in->sysexLength_[slot] = static_cast<uint32_t>(length);
            // Marked busy before the event is pushed, so the reader's later release of the slot
            // cannot be overwritten by this store.
            in->slotBusy_[slot].store(true, std::memory_order_release);
            in->push({static_cast<uint32_t>(slot), 0, true});
            return;
        }
        in->dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (bytes[0] < 0x80) {  // data without a status: a stream that began before the port opened
        in->wrongMidi_ = true;
        return;
    }
    if (bytes[0] == 0xF8 && in->ignoreClock_.load(std::memory_order_relaxed)) return;
    // The status goes into the lowest byte, and absent data bytes count as 0: 0x90, 60, 100
    // becomes 0x643C90, and the single byte 0xFA stays 0xFA.
    const uint32_t packed = bytes[0] | (length > 1 ? uint32_t{bytes[1]} << 8 : 0) | (length > 2 ? uint32_t{bytes[2]} << 16 : 0);
    in->push({packed, ms, false});
}

void MidiIn::failed(void* self) { static_cast<MidiIn*>(self)->wrongMidi_ = true; }

void MidiIn::push(const Event& e) {
    const uint32_t w = write_.load(std::memory_order_relaxed);
    // Both counters run on without being reduced to the ring's size, so their unsigned difference
    // is the fill, even across a wrap: 300 written and 44 read means 256 waiting, which is full.
    if (w - read_.load(std::memory_order_acquire) >= kRing) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        // The reader will not hear of this slot, so it is freed here; otherwise it would stay busy
        // for good.
        if (e.sysex) slotBusy_[e.message].store(false, std::memory_order_release);
        return;
    }
    ring_[w % kRing] = e;
    // Released after the event is stored, so a reader that sees the new count reads a complete
    // event.
    write_.store(w + 1, std::memory_order_release);
}

bool MidiIn::take(Event* e) {
    uint32_t r = read_.load(std::memory_order_relaxed);
    if (discard_.exchange(false, std::memory_order_acq_rel)) {
        const uint32_t to = discardTo_.load(std::memory_order_relaxed);
        // The signed difference survives a wrap of the counters: from r = 0xFFFFFFFE to 2 it is 4,
        // so four events are skipped. Skipped system-exclusive events must give their slots back.
        for (; static_cast<int32_t>(to - r) > 0; ++r)
            if (ring_[r % kRing].sysex) slotBusy_[ring_[r % kRing].message].store(false, std::memory_order_release);
        read_.store(r, std::memory_order_release);
    }
    if (r == write_.load(std::memory_order_acquire)) return false;
    *e = ring_[r % kRing];
    read_.store(r + 1, std::memory_order_release);
    return true;
}

// System-exclusive messages share one table, so each delivery replaces the bytes of the one
// before. The slot is freed after the copy, because the callback may refill it from that moment
// on.
float MidiIn::deliver(const Event& e) {
    if (!e.sysex) return TableRegistry::floatOf(e.message);
    const uint32_t slot = e.message;
    {
        TableLocks hold(table_.get());
        table_->data.assign(sysex_[slot].begin(), sysex_[slot].begin() + sysexLength_[slot]);
        table_->markChanged();
    }
    slotBusy_[slot].store(false, std::memory_order_release);
    return table_->handle();
}

void MidiIn::reportDrops() {
    const uint32_t drops = dropped_.load(std::memory_order_relaxed);
    if (drops == 0 || dropsReported_ || !engine_) return;
    dropsReported_ = true;
    char text[200];
    std::snprintf(text, sizeof text,
                  "midiIn:: MIDI came in faster than the patch read it: %u message(s) were dropped (further drops are counted without a report).",
                  drops);
    engine_->appendError(text, id_);
}

// Output 0 advances to the next message and output 1 describes that same message, so output 0 must
// be polled first. An empty ring clears `haveCurrent_`, and output 1 then has nothing either.
bool MidiIn::kout(float* value, int index) {
    if (index == 0) {
        reportDrops();
        Event e;
        haveCurrent_ = take(&e);
        if (!haveCurrent_) return false;
        current_ = e;
        *value = deliver(e);
        return true;
    }
    if (index == 1 && haveCurrent_) {
        *value = current_.sysex ? 0.0f : static_cast<float>(current_.ms * 0.001);
        return true;
    }
    return false;
}

void MidiIn::checkWrongMidi(const char* text) {
    // The exchange clears the flag, so one bad stretch of input raises one error until the
    // callback sets it again.
    if (wrongMidi_.exchange(false)) throw QelError(text);
}

void MidiIn::kinNow(float value, int index) {
    if (index == 0) selectNow(midi::truncated(value));
    else if (value != 0.0f) startNow();
    else stopNow();
}

bool MidiIn::defer(const Operation& op) {
    return operations_.defer(op, *helper_, "midiIn:: too many port changes wait; this one is left out.");
}

void MidiIn::runQueued() {
    operations_.runQueued([this](const Operation& op) { kinNow(op.value, op.index); }, engine_, id_);
}

bool MidiIn::kin(float value, int index) {
    switch (index) {
    case 0:
    case 1:
        // At audio time nothing here may wait for the MIDI server.
        if (helper_ && platform::onAudioThread()) {
            defer(Operation{value, index});
        } else {
            // Queued changes run first, so a direct change cannot overtake an earlier one.
            settle();
            kinNow(value, index);
        }
        break;
    case 2: ignoreClock_ = value != 0.0f; break;
    default: break;
    }
    checkWrongMidi("midiIn:: received wrong MIDI (probably continues messages)- start midiIn, then send a 'systemReset' message (or turn your device off&on).");
    return false;
}

bool MidiIn::conversate(char* text) {
    // Returns before `settle`, so such a line does not wait for the helper.
    if (text[0] == '_') return false;
    settle();
    if (std::strncmp(text, "setport ", 8) == 0) selectPort(std::atoi(text + 8));
    checkWrongMidi("midiIn:: received wrong midi, probably following continuous messages - start midiIn, then turn your device off and on.");
    if (std::strncmp(text, "getname ", 8) == 0) {
        // The number is read out of `text` before portName writes the answer over it.
        portName(std::atoi(text + 8), text);
        return true;
    }
    if (std::strcmp(text, "getport") == 0) {
        std::snprintf(text, 2048, "%i", port_);
        return true;
    }
    if (std::strcmp(text, "get") == 0) {
        Event e;
        // Takes from the same ring as output 0, so a message read here does not come out there.
        if (!take(&e)) {
            text[0] = '\0';
            return true;
        }
        if (e.sysex) {
            // A system-exclusive message: its length in bytes.
            std::snprintf(text, 2048, "sysex %u", sysexLength_[e.message]);
            slotBusy_[e.message].store(false, std::memory_order_release);
        } else {
            // Puts the status first for reading, the reverse of the packed order: 0x643C90 prints
            // as #903c64.
            const uint32_t v = (e.message & 0xFF) * 65536 + ((e.message >> 8) & 0xFF) * 256 + ((e.message >> 16) & 0xFF);
            std::snprintf(text, 2048, "#%x", v);
        }
        return true;
    }
    return false;
}

}  // namespace mididevices
