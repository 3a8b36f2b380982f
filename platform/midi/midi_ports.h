// MIDI ports of the machine through RtMidi 5. The interface is chosen each
// time a port is opened or listed: JACK MIDI when a JACK server answers at
// that moment, else the ALSA sequencer. Port lists are RtMidi's.
//
// JACK names (fixed): an input port is "in" of client "QEL midiIn", an output
// port "out" of client "QEL midiOut" (further clients of the same name get
// JACK's suffix, "QEL midiIn-01" ...). Input port N is connected from the
// N-th JACK MIDI output port of the machine, output port N to the N-th
// JACK MIDI input port; output port -1 is only our "out" port, which any
// peer may connect to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

constexpr const char* kMidiInClient = "QEL midiIn";
constexpr const char* kMidiOutClient = "QEL midiOut";
constexpr const char* kMidiInPort = "in";
constexpr const char* kMidiOutPort = "out";

bool jackServerRunning();

int midiInputCount();
int midiOutputCount();
std::string midiInputName(int port);   // "" beyond the count
std::string midiOutputName(int port);

// Called on the driver's thread for every message, whole (sysex included).
// Must not block or allocate.
using MidiReceiver = void (*)(const uint8_t* bytes, size_t length, void* user);
using MidiErrorReceiver = void (*)(void* user);

class MidiInput {
public:
    MidiInput();
    ~MidiInput();
    // Opens and starts port `port`; "" or RtMidi's error text.
    std::string open(int port, MidiReceiver receiver, MidiErrorReceiver onError, void* user);
    void close();
    bool isOpen() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

class MidiOutput {
public:
    MidiOutput();
    ~MidiOutput();
    // Opens port `port` (-1: our own port only); over JACK it returns once the
    // connection carries messages, so the first one sent arrives. "" or RtMidi's text.
    std::string open(int port);
    void close();
    bool isOpen() const;
    // Queues the bytes (never waits for the peer); "" or RtMidi's text.
    std::string send(const uint8_t* bytes, size_t length);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace platform
