#include "platform/midi/midi_ports.h"

#include <jack/jack.h>
#include <rtmidi/RtMidi.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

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

// Over JACK, a message queued before the new connection is part of the
// graph is lost: wait until the target lists a connection from our port,
// then two more periods. At most half a second.
void awaitConnection(const std::string& target) {
    jack_status_t status{};
    jack_client_t* probe = jack_client_open("QEL probe", JackNoStartServer, &status);
    if (!probe) return;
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
    jack_client_close(probe);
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

int midiInputCount() { return countOf<RtMidiIn>(); }
int midiOutputCount() { return countOf<RtMidiOut>(); }
std::string midiInputName(int port) { return nameOf<RtMidiIn>(port); }
std::string midiOutputName(int port) { return nameOf<RtMidiOut>(port); }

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

void MidiInput::close() { state_->port.reset(); }

struct MidiOutput::State {
    std::unique_ptr<RtMidiOut> port;
};

MidiOutput::MidiOutput() : state_(new State) {}
MidiOutput::~MidiOutput() { close(); }
bool MidiOutput::isOpen() const { return state_->port != nullptr; }

std::string MidiOutput::open(int port) {
    close();
    try {
        const RtMidi::Api chosen = api();
        auto out = std::make_unique<RtMidiOut>(chosen, kMidiOutClient);
        if (port < 0) {
            out->openVirtualPort(kMidiOutPort);
        } else {
            if (port >= static_cast<int>(out->getPortCount())) return "there is no MIDI output port " + std::to_string(port) + ".";
            const std::string target = out->getPortName(static_cast<unsigned>(port));
            out->openPort(static_cast<unsigned>(port), kMidiOutPort);
            if (chosen == RtMidi::UNIX_JACK) awaitConnection(target);
        }
        state_->port = std::move(out);
    } catch (const RtMidiError& error) {
        return error.getMessage();
    }
    return "";
}

void MidiOutput::close() { state_->port.reset(); }

std::string MidiOutput::send(const uint8_t* bytes, size_t length) {
    if (!state_->port) return "the port is not open.";
    try {
        state_->port->sendMessage(bytes, length);
    } catch (const RtMidiError& error) {
        return error.getMessage();
    }
    return "";
}

}  // namespace platform
