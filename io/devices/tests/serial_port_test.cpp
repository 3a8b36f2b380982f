// serialPort against real pty pairs: the test holds the master end as the
// peer, the object opens the terminal end by its /dev/pts name.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "io/devices/serial_port.h"
#include "io/devices/tests/devices_test_support.h"
#include "platform/serial_line.h"
#include "platform/thread.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Pty {
    Pty() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) throw std::runtime_error("no pty");
        name = ::ptsname(master);
    }
    ~Pty() { closeMaster(); }
    void closeMaster() {
        if (master >= 0) ::close(master);
        master = -1;
    }
    void write(const std::vector<uint8_t>& bytes) const {
        ASSERT_EQ(::write(master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // Reads exactly n bytes or fails after two seconds.
    std::vector<uint8_t> read(size_t n) const {
        std::vector<uint8_t> got;
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        while (got.size() < n && Clock::now() < deadline) {
            pollfd in = {master, POLLIN, 0};
            if (::poll(&in, 1, 100) <= 0) continue;
            uint8_t buffer[64];
            const ssize_t k = ::read(master, buffer, std::min(sizeof buffer, n - got.size()));
            if (k > 0) got.insert(got.end(), buffer, buffer + k);
        }
        return got;
    }
    termios settings() const {
        termios t {};
        tcgetattr(master, &t);
        return t;
    }
    int master = -1;
    std::string name;
};

class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        port = std::make_unique<devices::SerialPort>(&services, 4);
        port->isPolled();
        port->setbuffersize(512);
    }
    void openOnPty() {
        set("port " + pty.name);
        ASSERT_EQ(harness::kinError(*port, 1.0f, 0), "");
        ASSERT_TRUE(port->isOpen());
    }
    // A setting; the text a reopening raised, or "".
    std::string set(const std::string& command) {
        return harness::thrownText([&] { harness::say(*port, command); });
    }
    // Polls output 0 until it offers a value or `ms` pass.
    bool next(float* value, int ms = 2000) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        do {
            if (port->kout(value, 0)) return true;
            std::this_thread::yield();
        } while (Clock::now() < deadline);
        return false;
    }
    bool waitForError(size_t count, int ms = 5000) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        float value;
        while (services.errors.size() < count && Clock::now() < deadline) {
            port->kout(&value, 0);
            std::this_thread::yield();
        }
        return services.errors.size() >= count;
    }

    Pty pty;
    RecordingServices services;
    std::unique_ptr<devices::SerialPort> port;
};

TEST(SerialLineNames, PortNamesMapToDevicePaths) {
    const std::string longest = "/dev/" + std::string(58, 'x');
    const struct {
        const char* name;
        std::string path;
    } kCases[] = {
        {"COM1", "/dev/ttyS0"}, {"COM12", "/dev/ttyS11"}, {"COM0", ""},     {"COM", ""},   {"COM1x", ""},
        {"com1", ""},          {"ttyS0", ""},           {"/dev/ttyUSB0", "/dev/ttyUSB0"}, {"/etc/passwd", ""},
    };
    for (const auto& c : kCases) EXPECT_EQ(platform::serialDevicePath(c.name), c.path) << c.name;
    EXPECT_EQ(platform::serialDevicePath(longest), longest);
    EXPECT_EQ(platform::serialDevicePath(longest + "y"), "");
}

TEST(SerialLineNames, ConsolesAndNonTerminalsAreRefused) {
    for (const char* path : {"/dev/tty", "/dev/console", "/dev/tty0", "/dev/tty1", "/tmp", "/dev/nonexistent"})
        EXPECT_FALSE(platform::isOpenableSerialTerminal(path)) << path;
    // /dev/null is a device, but not a terminal: opening refuses it.
    EXPECT_EQ(platform::openSerialLine("/dev/null"), -1);
    Pty pty;
    EXPECT_TRUE(platform::isOpenableSerialTerminal(pty.name));
}

