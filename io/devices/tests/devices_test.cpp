// joystick through FIFOs fed with js_event records, odmxusb with stand-in
// libraries that record what they are sent, color2ledpar, and cd without a drive.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/joystick.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "io/devices/cd_player.h"
#include "io/devices/joystick.h"
#include "io/devices/tests/devices_test_support.h"
#include "objects/core/refusal.h"
#include "objects/core/testing/recording_services.h"
#include "objects/core/testing/scratch.h"
#include "platform/thread.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Builds the float whose bits hold three bytes, the form in which odmxusb takes a level: the first
// two add up to the channel and the third is the level. packed(10, 5, 200) has the bits 0x00C8050A
// and means channel 15 at level 200.
float packed(int b0, int b1, int b2) { return text::intAsBits(int32_t(b0 | (b1 << 8) | (b2 << 16))); }

// ---- color2ledpar

TEST(Color2ledpar, HuesAndIntensitiesGiveTheirLevels) {
    // The colour runs once round the hue circle: 0 and 255 are red, 85 is green and 42.5 the
    // yellow between. With the flag set, full intensity is white whatever the hue, and 191.25 lies
    // halfway from pure green to white, hence 127.5, 255, 127.5.
    const struct {
        float colour, intensity;
        bool doubleRange;
        float red, green, blue;
    } kCases[] = {
        {0, 255, false, 255, 0, 0},          {127.5f, 255, false, 0, 255, 255}, {42.5f, 255, false, 255, 255, 0},
        {85, 255, false, 0, 255, 0},         {212.5f, 255, false, 255, 0, 255}, {255, 255, false, 255, 0, 0},
        {0, 127.5f, false, 127.5f, 0, 0},    {0, 0, false, 0, 0, 0},            {0, 255, true, 255, 255, 255},
        {127.5f, 255, true, 255, 255, 255},  {85, 191.25f, true, 127.5f, 255, 127.5f},
    };
    for (const auto& c : kCases) {
        // A new object for each case, so no flag or intensity carries over from the one before.
        auto led = devices_test::make("color2ledpar");
        ASSERT_NE(led, nullptr);
        EXPECT_FALSE(led->kin(c.doubleRange ? 1.0f : 0.0f, 2)) << "the flag emits nothing";
        EXPECT_TRUE(led->kin(c.intensity, 1));
        EXPECT_TRUE(led->kin(c.colour, 0));
        const harness::Sent sent = harness::outputs(*led);
        ASSERT_EQ(sent.size(), 3u);
        EXPECT_NEAR(sent[0].second, c.red, 0.01) << c.colour << " " << c.intensity;
        EXPECT_NEAR(sent[1].second, c.green, 0.01) << c.colour << " " << c.intensity;
        EXPECT_NEAR(sent[2].second, c.blue, 0.01) << c.colour << " " << c.intensity;
    }
}

TEST(Color2ledpar, RangesAreChecked) {
    auto led = devices_test::make("color2ledpar");
    ASSERT_NE(led, nullptr);
    EXPECT_EQ(harness::portsOf(*led), (harness::Ports{0, 0, 3, 3}));
    // 255.5 lies just past the range. NaN is neither below 0 nor above 255, so a check that merely
    // looks for values outside would let it through.
    for (float bad : {-1.0f, 255.5f, std::nanf("")}) {
        EXPECT_EQ(harness::kinError(*led, bad, 0), "color2ledpar: first input: color must be between 0 and 255.");
        EXPECT_EQ(harness::kinError(*led, bad, 1), "color2ledpar: 2nd input: intensity must be between 0 and 255.");
    }
}

// ---- odmxusb

struct StandInLog {
    int initCalls, initArgument, closeCalls, blockCalls, blockCount;
    unsigned char block[512];
    int singleCalls, lastChannel, lastLevel;
    // Compared with pthread_self() to tell which thread made the last call.
    unsigned long lastCaller;
    int channels[64];
    int closedBeforeLastSingle;
};

