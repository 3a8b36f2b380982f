#include "platform/midi/midi_ports.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <rtmidi/RtMidi.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/thread.h"

namespace platform {

namespace {

void ignoreJackMessage(const char*) {}

void prepare() {
    static const bool done = [] {
        setenv("JACK_NO_START_SERVER", "1", 0);
        jack_set_error_function(&ignoreJackMessage);
        jack_set_info_function(&ignoreJackMessage);
        return true;
    }();
    (void)done;
}

RtMidi::Api api() { return jackServerRunning() ? RtMidi::UNIX_JACK : RtMidi::LINUX_ALSA; }

template <class Port>
int countOf() {
    try {
        Port port(api(), "QEL list");
        return static_cast<int>(port.getPortCount());
    } catch (const RtMidiError&) {
        return 0;
    }
}

template <class Port>
std::string nameOf(int number) {
    if (number < 0) return "";
    try {
        Port port(api(), "QEL list");
        if (number >= static_cast<int>(port.getPortCount())) return "";
        return port.getPortName(static_cast<unsigned>(number));
    } catch (const RtMidiError&) {
        return "";
    }
}

// RtMidi's JACK output queue (a ring of 16384 bytes, one byte kept free)
// holds each message behind a 4-byte length. Its sender spins while the ring
// is full, drops a message longer than the ring without a word, and its
// process callback drops what no longer fits the port's buffer.
constexpr size_t kRtMidiJackQueue = 16383;
constexpr size_t kRtMidiLengthBytes = 4;
static_assert(kMidiLongestJackMessage + kRtMidiLengthBytes == kRtMidiJackQueue);
// An event in a JACK MIDI port buffer: its header, with up to 4 data bytes inline.
constexpr size_t kJackEventHeader = 12;
constexpr size_t kJackInlineBytes = 4;

// Over JACK, a message queued before the new connection is part of the
// graph is lost: wait until the target lists a connection from our port,
// then two more periods. At most half a second.
void awaitConnection(jack_client_t* probe, const std::string& target) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    jack_port_t* port = jack_port_by_name(probe, target.c_str());
    bool connected = false;
    while (port && !connected && std::chrono::steady_clock::now() < deadline) {
        if (const char** links = jack_port_get_all_connections(probe, port)) {
            for (const char** link = links; *link && !connected; ++link)
                connected = std::strncmp(*link, kMidiOutClient, std::strlen(kMidiOutClient)) == 0;
            jack_free(links);
        }
        if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const jack_nframes_t period = jack_get_buffer_size(probe);
    const jack_nframes_t rate = jack_get_sample_rate(probe);
    if (connected && rate > 0) std::this_thread::sleep_for(std::chrono::microseconds(2000000ull * period / rate));
}

// The socket a JACK server of this name listens on (jackd 1.9 keeps it in
// /dev/shm); a stale one may be left by a server that was killed.
bool jackSocketExists() {
    const char* name = getenv("JACK_DEFAULT_SERVER");
    const std::string path = "/dev/shm/jack_" + std::string(name && *name ? name : "default") + "_" +
                             std::to_string(getuid()) + "_0";
    return access(path.c_str(), F_OK) == 0;
}

}  // namespace

// A busy server can refuse a client for a moment with the same answer as no
// server at all: while its socket exists it is asked again for up to half a
// second before the sequencer is taken instead.
bool jackServerRunning() {
    prepare();
    for (int attempt = 0; attempt < 25; ++attempt) {
        if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        jack_status_t status{};
        if (jack_client_t* check = jack_client_open("QEL probe", JackNoStartServer, &status)) {
            jack_client_close(check);
            return true;
        }
        if (!jackSocketExists()) return false;
    }
    return false;
}

// Listing, opening and closing ports talk to the MIDI server and wait
// for it: each is counted as channel I/O when made on the audio thread.
int midiInputCount() {
    noteChannelIo();
    return countOf<RtMidiIn>();
}
int midiOutputCount() {
    noteChannelIo();
    return countOf<RtMidiOut>();
}
std::string midiInputName(int port) {
    noteChannelIo();
    return nameOf<RtMidiIn>(port);
}
std::string midiOutputName(int port) {
    noteChannelIo();
    return nameOf<RtMidiOut>(port);
}

struct MidiInput::State {
    std::unique_ptr<RtMidiIn> port;
    MidiReceiver receiver = nullptr;
    MidiErrorReceiver onError = nullptr;
    void* user = nullptr;

