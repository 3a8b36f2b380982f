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

// At least 400 ms of reads, and on a loaded machine on until the first value
// has arrived (at most 20 s).
struct Window {
    const Clock::time_point start = Clock::now();
    bool goesOn(size_t taken) const {
        const auto elapsed = Clock::now() - start;
        return elapsed < std::chrono::milliseconds(400) || (taken == 0 && elapsed < std::chrono::seconds(20));
    }
    // True once per `period` since the start; `count` remembers how many were due.
    bool every(Clock::duration period, int& count) const {
        const int due = int((Clock::now() - start) / period);
        if (due <= count) return false;
        count = due;
        return true;
    }
};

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
    const Window window;
    for (int round = 0; window.goesOn(taken); ++round) {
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
    const Window window;
    int restarts = 0;
    while (window.goesOn(taken)) {
        for (int output = 0; output < 3; ++output)
            while (app.kout(&value, output)) ++taken;
        // Restarts by time, not by rounds: rounds without values are fast, and
        // a child restarted every few microseconds never gets to print.
        if (window.every(std::chrono::milliseconds(40), restarts)) {
            ASSERT_NO_THROW(app.kin(1.0f, 0));
        }
    }
    app.kin(0.0f, 0);
    platform::endAllChildren(200);
    EXPECT_GT(taken, 0u);
    EXPECT_EQ(platform::unreapedChildCount(), 0);
}

}  // namespace