TEST_F(SerialPortTest, ValueLinkSendsAndReceivesFourBytePatterns) {
    openOnPty();
    set("qellink on");
    ASSERT_TRUE(port->valueLink());
    ASSERT_EQ(harness::kinError(*port, 1.0f, 1), "");
    EXPECT_EQ(pty.read(4), (std::vector<uint8_t>{0x00, 0x00, 0x80, 0x3F}));

    float value = 0;
    pty.write({0x00, 0x00, 0x80});
    EXPECT_FALSE(next(&value, 200)) << "three bytes are no value yet";
    pty.write({0x3F});
    ASSERT_TRUE(next(&value));
    EXPECT_EQ(value, 1.0f);

    set("qellink off");
    EXPECT_FALSE(port->valueLink());
    EXPECT_TRUE(port->isOpen()) << "the mode changes without reopening";
}

TEST_F(SerialPortTest, ByteModeSendsTruncatedBytesAndReceivesEachByte) {
    openOnPty();
    ASSERT_EQ(harness::kinError(*port, 65.7f, 1), "");
    ASSERT_EQ(harness::kinError(*port, 255.0f, 1), "");
    EXPECT_EQ(pty.read(2), (std::vector<uint8_t>{65, 255}));
    pty.write({0, 7, 200});
    std::vector<float> got;
    float value;
    while (got.size() < 3 && next(&value)) got.push_back(value);
    EXPECT_EQ(got, (std::vector<float>{0, 7, 200}));
    EXPECT_FALSE(port->kout(&value, 0));
}

TEST_F(SerialPortTest, SettingsReachTheLineAndReopenIt) {
    openOnPty();
    termios t = pty.settings();
    EXPECT_EQ(cfgetospeed(&t), speed_t(B9600));
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_FALSE(t.c_cflag & PARENB);

    EXPECT_EQ(set("baudrate 19200"), "");
    EXPECT_EQ(set("stopbits 2"), "");
    ASSERT_TRUE(port->isOpen());
    t = pty.settings();
    EXPECT_EQ(cfgetospeed(&t), speed_t(B19200));
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    EXPECT_EQ(set("stopbits 1"), "");
    EXPECT_FALSE(pty.settings().c_cflag & CSTOPB);

    // A pty carries 8 data bits without parity only: the C library reports
    // what the line did not take, and the reopened port stays closed.
    EXPECT_EQ(set("parity E"), "serialPort:: 1st input: failed to set all parameters.");
    EXPECT_EQ(port->settings().parity, 2);
    EXPECT_FALSE(port->isOpen());
    EXPECT_EQ(set("parity No"), "");
    EXPECT_EQ(harness::kinError(*port, 1.0f, 0), "");
    EXPECT_EQ(set("bytesize 7"), "serialPort:: 1st input: failed to set all parameters.");
    EXPECT_EQ(port->settings().byteSize, 7);
    EXPECT_EQ(set("bytesize 8"), "");
    EXPECT_EQ(harness::kinError(*port, 1.0f, 0), "");

    // Abbreviations pick the first word they begin; text after "_" is not a setting.
    const struct {
        const char* word;
        int parity;
    } kWords[] = {{"O", 1}, {"S", 4}, {"M", 3}, {"N", 0}, {"Ev", 2}};
    for (const auto& w : kWords) {
        set(std::string("parity ") + w.word);
        EXPECT_EQ(port->settings().parity, w.parity) << w.word;
    }
    set("_baudrate 300");
    set("parity No");
    EXPECT_EQ(port->settings().baudRate, 19200);

    // The reopened port still carries data.
    ASSERT_EQ(harness::kinError(*port, 1.0f, 0), "");
    ASSERT_EQ(harness::kinError(*port, 9.0f, 1), "");
    EXPECT_EQ(pty.read(1), (std::vector<uint8_t>{9}));
}

