#include "io/midi/devices/midi_out.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "io/midi/common/packed_message.h"
#include "objects/core/qel_error.h"
#include "objects/core/refusal.h"
#include "objects/core/table_record.h"
#include "objects/core/table_registry.h"
#include "platform/midi/midi_ports.h"

namespace mididevices {

MidiOut::MidiOut() : output_(new platform::MidiOutput) {
    kins = 3;
    kouts = 0;
}

MidiOut::~MidiOut() { stop(); }

int MidiOut::portCount() { return platform::midiOutputCount(); }

void MidiOut::portName(int port, char* text) {
    std::snprintf(text, 256, "%s", platform::midiOutputName(port).c_str());
}

void MidiOut::selectPort(int port) {
    if (port < -1 || port >= portCount()) throw QelError("midiIn: that devicenumber does not exist on this system.");
    port_ = port;
    if (started_) {
        stop();
        start();
    }
}

void MidiOut::start() {
    if (started_) return;
    const std::string error = output_->open(port_);
    if (!error.empty()) {
        output_->close();
        throw QelError::format("midiOut:: %.256s", error.c_str());
    }
    started_ = true;
}

void MidiOut::stop() {
    if (!started_) return;
    output_->close();
    started_ = false;
}

bool MidiOut::countDrop() {
    ++dropped_;
    const auto now = std::chrono::steady_clock::now();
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
    stop();
    return refusal::refuseFormat("midiOut:: %.256s", error.c_str());
}

bool MidiOut::send(float value) {
    if (!started_) {
        if (blocked_) return true;
        try {
            start();
        } catch (const QelError&) {
            blocked_ = true;
            return refusal::refuse("midiOut:: 3rd input: this midiport is already in use, or there are no midi devices. Playback is unblocked by a reset (2nd input) or selecting another port.");
        }
    }
    last_ = value;
    if (TableRecord* table = TableRegistry::lookup(value)) {
        std::vector<uint8_t> bytes;
        {
            TableLocks hold(table);
            bytes.reserve(table->data.size());
            for (float v : table->data) bytes.push_back(static_cast<uint8_t>(midi::truncated(v, 0) & 0xFF));
        }
        return bytes.empty() || sendBytes(bytes.data(), bytes.size());
    }
    const int status = midi::statusOf(value);
    const int length = midi::messageLength(status);
    if (length == 0) return refusal::refuse("midiOut:: 3rd input: this is not a MIDI message.");
    const uint8_t bytes[3] = {static_cast<uint8_t>(status), static_cast<uint8_t>(midi::data1Of(value)),
                              static_cast<uint8_t>(midi::data2Of(value))};
    return sendBytes(bytes, static_cast<size_t>(length));
}

bool MidiOut::kin(float value, int index) {
    switch (index) {
    case 0: {
        const int port = midi::truncated(value);
        if (port >= portCount() || (port < 0 && port != -1))
            throw QelError("midiOut: 1st control input: sorry, that device number does not exist.");
        blocked_ = false;
        selectPort(port);
        break;
    }
    case 1:
        blocked_ = false;
        stop();
        break;
    case 2: send(value); break;  // refused or not, nothing else happens
    default: break;
    }
    return false;
}

bool MidiOut::conversate(char* text) {
    if (text[0] == '_') return false;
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
