// The reader threads of serialPort and application against the control
// thread's reads, under ThreadSanitizer in the test command: a pty peer
// flooding while values are taken and the port closes and opens again, and a
// child's value lines arriving while the outputs are popped.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "io/application/application.h"
#include "io/devices/serial_port.h"
#include "objects/core/testing/recording_services.h"
#include "platform/child_process.h"

namespace {

using Clock = std::chrono::steady_clock;

void say(PatchObject& object, const std::string& command) {
    char buffer[2048] = {};
    command.copy(buffer, sizeof buffer - 1);
    object.conversate(buffer);
}

TEST(DeviceReaderThreads, SerialFloodWhileTakingClosingAndReopening) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    RecordingServices services;
    devices::SerialPort port(&services, 1);
    say(port, std::string("port ") + ::ptsname(master));
    ASSERT_NO_THROW(port.kin(1.0f, 0));
    // The peer never blocks: while the port reopens nobody reads the line.
    ASSERT_EQ(::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK), 0);

    std::atomic<bool> done{false};
    std::thread peer([&] {
        const std::string chunk(512, 'x');
        while (!done) (void)!::write(master, chunk.data(), chunk.size());
    });
    size_t taken = 0;
    float value;
    const auto until = Clock::now() + std::chrono::milliseconds(400);
    for (int round = 0; Clock::now() < until; ++round) {
        for (int i = 0; i < 200; ++i)
            if (port.kout(&value, 0)) ++taken;
        if (round % 20 == 19) {
            say(port, round % 40 == 39 ? "qellink on" : "qellink off");
            ASSERT_NO_THROW(port.kin(1.0f, 0));  // reopen: the reader stops and starts again
        }
    }
    done = true;
    peer.join();
    port.kin(0.0f, 0);
    ::close(master);
    EXPECT_GT(taken, 0u);
}

TEST(DeviceReaderThreads, ChildValuesWhilePoppingAndRestarting) {
    application::Application app;
    say(app, "sh -c \"while :; do echo '<0 1 1 2 2 3'; done\"");
    ASSERT_NO_THROW(app.kin(1.0f, 0));
    size_t taken = 0;
    float value;
    const auto until = Clock::now() + std::chrono::milliseconds(400);
    for (int round = 0; Clock::now() < until; ++round) {
        for (int output = 0; output < 3; ++output)
            while (app.kout(&value, output)) ++taken;
        if (round % 500 == 499) {
            ASSERT_NO_THROW(app.kin(1.0f, 0));
        }
    }
    app.kin(0.0f, 0);
    platform::endAllChildren(200);
    EXPECT_GT(taken, 0u);
    EXPECT_EQ(platform::unreapedChildCount(), 0);
}

}  // namespace
