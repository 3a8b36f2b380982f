// One rig for a whole test program that uses the device layers in its own
// process: a dummy JACK server, the ALSA configuration written for it, a raw
// file to capture from, and two probe clients that PortAudio lists as
// devices ("qelsink": 2 inputs only, "qelsource": 2 outputs only). Set up
// before the first test, so the device manager sees all of it. A third probe,
// "qelgone" (2 inputs), is listed too and may be closed by a test to make a
// device vanish.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/rig/jack_probe.h"
#include "tests/rig/rig.h"

namespace rig {

struct Session {
    static Session& get();

    TempDir dir;
    std::unique_ptr<JackServer> server;
    std::string config;
    std::string teeWav;
    std::string captureRaw;
    std::vector<int16_t> captureSamples;  // what the raw file holds, interleaved stereo
    std::unique_ptr<JackProbe> sink;
    std::unique_ptr<JackProbe> source;
    std::unique_ptr<JackProbe> gone;
    std::string failure;  // why the rig could not be set up
};

// The port number whose name is `name` on a device object, or -1.
template <class Device>
int portNamed(Device& device, const std::string& name) {
    char text[256];
    for (int port = 0; port < device.portCount(); ++port) {
        device.portName(port, text);
        if (name == text) return port;
    }
    return -1;
}

}  // namespace rig

// In a test: fail at once when the rig is missing.
#define REQUIRE_RIG()                                                               \
    do {                                                                            \
        ASSERT_TRUE(rig::Session::get().failure.empty()) << rig::Session::get().failure; \
    } while (0)
