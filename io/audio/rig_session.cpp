/*
 * Builds the shared test rig before the first test and takes it down after the last. SetUp starts
 * the JACK server, writes the capture file and the ALSA configuration, opens the probes and then
 * points this process at them. A step that fails leaves its reason in Session::failure and skips
 * the rest, and REQUIRE_RIG turns that text into a failure of each test that asks for the rig.
 */
#include "io/audio/rig_session.h"

#include <gtest/gtest.h>

#include <fstream>

namespace rig {

namespace {

class SessionEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        Session& session = Session::get();
        // Comes first because the probes need the server's name.
        session.server = std::make_unique<JackServer>(2);
        if (!session.server->ok()) {
            session.failure = "JACK server: " + session.server->error();
            return;
        }
        // A capture file whose samples cover the whole 16-bit range.
        session.captureRaw = session.dir.file("capture.raw");
        // 7919 is odd, so the 8192 values are all different: -32768, then -24849 and so on,
        // wrapping at 65536.
        for (int i = 0; i < 8 * 1024; ++i) session.captureSamples.push_back(int16_t((i * 7919) % 65536 - 32768));
        std::ofstream(session.captureRaw, std::ios::binary)
            .write(reinterpret_cast<const char*>(session.captureSamples.data()),
                   std::streamsize(session.captureSamples.size() * sizeof(int16_t)));
        session.teeWav = session.dir.file("tee.wav");
        session.config = writeAlsaConfig(session.dir, session.teeWav, session.captureRaw);
        if (session.config.empty()) {
            session.failure = "alsa-config.sh failed";
            return;
        }
        session.sink = std::make_unique<JackProbe>(session.server->name(), "qelsink", 2, 0);
        session.source = std::make_unique<JackProbe>(session.server->name(), "qelsource", 0, 2);
        session.gone = std::make_unique<JackProbe>(session.server->name(), "qelgone", 2, 0);
        if (!session.sink->ok() || !session.source->ok() || !session.gone->ok()) {
            session.failure = "probe clients: " + session.sink->error() + " " + session.source->error();
            return;
        }
        useInThisProcess(session.server->name(), session.config);
    }
    void TearDown() override {
        Session& session = Session::get();
        // The probes are clients of the server, so they close before it.
        session.sink.reset();
        session.source.reset();
        session.gone.reset();
        session.server.reset();
    }
};

// Registered during static initialisation, before main runs the tests; GoogleTest owns and deletes
// the environment.
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new SessionEnvironment);

}  // namespace

Session& Session::get() {
    static Session session;
    return session;
}

}  // namespace rig