class OdmxusbTest : public ::testing::Test {
protected:
    // Copies a stand-in into the working folder under the library's name.
    void install(const char* standIn) {
        fs::copy_file(standIn, folder.path + "/odmxusbdll.so", fs::copy_options::overwrite_existing);
    }
    std::unique_ptr<PatchObject> make() {
        ObjectContext context;
        context.workingFolder = folder.path.c_str();
        return devices_test::create("odmxusb", context);
    }
    // The log of the library the object loaded (the same handle while it is loaded).
    StandInLog* log() {
        // RTLD_NOLOAD finds a library without loading it, so a null result shows that the object
        // has unloaded it. A handle that is found adds a reference, which TearDown gives back.
        handle = ::dlopen((folder.path + "/odmxusbdll.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!handle) return nullptr;
        auto get = reinterpret_cast<StandInLog* (*)()>(::dlsym(handle, "StandInLog"));
        return get ? get() : nullptr;
    }
    void TearDown() override {
        if (handle) ::dlclose(handle);
        ::unsetenv("STAND_IN_INIT");
    }
    scratch::TempFolder folder;
    void* handle = nullptr;
    const std::string notFound =
        "odmxusb:: error: odmxusbdll.dll was not found, or FTD2XX.dll was not found, or device not connected";
};

TEST_F(OdmxusbTest, SendsEachLevelToItsChannel) {
    install(QEL_ODMXUSB_STAND_IN);
    auto dmx = make();
    ASSERT_NE(dmx, nullptr);
    EXPECT_EQ(dmx->kins, 1);
    EXPECT_EQ(dmx->kouts, 0);
    StandInLog* calls = log();
    ASSERT_NE(calls, nullptr);
    EXPECT_EQ(calls->initCalls, 1);
    EXPECT_EQ(calls->initArgument, 1);
    EXPECT_EQ(calls->blockCalls, 1) << "all channels start dark";
    EXPECT_EQ(calls->blockCount, 512);
    EXPECT_EQ(std::count(calls->block, calls->block + 512, 0), 512);

    EXPECT_EQ(harness::kinError(*dmx, packed(10, 5, 200), 0), "");
    EXPECT_EQ(calls->lastChannel, 15);
    EXPECT_EQ(calls->lastLevel, 200);
    // 200 + 55 = 255 is the last channel taken. 200 + 56 = 256 is refused and must not reach the
    // library, so the count of single calls below stays at 2.
    EXPECT_EQ(harness::kinError(*dmx, packed(200, 55, 1), 0), "");
    EXPECT_EQ(calls->lastChannel, 255);
    EXPECT_EQ(harness::kinError(*dmx, packed(200, 56, 9), 0), "odmxusb:: error: the channel must be between 0 and 255");
    EXPECT_EQ(calls->singleCalls, 2);
    EXPECT_EQ(harness::ask(*dmx, "anything"), "ok");

    dmx.reset();
    EXPECT_EQ(calls->closeCalls, 1) << "destruction closes the interface";
}

// Levels sent from inside a block (the thread marked as the audio thread) reach
// the library from the writer thread, in the order sent and before any later
// level, and all of them before the interface is closed.
TEST_F(OdmxusbTest, LevelsSentAtAudioTimeReachTheLibraryFromTheWriterThread) {
    install(QEL_ODMXUSB_STAND_IN);
    auto dmx = make();
    ASSERT_NE(dmx, nullptr);
    StandInLog* calls = log();
    ASSERT_NE(calls, nullptr);
    // Marking the test's own thread makes kin take the queued path while the test itself stays
    // sequential.
    platform::markAudioThread(true);
    for (int channel = 1; channel <= 40; ++channel) EXPECT_EQ(harness::kinError(*dmx, packed(channel, 0, 7), 0), "");
    platform::markAudioThread(false);
    // Channel 41 is sent unmarked: it has to bring out whatever is left of the 40 queued levels
    // and then write on this thread, which the next line confirms.
    EXPECT_EQ(harness::kinError(*dmx, packed(41, 0, 7), 0), "") << "sent here, after the queued ones";
    EXPECT_EQ(calls->lastCaller, (unsigned long)pthread_self());
    // These nine may still be queued when the object goes, so its destruction has to see them
    // written before it closes the interface.
    platform::markAudioThread(true);
    for (int channel = 42; channel <= 50; ++channel) EXPECT_EQ(harness::kinError(*dmx, packed(channel, 0, 7), 0), "");
    platform::markAudioThread(false);
    dmx.reset();
    ASSERT_EQ(calls->singleCalls, 50);
    // Channels 1 to 40 were queued, 41 was sent directly and 42 to 50 were queued again; entry i
    // holds i + 1 only if the order survived both changes of thread.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(calls->channels[i], i + 1) << i;
    EXPECT_NE(calls->lastCaller, (unsigned long)pthread_self()) << "the audio thread called the library";
    EXPECT_EQ(calls->closedBeforeLastSingle, 0);
    EXPECT_EQ(calls->closeCalls, 1);
}

TEST_F(OdmxusbTest, AMissingLibraryOffersNoInputAndAnswersErr) {
    // Nothing was installed in the folder. The object is made even so, without an input, and a
    // level sent to it regardless gives the not-found text.
    auto dmx = make();
    ASSERT_NE(dmx, nullptr);
    EXPECT_EQ(dmx->kins, 0);
    EXPECT_EQ(harness::kinError(*dmx, packed(1, 0, 1), 0), notFound);
    EXPECT_EQ(harness::ask(*dmx, "status"), "err");
}

TEST_F(OdmxusbTest, MissingEntryPointsOrAFailedInitUnloadTheLibrary) {
    install(QEL_ODMXUSB_PARTIAL_STAND_IN);
    {
        // The inner scope destroys the first object before another library is copied over the same
        // file.
        auto dmx = make();
        ASSERT_NE(dmx, nullptr);
        EXPECT_EQ(dmx->kins, 1) << "the file was loaded";
        EXPECT_EQ(harness::kinError(*dmx, packed(1, 0, 1), 0), notFound);
        EXPECT_EQ(harness::ask(*dmx, "status"), "err");
        // The null log is the proof here: a library still held by the object would be found.
        EXPECT_EQ(log(), nullptr) << "unloaded";
    }
    install(QEL_ODMXUSB_STAND_IN);
    ::setenv("STAND_IN_INIT", "0", 1);
    // The variable has to be set before this line, because the library is initialised while the
    // object is made.
    auto dmx = make();
    ASSERT_NE(dmx, nullptr);
    EXPECT_EQ(harness::kinError(*dmx, packed(1, 0, 1), 0), notFound);
    EXPECT_EQ(log(), nullptr) << "unloaded after Close";
}

// ---- joystick

class JoystickTest : public ::testing::Test {
protected:
    void SetUp() override {
        fifo = folder.path + "/js0";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        ::setenv("QEL_JOYSTICK_DEVICE", fifo.c_str(), 1);
        // The order counts. The path is read from the setting during creation, and creation opens
        // the FIFO for reading; without that reader, the blocking open for writing below would
        // wait.
        stick = devices_test::make("joystick");
        writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(writer, 0);
    }
    void TearDown() override {
        if (writer >= 0) ::close(writer);
        stick.reset();
        ::unsetenv("QEL_JOYSTICK_DEVICE");
    }
    // Builds one record as the kernel would deliver it. The time is arbitrary, since the reader
    // does not look at it.
    static std::string record(uint8_t type, uint8_t number, int16_t value) {
        js_event e {};
        e.time = 1;
        e.value = value;
        e.type = type;
        e.number = number;
        return std::string(reinterpret_cast<const char*>(&e), sizeof e);
    }
    // ASSERT_EQ returns from the function it stands in without a value, so this has to stay void.
    void feed(const std::string& bytes) { ASSERT_EQ(::write(writer, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    // Waits until the outputs (read in order, as the control thread does) satisfy `done`.
    harness::Sent waitFor(const std::function<bool(const harness::Sent&)>& done) {
        // Reading the outputs uses up a button change, so a reading that does not satisfy `done`
        // is lost together with the change in it. Conditions should therefore wait for something
        // that arrives no later than the buttons they want to see. After five seconds the last
        // reading is returned, and the caller's expectations show what was missing.
        harness::Sent sent;
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        do {
            sent = harness::outputs(*stick);
            if (done(sent)) break;
            std::this_thread::yield();
        } while (Clock::now() < deadline);
        return sent;
    }
    // -1 stands for an output that sent nothing. No real value can be mistaken for it, as
    // positions run from 0 to 65535 and button bits are not negative.
    static float valueOf(const harness::Sent& sent, int output) {
        for (const auto& [f, v] : sent)
            if (f == output) return v;
        return -1;
    }
    scratch::TempFolder folder;
    std::string fifo;
    std::unique_ptr<PatchObject> stick;
    int writer = -1;
};

TEST_F(JoystickTest, AxesAndButtonsFollowTheRecords) {
    EXPECT_EQ(harness::portsOf(*stick), (harness::Ports{0, 0, 1, 4}));
    // x becomes -32767 + 32768 = 1 and y becomes 65535 - (32767 + 32768) = 0. The records go out
    // in one write and the reader applies them under one lock, so a reading that shows x and y has
    // z as well.
    feed(record(JS_EVENT_AXIS | JS_EVENT_INIT, 0, -32767) + record(JS_EVENT_AXIS | JS_EVENT_INIT, 1, 32767) +
         record(JS_EVENT_AXIS | JS_EVENT_INIT, 2, 0));
    harness::Sent sent = waitFor([](const harness::Sent& s) { return valueOf(s, 0) == 1.0f && valueOf(s, 1) == 0.0f; });
    EXPECT_EQ(valueOf(sent, 0), 1.0f);
    EXPECT_EQ(valueOf(sent, 1), 0.0f) << "65535 minus y";
    EXPECT_EQ(valueOf(sent, 2), 32768.0f);
    EXPECT_EQ(valueOf(sent, 3), -1) << "no button has changed";

    // A record split across two writes counts once it is whole.
    const std::string press = record(JS_EVENT_BUTTON, 2, 1);
    feed(press.substr(0, 3));
    sent = harness::outputs(*stick);
    EXPECT_EQ(valueOf(sent, 3), -1);
    feed(press.substr(3));
    sent = waitFor([](const harness::Sent& s) { return valueOf(s, 3) != -1; });
    // Button 2 is bit 2, which makes 4.
    EXPECT_EQ(valueOf(sent, 3), 4.0f);
    EXPECT_EQ(valueOf(harness::outputs(*stick), 3), -1) << "only changes are sent";

    // The x record serves as the signal. All three records are applied under one lock, so the
    // reading that shows x at 65535 also brings the button change: bit 0 set and bit 2 cleared
    // turn 4 into 1.
    feed(record(JS_EVENT_BUTTON, 0, 1) + record(JS_EVENT_AXIS, 0, 32767) + record(JS_EVENT_BUTTON, 2, 0));
    sent = waitFor([](const harness::Sent& s) { return valueOf(s, 0) == 65535.0f; });
    EXPECT_EQ(valueOf(sent, 3), 1.0f);
}

TEST_F(JoystickTest, TheWriterLeavingAndComingBackIsFollowed) {
    ::close(writer);
    writer = -1;
    // The reader reopens the FIFO; a new writer is read as before.
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (writer < 0 && Clock::now() < deadline) {
        // With O_NONBLOCK an open for writing fails at once while the FIFO has no reader, so the
        // loop can keep to its deadline.
        writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer < 0) std::this_thread::yield();
    }
    ASSERT_GE(writer, 0);
    feed(record(JS_EVENT_AXIS, 0, 0));
    const harness::Sent sent = waitFor([](const harness::Sent& s) { return valueOf(s, 0) == 32768.0f; });
    EXPECT_EQ(valueOf(sent, 0), 32768.0f);
}

TEST_F(JoystickTest, SelectionTexts) {
    // A refused number must leave joystick 0 selected, so the outputs still answer below. A
    // selection that was tried and failed, as with 1 while js1 does not exist, silences them.
    EXPECT_EQ(harness::kinError(*stick, 2.0f, 0), "joystick:: this device does not exist.");
    EXPECT_EQ(harness::kinError(*stick, -1.0f, 0), "joystick:: this device does not exist.");
    EXPECT_FALSE(harness::outputs(*stick).empty()) << "no selection happened";
    EXPECT_EQ(harness::kinError(*stick, 1.0f, 0), "The specified joystick is not connected to the system.");
    EXPECT_TRUE(harness::outputs(*stick).empty()) << "not active after a failed selection";
    ASSERT_EQ(::mkfifo((folder.path + "/js1").c_str(), 0600), 0);
    EXPECT_EQ(harness::kinError(*stick, 1.0f, 0), "");
    EXPECT_EQ(harness::kinError(*stick, 0.0f, 0), "");

    ::setenv("QEL_JOYSTICK_DEVICE", (folder.path + "/missing/js0").c_str(), 1);
    // Here the folder is missing too, which gives the driver text; above, a missing file in an
    // existing folder gave the other one.
    EXPECT_EQ(harness::kinError(*stick, 0.0f, 0), "The joystick driver is not present.");
    ::setenv("QEL_JOYSTICK_DEVICE", (folder.path + "/stick").c_str(), 1);
    EXPECT_EQ(devices::joystickDevicePath(1), "") << "no number to raise";
}

// A selection inside a block restarts the reader elsewhere: the block opens
// nothing, a failed selection is reported under the object's id, and the
// joystick selected last is the one that is read.
TEST_F(JoystickTest, SelectionsInsideABlockAreMadeOffTheAudioThread) {
    // Declared before the object so that it outlives it: a queued selection may still report an
    // error while the object is being destroyed.
    RecordingServices services;
    ObjectContext context;
    context.engine = &services;
    context.id = 7;
    auto inBlock = devices_test::create("joystick", context);
    ASSERT_EQ(::mkfifo((folder.path + "/js1").c_str(), 0600), 0);
    std::vector<std::string> refusals;
    // select counts its opening through noteChannelIo, so a difference of 0 shows that no opening
    // was made on the marked thread.
    const unsigned long opensBefore = platform::audioThreadChannelIos();
    std::thread audio([&] {
        platform::markAudioThread(true);
        // A refusal may arrive as a thrown error or through the slot, so both are collected in one
        // list. Of 2, 0 and 1, just the 2 should end up there.
        refusal::Slot slot;
        for (float number : {2.0f, 0.0f, 1.0f}) {  // only the last opens js1 for reading
            refusal::DeliveryScope scope(slot);
            slot.clear();
            try {
                inBlock->kin(number, 0);
            } catch (const QelError& error) {
                refusals.emplace_back(error.text());
            }
            if (slot.pending) refusals.emplace_back(slot.text);
        }
        platform::markAudioThread(false);
    });
    audio.join();
    EXPECT_EQ(platform::audioThreadChannelIos() - opensBefore, 0u);
    EXPECT_EQ(refusals, std::vector<std::string>{"joystick:: this device does not exist."});

    // The last selection, js1, is read: a writer on it is followed.
    int second = -1;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    // The helper may not have opened js1 yet. Until it has, the FIFO has no reader and this open
    // fails, so success already shows that the last selection was carried out.
    while (second < 0 && Clock::now() < deadline) {
        second = ::open((folder.path + "/js1").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (second < 0) std::this_thread::yield();
    }
    ASSERT_GE(second, 0);
    const std::string press = record(JS_EVENT_BUTTON, 1, 1);
    ASSERT_EQ(::write(second, press.data(), press.size()), ssize_t(press.size()));
    harness::Sent sent;
    do {
        sent = harness::outputs(*inBlock);
        // Button 1 is bit 1, which makes 2. The change is sent once, so the loop has to stop at
        // the reading that holds it.
        if (valueOf(sent, 3) == 2.0f) break;
        std::this_thread::yield();
    } while (Clock::now() < deadline);
    EXPECT_EQ(valueOf(sent, 3), 2.0f);
    ::close(second);

    // A selection that fails inside a block is reported once it was tried.
    ::unlink((folder.path + "/js1").c_str());
    // The name js1 has just been removed while its folder remains, so the failure expected is the
    // one for a joystick that is not connected.
    std::thread failing([&] {
        platform::markAudioThread(true);
        inBlock->kin(1.0f, 0);
        platform::markAudioThread(false);
    });
    failing.join();
    inBlock.reset();  // runs what is queued
    // One entry is enough to show two things: the failed selection was reported once, and the
    // earlier refusal of 2 went to its caller and not to the engine.
    ASSERT_EQ(services.errors.size(), 1u);
    EXPECT_EQ(services.errors[0].text, "The specified joystick is not connected to the system.");
    EXPECT_EQ(services.errors[0].id, 7);
}

TEST(JoystickPaths, DefaultAndSetting) {
    ::unsetenv("QEL_JOYSTICK_DEVICE");
    EXPECT_EQ(devices::joystickDevicePath(0), "/dev/input/js0");
    EXPECT_EQ(devices::joystickDevicePath(1), "/dev/input/js1");
    ::setenv("QEL_JOYSTICK_DEVICE", "/tmp/x/js9", 1);
    // The whole trailing number is raised, 9 + 1 = 10, and not just its last digit.
    EXPECT_EQ(devices::joystickDevicePath(1), "/tmp/x/js10");
    ::unsetenv("QEL_JOYSTICK_DEVICE");
}

// ---- cd

TEST(CdPlayer, WithoutADriveEveryRequestFailsWithItsText) {
    // With a drive present the requests could succeed, and the texts expected below would not
    // hold.
    if (fs::exists("/dev/sr0") || fs::exists("/dev/sr1")) GTEST_SKIP() << "a CD drive exists here";
    EXPECT_EQ(devices::cdDevicePath('D'), "/dev/sr0");
    // Letters count up from D, so F, two further on, is sr2.
    EXPECT_EQ(devices::cdDevicePath('F'), "/dev/sr2");
    auto cd = devices_test::make("cd");
    ASSERT_NE(cd, nullptr);
    EXPECT_EQ(harness::portsOf(*cd), (harness::Ports{0, 0, 3, 0}));
    EXPECT_EQ(harness::kinError(*cd, 1.0f, 0), "CD: error opening this drive.");
    EXPECT_EQ(harness::kinError(*cd, 3.0f, 1), "CD: error opening this drive.");
    EXPECT_EQ(harness::kinError(*cd, 0.0f, 0), "") << "stopping a closed drive does nothing";
    EXPECT_EQ(harness::kinError(*cd, 1.0f, 2), "CD: error opening this drive.");
    EXPECT_EQ(harness::kinError(*cd, 1.0f, 0), "CD: error opening this drive.");
    EXPECT_EQ(harness::kinError(*cd, 40.0f, 2), "CD: error opening this drive.");
}

}  // namespace
