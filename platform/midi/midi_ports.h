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
// The longest message a JACK MIDI output passes on (RtMidi's queue).
constexpr size_t kMidiLongestJackMessage = 16379;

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
    enum class Sent { queued, dropped, tooLong, failed };
    // Queues the bytes (never waits for the peer). Over JACK, what one period
    // carries is bounded (RtMidi's 16 kB queue, the port's buffer): a message
    // beyond that share is `dropped` here, where it is seen, rather than lost
    // unseen on JACK's thread; one longer than the queue is `tooLong`.
    // `failed`: RtMidi's text is in `error`.
    Sent send(const uint8_t* bytes, size_t length, std::string* error);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace platform
