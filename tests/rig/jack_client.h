// Opening a test's own JACK client on a running server (never starting one).
#pragma once

#include <jack/jack.h>

#include <chrono>
#include <string>
#include <thread>

namespace rig {

// A busy machine running many servers can refuse a client for a moment: it
// is asked again for up to five seconds. Null with `error` set on failure.
inline jack_client_t* openJackClient(const std::string& server, const std::string& clientName, std::string& error) {
    jack_status_t status{};
    jack_client_t* client = nullptr;
    for (int attempt = 0; attempt < 50 && !client; ++attempt) {
        if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        client = jack_client_open(clientName.c_str(), JackOptions(JackNoStartServer | JackServerName | JackUseExactName),
                                  &status, server.c_str());
    }
    if (!client) error = "jack_client_open failed, status " + std::to_string(int(status));
    return client;
}

}  // namespace rig
