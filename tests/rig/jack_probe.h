// A JACK client of the test's own: it records what reaches its input ports
// (exact float samples) and can play constants from its output ports.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;
typedef unsigned int jack_nframes_t;

namespace rig {

class JackProbe {
public:
    // Opens client `clientName` on `server` (never starting one) with input
    // ports "in_1" ... and output ports "out_1" ..., and activates it. A busy
    // machine running many servers can refuse a client for a moment: it is
    // asked again for up to five seconds.
    JackProbe(const std::string& server, const std::string& clientName, int inputs, int outputs,
              double maxSeconds = 20.0);
    ~JackProbe();
    JackProbe(const JackProbe&) = delete;
    JackProbe& operator=(const JackProbe&) = delete;

    bool ok() const { return client_ != nullptr; }
    const std::string& error() const { return error_; }
    std::string portName(const char* kind, int index) const;  // "client:in_2"

    bool connect(const std::string& source, const std::string& destination);

    // Recording runs from the start; take() returns what came so far, one
    // vector per input, and starts a new recording; snapshot() only copies it.
    std::vector<std::vector<float>> take();
    std::vector<std::vector<float>> snapshot() const;
    void setOutput(int output, float value) { outputs_[size_t(output)].store(value); }

private:
    static int process(jack_nframes_t frames, void* self);

    jack_client_t* client_ = nullptr;
    std::string name_;
    std::string error_;
    std::vector<jack_port_t*> inPorts_, outPorts_;
    std::vector<std::vector<float>> recorded_;
    std::unique_ptr<std::atomic<float>[]> outputs_;
    std::atomic<size_t> length_{0};
    std::atomic<bool> restart_{false};
    size_t capacity_ = 0;
};

}  // namespace rig