TEST_F(SerialPortTest, OpenFailuresHaveTheirTexts) {
    const struct {
        std::string command;
        const char* error;
    } kCases[] = {
        {"port /dev/null", "serialPort:: 1st input: failed to open the port."},
        {"port /dev/tty", "serialPort:: 1st input: failed to open the port."},
        {"port COM200", "serialPort:: 1st input: failed to open the port."},
        {"port notaport", "serialPort:: 1st input: failed to open the port."},
        {"port " + pty.name, ""},
    };
    for (const auto& c : kCases) {
        set(c.command);
        EXPECT_EQ(harness::kinError(*port, 1.0f, 0), c.error) << c.command;
    }
    // Settings the line cannot take: the open fails and the port stays closed.
    EXPECT_EQ(set("bytesize 9"), "serialPort:: 1st input: failed to set all parameters.") << "reopening fails";
    EXPECT_FALSE(port->isOpen());
    EXPECT_EQ(harness::kinError(*port, 1.0f, 0), "serialPort:: 1st input: failed to set all parameters.");
    set("bytesize 8");
    set("baudrate 12345");
    EXPECT_EQ(harness::kinError(*port, 1.0f, 0), "serialPort:: 1st input: failed to set all parameters.");
    EXPECT_EQ(harness::kinError(*port, 1.0f, 1), "serial:: 2nd input: failed to write to port.");
}