    static void received(double, std::vector<unsigned char>* message, void* self) {
        auto* s = static_cast<State*>(self);
        if (message && !message->empty()) s->receiver(message->data(), message->size(), s->user);
    }
    static void failed(RtMidiError::Type type, const std::string&, void* self) {
        if (type == RtMidiError::WARNING || type == RtMidiError::DEBUG_WARNING) return;
        auto* s = static_cast<State*>(self);
        if (s->onError) s->onError(s->user);
    }
};

MidiInput::MidiInput() : state_(new State) {}
MidiInput::~MidiInput() { close(); }
bool MidiInput::isOpen() const { return state_->port != nullptr; }

std::string MidiInput::open(int port, MidiReceiver receiver, MidiErrorReceiver onError, void* user) {
    noteChannelIo();
    close();
    state_->receiver = receiver;
    state_->onError = onError;
    state_->user = user;
    try {
        auto in = std::make_unique<RtMidiIn>(api(), kMidiInClient, 100);
        in->ignoreTypes(false, false, false);
        in->setCallback(&State::received, state_.get());
        // Errors while opening throw; later ones come to the error callback.
        in->openPort(static_cast<unsigned>(port), kMidiInPort);
        in->setErrorCallback(&State::failed, state_.get());
        state_->port = std::move(in);
    } catch (const RtMidiError& error) {
        return error.getMessage();
    }
    return "";
}

void MidiInput::close() {
    if (state_->port) noteChannelIo();
    state_->port.reset();
}

struct MidiOutput::State {
    std::unique_ptr<RtMidiOut> port;

    // Over JACK, time is cut into windows of one period from the opening.
    // A process callback drains what came since the one before: a span that
    // touches two windows, three when the callback is late. Two neighbouring
    // windows together may queue two thirds of the ring and half the port's
    // buffer, so three always fit the buffer (a ring that still fills makes
    // RtMidi's sender wait for the callback, which loses nothing).
    bool paced = false;
    std::chrono::steady_clock::duration window{};
    std::chrono::steady_clock::time_point origin{};
    size_t queueLimit = 0, bufferLimit = 0;
    int64_t current = 0;
    size_t queueUsed = 0, bufferUsed = 0, queueBefore = 0, bufferBefore = 0;

    void pace(jack_client_t* probe) {
        const jack_nframes_t frames = jack_get_buffer_size(probe);
        const jack_nframes_t rate = jack_get_sample_rate(probe);
        const size_t buffer = jack_port_type_get_buffer_size(probe, JACK_DEFAULT_MIDI_TYPE);
        if (frames == 0 || rate == 0 || buffer == 0) return;
        paced = true;
        window = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::nanoseconds(1000000000ull * frames / rate));
        origin = std::chrono::steady_clock::now();
        queueLimit = kRtMidiJackQueue * 2 / 3;
        bufferLimit = buffer / 2;
        current = 0;
        queueUsed = bufferUsed = queueBefore = bufferBefore = 0;
    }

    bool fits(size_t length) {
        const int64_t now = (std::chrono::steady_clock::now() - origin) / window;
        if (now != current) {
            queueBefore = now == current + 1 ? queueUsed : 0;
            bufferBefore = now == current + 1 ? bufferUsed : 0;
            queueUsed = bufferUsed = 0;
            current = now;
        }
        const size_t queueCost = length + kRtMidiLengthBytes;
        const size_t bufferCost = kJackEventHeader + (length > kJackInlineBytes ? length : 0);
        // A message beyond the limits by itself still goes out alone.
        const bool alone = queueBefore + queueUsed == 0;
        if (!alone && (queueBefore + queueUsed + queueCost > queueLimit || bufferBefore + bufferUsed + bufferCost > bufferLimit))
            return false;
        queueUsed += queueCost;
        bufferUsed += bufferCost;
        return true;
    }
};

MidiOutput::MidiOutput() : state_(new State) {}
MidiOutput::~MidiOutput() { close(); }
bool MidiOutput::isOpen() const { return state_->port != nullptr; }

std::string MidiOutput::open(int port) {
    close();
    noteChannelIo();
    try {
        const RtMidi::Api chosen = api();
        auto out = std::make_unique<RtMidiOut>(chosen, kMidiOutClient);
        std::string connectedTo;
        if (port < 0) {
            out->openVirtualPort(kMidiOutPort);
        } else {
            if (port >= static_cast<int>(out->getPortCount())) return "there is no MIDI output port " + std::to_string(port) + ".";
            const std::string target = out->getPortName(static_cast<unsigned>(port));
            out->openPort(static_cast<unsigned>(port), kMidiOutPort);
            if (chosen == RtMidi::UNIX_JACK) connectedTo = target;
        }
        state_->paced = false;
        if (chosen == RtMidi::UNIX_JACK) {
            jack_status_t status{};
            if (jack_client_t* probe = jack_client_open("QEL probe", JackNoStartServer, &status)) {
                if (!connectedTo.empty()) awaitConnection(probe, connectedTo);
                state_->pace(probe);
                jack_client_close(probe);
            }
        }
        state_->port = std::move(out);
    } catch (const RtMidiError& error) {
        return error.getMessage();
    }
    return "";
}

void MidiOutput::close() {
    if (state_->port) noteChannelIo();
    state_->port.reset();
}

MidiOutput::Sent MidiOutput::send(const uint8_t* bytes, size_t length, std::string* error) {
    if (!state_->port) {
        *error = "the port is not open.";
        return Sent::failed;
    }
    if (state_->paced) {
        if (length + kRtMidiLengthBytes > kRtMidiJackQueue) return Sent::tooLong;
        if (!state_->fits(length)) return Sent::dropped;
    }
    try {
        state_->port->sendMessage(bytes, length);
    } catch (const RtMidiError& thrown) {
        *error = thrown.getMessage();
        return Sent::failed;
    }
    return Sent::queued;
}

}  // namespace platform
