/*
 * Records audio inputs into buffers of fixed size and plays one constant per output, sharing state
 * with JACK's thread through atomics instead of a lock. process() copies samples behind the
 * current length and then publishes the new length; snapshot() loads that length and copies only
 * up to it. take() requests a new recording through restart_, and process() answers by setting the
 * length to zero. Port buffers and atomics must exist before activation, since the callback can
 * run from then on.
 */
#include "tests/rig/jack_probe.h"

#include <jack/jack.h>

#include <chrono>
#include <thread>

#include "tests/rig/jack_client.h"

namespace rig {

JackProbe::JackProbe(const std::string& server, const std::string& clientName, int inputs, int outputs,
                     double maxSeconds)
    : outputs_(new std::atomic<float>[size_t(outputs > 0 ? outputs : 1)]) {
    // Outputs play silence until setOutput() is called; the values are set before the callback can
    // read them.
    for (int i = 0; i < outputs; ++i) outputs_[size_t(i)].store(0.0f);
    client_ = openJackClient(server, clientName, error_);
    if (!client_) return;
    name_ = jack_get_client_name(client_);
    // Samples per input: 20 seconds at 48000 Hz give 960000. The whole space is allocated here, so
    // the callback never allocates and the buffers never move under a reader.
    capacity_ = size_t(maxSeconds * jack_get_sample_rate(client_));
    recorded_.assign(size_t(inputs), std::vector<float>(capacity_));
    for (int i = 0; i < inputs; ++i)
        inPorts_.push_back(jack_port_register(client_, ("in_" + std::to_string(i + 1)).c_str(),
                                              JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput | JackPortIsTerminal, 0));
    for (int i = 0; i < outputs; ++i)
        outPorts_.push_back(jack_port_register(client_, ("out_" + std::to_string(i + 1)).c_str(),
                                               JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput | JackPortIsTerminal, 0));
    jack_set_process_callback(client_, &JackProbe::process, this);
    if (jack_activate(client_) != 0) {
        error_ = "jack_activate failed";
        jack_client_close(client_);
        client_ = nullptr;
    }
}

JackProbe::~JackProbe() {
    if (!client_) return;
    // Stops the callback before the vectors it writes to are destroyed.
    jack_deactivate(client_);
    jack_client_close(client_);
}

std::string JackProbe::portName(const char* kind, int index) const {
    // The index counts from one, as in the constructor's port names, while setOutput() counts from
    // zero: setOutput(0, v) drives "out_1".
    return name_ + ":" + kind + "_" + std::to_string(index);
}

bool JackProbe::connect(const std::string& source, const std::string& destination) {
    return client_ && jack_connect(client_, source.c_str(), destination.c_str()) == 0;
}

std::vector<std::vector<float>> JackProbe::snapshot() const {
    const size_t length = length_.load(std::memory_order_acquire);
    std::vector<std::vector<float>> result;
    for (const std::vector<float>& channel : recorded_)
        result.emplace_back(channel.begin(), channel.begin() + std::ptrdiff_t(length));
    return result;
}

std::vector<std::vector<float>> JackProbe::take() {
    // The callback starts the next recording at its next period.
    std::vector<std::vector<float>> result = snapshot();
    // Set only after the copy is done, because the callback may overwrite the buffers from the
    // start as soon as it sees the flag. Samples that arrive between the copy and the restart are
    // dropped.
    restart_.store(true, std::memory_order_release);
    // Waits at most 200 times 5 ms, about a second, for the callback to clear the flag, then
    // returns in either case.
    for (int i = 0; i < 200 && restart_.load(std::memory_order_acquire); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return result;
}

int JackProbe::process(jack_nframes_t frames, void* self) {
    auto* probe = static_cast<JackProbe*>(self);
    size_t length = probe->length_.load(std::memory_order_relaxed);
    if (probe->restart_.load(std::memory_order_acquire)) {
        length = 0;
        // The length is cleared before the flag, so a thread that sees the flag down also sees the
        // recording emptied.
        probe->length_.store(0, std::memory_order_release);
        probe->restart_.store(false, std::memory_order_release);
    }
    const size_t room = probe->capacity_ - length;
    // A full recording keeps its beginning: with 100 samples of room a period of 256 stores 100,
    // and later periods store none.
    const size_t take = frames < room ? frames : room;
    for (size_t port = 0; port < probe->inPorts_.size(); ++port) {
        const auto* in = static_cast<const float*>(jack_port_get_buffer(probe->inPorts_[port], frames));
        float* to = probe->recorded_[port].data() + length;
        for (size_t i = 0; i < take; ++i) to[i] = in[i];
    }
    for (size_t port = 0; port < probe->outPorts_.size(); ++port) {
        auto* out = static_cast<float*>(jack_port_get_buffer(probe->outPorts_[port], frames));
        const float value = probe->outputs_[port].load(std::memory_order_relaxed);
        for (jack_nframes_t i = 0; i < frames; ++i) out[i] = value;
    }
    // Published after the samples are in place; the release pairs with the acquire in snapshot(),
    // which therefore never copies unwritten samples.
    probe->length_.store(length + take, std::memory_order_release);
    return 0;
}

}  // namespace rig