TEST_F(SerialPortTest, AFloodIsCountedAndReportedOnce) {
    openOnPty();
    constexpr size_t kFlood = 1 << 20;
    std::thread peer([&] {
        std::vector<uint8_t> chunk(4096);
        for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = uint8_t(i);
        size_t sent = 0;
        while (sent < kFlood) {
            const ssize_t n = ::write(pty.master, chunk.data(), std::min(chunk.size(), kFlood - sent));
            if (n <= 0) break;
            sent += size_t(n);
        }
    });
    size_t taken = 0;
    float value;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    // Taken at about the pace of the control thread, far slower than the peer writes.
    while (services.errors.empty() && Clock::now() < deadline) {
        if (port->kout(&value, 0)) ++taken;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    peer.join();
    while (next(&value, 300)) ++taken;
    ASSERT_EQ(services.errors.size(), 1u);
    const std::string& text = services.errors[0].text;
    EXPECT_EQ(services.errors[0].id, 4);
    const std::string prefix = "serialPort:: receive buffer overflow: ";
    ASSERT_EQ(text.compare(0, prefix.size(), prefix), 0) << text;
    const size_t lost = std::strtoull(text.c_str() + prefix.size(), nullptr, 10);
    EXPECT_EQ(text, prefix + std::to_string(lost) + " bytes were lost.");
    EXPECT_EQ(taken + lost, kFlood);
    EXPECT_GT(lost, 0u);

    // The port keeps working after the flood.
    pty.write({42});
    ASSERT_TRUE(next(&value));
    EXPECT_EQ(value, 42.0f);
}

// Values sent from inside a block (the thread marked as the audio thread) go
// to the line from the writer thread: the same bytes in the order sent, before
// any later write, and no write on the audio thread. Failures are reported
// under the object's id.
TEST_F(SerialPortTest, ValuesSentAtAudioTimeLeaveTheAudioThreadWithoutWrites) {
    openOnPty();
    const unsigned long before = platform::audioThreadChannelIos();
    auto sendInsideABlock = [&](std::initializer_list<float> values) {
        platform::markAudioThread(true);
        for (float value : values) EXPECT_FALSE(port->kin(value, 1));
        platform::markAudioThread(false);
    };
    sendInsideABlock({65.7f, 255.0f, 3.0f});
    ASSERT_EQ(harness::kinError(*port, 9.0f, 1), "");
    EXPECT_EQ(pty.read(4), (std::vector<uint8_t>{65, 255, 3, 9})) << "a later write waits for the queued ones";
    set("qellink on");
    sendInsideABlock({1.0f});
    EXPECT_EQ(pty.read(4), (std::vector<uint8_t>{0x00, 0x00, 0x80, 0x3F}));
    EXPECT_EQ(platform::audioThreadChannelIos(), before) << "a write on the audio thread";

    pty.closeMaster();
    ASSERT_TRUE(waitForError(1));
    sendInsideABlock({2.0f});
    EXPECT_EQ(harness::kinError(*port, 0.0f, 0), "");  // closing writes what is queued first
    ASSERT_EQ(services.errors.size(), 2u);
    EXPECT_TRUE(services.errors[1].text == "serial:: 2nd input: failed to write to port." ||
                services.errors[1].text == "serial:: 2nd input: overlapped I/O retry error")
        << services.errors[1].text;
    EXPECT_EQ(services.errors[1].id, 4);
    EXPECT_EQ(platform::audioThreadChannelIos(), before);
}

// Opening and closing from inside a block start and join the reader thread:
// the writer thread does both, in order with the values sent between them.
TEST_F(SerialPortTest, OpenAndCloseAtAudioTimeRunOnTheWriterThreadInOrder) {
    set("port " + pty.name);
    const unsigned long before = platform::audioThreadChannelIos();
    auto insideABlock = [&](std::initializer_list<std::pair<float, int>> values) {
        platform::markAudioThread(true);
        for (const auto& [value, input] : values) EXPECT_FALSE(port->kin(value, input));
        platform::markAudioThread(false);
        EXPECT_EQ(set("qellink off"), "");  // a command waits for what is queued
    };
    insideABlock({{1.0f, 0}, {65.0f, 1}, {66.0f, 1}});
    EXPECT_TRUE(port->isOpen());
    EXPECT_EQ(pty.read(2), (std::vector<uint8_t>{65, 66}));
    insideABlock({{0.0f, 0}, {67.0f, 1}, {1.0f, 0}});  // 67 meets the closed port
    EXPECT_TRUE(port->isOpen());
    ASSERT_EQ(services.errors.size(), 1u);
    EXPECT_EQ(services.errors[0].text, "serial:: 2nd input: failed to write to port.");
    EXPECT_EQ(platform::audioThreadChannelIos(), before);

    set("port /dev/qel-no-such-line");  // reopens at once: refused, the port stays closed
    EXPECT_FALSE(port->isOpen());
    platform::markAudioThread(true);
    EXPECT_FALSE(port->kin(1.0f, 0));
    platform::markAudioThread(false);
    EXPECT_EQ(harness::kinError(*port, 0.0f, 0), "");
    ASSERT_EQ(services.errors.size(), 2u);
    EXPECT_EQ(services.errors[1].text, "serialPort:: 1st input: failed to open the port.");
    EXPECT_EQ(services.errors[1].id, 4);
}

TEST_F(SerialPortTest, TheOtherEndClosingIsReportedOnceAndWritesFail) {
    openOnPty();
    pty.write({1, 2});
    pty.closeMaster();
    ASSERT_TRUE(waitForError(1)) << "no report of the closed line";
    EXPECT_EQ(services.errors[0].text, "serialPort:: the other end of the port has closed.");
    float value;
    EXPECT_FALSE(next(&value, 200));
    EXPECT_EQ(services.errors.size(), 1u);
    const std::string error = harness::kinError(*port, 3.0f, 1);
    EXPECT_TRUE(error == "serial:: 2nd input: failed to write to port." ||
                error == "serial:: 2nd input: overlapped I/O retry error")
        << error;
    // Closing a port whose reader has ended is safe, and so is opening it again.
    EXPECT_EQ(harness::kinError(*port, 0.0f, 0), "");
    EXPECT_FALSE(port->isOpen());
}

TEST_F(SerialPortTest, APeerThatReadsNothingCannotHoldTheSenderLong) {
    openOnPty();
    // Fill the line until the kernel takes no more; each send waits a bounded time.
    const auto start = Clock::now();
    std::string error;
    for (int i = 0; i < 100000 && error.empty(); ++i) error = harness::kinError(*port, 1.0f, 1);
    EXPECT_EQ(error, "serial:: 2nd input: overlapped I/O retry error");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
}

TEST_F(SerialPortTest, ClosingStopsTheReaderAndDeletingAnOpenPortIsSafe) {
    openOnPty();
    EXPECT_EQ(harness::kinError(*port, 0.0f, 0), "");
    EXPECT_FALSE(port->isOpen());
    pty.write({5});
    float value;
    EXPECT_FALSE(next(&value, 100));
    openOnPty();
    pty.write({6});
    ASSERT_TRUE(next(&value));
    EXPECT_EQ(value, 6.0f);
    port.reset();  // open, with its reader running
}

TEST(SerialPortObject, MadeByTheRegistryWithItsPorts) {
    auto object = devices_test::make("serialPort");
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(harness::portsOf(*object), (harness::Ports{0, 0, 2, 1}));
    EXPECT_TRUE(object->isPolled());
    EXPECT_EQ(static_cast<devices::SerialPort&>(*object).portName(), "COM1");
}

}  // namespace
