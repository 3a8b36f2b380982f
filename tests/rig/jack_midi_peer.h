// A JACK MIDI client of the tests' own: one MIDI output port "out" that plays
// what the test queues (all of it in the next period) and one MIDI input
// port "in" that records every event whole, with the frame time it came at.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;
typedef unsigned int jack_nframes_t;

namespace rig {

class JackMidiPeer {
public:
    JackMidiPeer(const std::string& server, const std::string& clientName);
    ~JackMidiPeer();
    JackMidiPeer(const JackMidiPeer&) = delete;
    JackMidiPeer& operator=(const JackMidiPeer&) = delete;

    bool ok() const { return client_ != nullptr; }
    const std::string& error() const { return error_; }
    std::string portName(const char* port) const { return name_ + ":" + port; }
    bool connect(const std::string& source, const std::string& destination);
    // The server's port names that match the regular expression `pattern`.
    std::vector<std::string> ports(const std::string& pattern) const;

    void send(std::vector<uint8_t> message);  // goes out in the next period
    std::vector<std::vector<uint8_t>> received();  // so far
    // Waits (at most `seconds`) until `count` events came; what came.
    std::vector<std::vector<uint8_t>> awaitReceived(size_t count, double seconds = 10.0);
    // Waits until the queue was played.
    bool awaitSent(double seconds = 10.0);
    // Late cycles the server reported so far (any client's): messages in
    // flight then may be lost by JACK itself.
    int xruns() const { return xruns_.load(); }

private:
    static int process(jack_nframes_t frames, void* self);
    static int xrun(void* self);

    jack_client_t* client_ = nullptr;
    jack_port_t* in_ = nullptr;
    jack_port_t* out_ = nullptr;
    std::string name_, error_;
    std::mutex lock_;
    std::vector<std::vector<uint8_t>> queue_, received_;
    std::atomic<int> xruns_{0};
};

}  // namespace rig
