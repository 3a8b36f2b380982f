/*
 * Passes MIDI messages between a test's thread and JACK's process callback through two vectors
 * under one mutex. send() appends to the queue, process() moves it to the output port and copies
 * incoming events to the received list, and the two await methods poll those vectors every 2 ms.
 * Received events are never removed, so their count runs from the start of the client. A failed
 * constructor leaves client_ null, which connect(), ports() and the destructor check first.
 */
#include "tests/rig/jack_midi_peer.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <chrono>
#include <thread>

#include "tests/rig/jack_client.h"

namespace rig {

JackMidiPeer::JackMidiPeer(const std::string& server, const std::string& clientName) {
    client_ = openJackClient(server, clientName, error_);
    if (!client_) return;
    name_ = jack_get_client_name(client_);
    in_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    out_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    // Callbacks have to be set before activation, as JACK refuses them on an active client. The
    // ports come first too, because process() uses both without a null check.
    jack_set_process_callback(client_, &JackMidiPeer::process, this);
    jack_set_xrun_callback(client_, &JackMidiPeer::xrun, this);
    if (!in_ || !out_ || jack_activate(client_) != 0) {
        error_ = "the peer's ports or activation failed";
        // Closing and clearing the client here makes ok() false and keeps the destructor from
        // closing it a second time.
        jack_client_close(client_);
        client_ = nullptr;
    }
}

JackMidiPeer::~JackMidiPeer() {
    if (!client_) return;
    jack_deactivate(client_);
    jack_client_close(client_);
}

bool JackMidiPeer::connect(const std::string& source, const std::string& destination) {
    // jack_connect returns EEXIST for two ports that are already connected, so that case gives
    // false as well.
    return client_ && jack_connect(client_, source.c_str(), destination.c_str()) == 0;
}

std::vector<std::string> JackMidiPeer::ports(const std::string& pattern) const {
    std::vector<std::string> names;
    if (!client_) return names;
    // JACK returns null when nothing matches. Otherwise the list ends with a null pointer and has
    // to go back through jack_free, so the names are copied out first.
    if (const char** found = jack_get_ports(client_, pattern.c_str(), nullptr, 0)) {
        for (const char** name = found; *name; ++name) names.emplace_back(*name);
        jack_free(found);
    }
    return names;
}

void JackMidiPeer::send(std::vector<uint8_t> message) {
    std::lock_guard<std::mutex> hold(lock_);
    queue_.push_back(std::move(message));
}

std::vector<std::vector<uint8_t>> JackMidiPeer::received() {
    std::lock_guard<std::mutex> hold(lock_);
    return received_;
}

// `count` is compared with the whole list: after 3 events, waiting for 2 more takes a count of 5.
// On a timeout the shorter list is returned, so the caller has to check its size.
std::vector<std::vector<uint8_t>> JackMidiPeer::awaitReceived(size_t count, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        auto got = received();
        if (got.size() >= count || std::chrono::steady_clock::now() > deadline) return got;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool JackMidiPeer::awaitSent(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            // The inner scope releases the lock before the sleep, so that process() can empty the
            // queue. Empty means written to the port buffer, not yet received by anyone.
            std::lock_guard<std::mutex> hold(lock_);
            if (queue_.empty()) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

int JackMidiPeer::xrun(void* self) {
    ++static_cast<JackMidiPeer*>(self)->xruns_;
    return 0;
}

// A test client: waiting for the test's lock for a moment is harmless here.
int JackMidiPeer::process(jack_nframes_t frames, void* self) {
    auto* peer = static_cast<JackMidiPeer*>(self);
    void* in = jack_port_get_buffer(peer->in_, frames);
    void* out = jack_port_get_buffer(peer->out_, frames);
    // JACK requires the output buffer to be cleared in each cycle before events are written, even
    // when nothing is queued.
    jack_midi_clear_buffer(out);
    std::lock_guard<std::mutex> hold(peer->lock_);
    const jack_nframes_t count = jack_midi_get_event_count(in);
    for (jack_nframes_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        // The event's bytes belong to JACK's buffer for this cycle only, hence the copy.
        if (jack_midi_event_get(&event, in, i) == 0)
            peer->received_.emplace_back(event.buffer, event.buffer + event.size);
    }
    size_t written = 0;
    for (const auto& message : peer->queue_) {
        // Every message goes out at frame 0 in queue order. A write fails when the buffer has no
        // room; the rest then waits for the next period: of 5 queued with 3 written, the first 3
        // are erased and 2 stay.
        if (jack_midi_event_write(out, 0, message.data(), message.size()) != 0) break;
        ++written;
    }
    peer->queue_.erase(peer->queue_.begin(), peer->queue_.begin() + static_cast<std::ptrdiff_t>(written));
    return 0;
}

}  // namespace rig
