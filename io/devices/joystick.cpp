/*
 * Turns the Linux joystick event stream into four outputs that are polled. A reader thread gathers
 * fixed-size records into a state guarded by lock_, and kout copies that state when output 0 is
 * asked, so a caller has to ask output 0 before the others. Selecting a joystick stops the reader,
 * opens the new path and starts the reader again. At audio time the selection is queued for a
 * helper thread; other callers let the queue settle and then select on their own thread.
 */
#include "io/devices/joystick.h"

#include <fcntl.h>
#include <linux/joystick.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "objects/core/disk_thread.h"
#include "objects/core/engine_services.h"
#include "objects/core/qel_error.h"
#include "objects/core/refusal.h"
#include "objects/core/text.h"
#include "platform/thread.h"

namespace devices {

namespace {

constexpr int kRecordSize = 8;  // u32 time, s16 value, u8 type, u8 number
// readLoop copies a whole record straight into a js_event, so the struct and the record size have
// to agree.
static_assert(sizeof(js_event) == kRecordSize);

// Shifts a signed axis value into 0 ... 65535: -32767 gives 1, 0 gives 32768 and 32767 gives
// 65535.
int32_t position(int32_t raw) {
    const int32_t p = raw + 32768;
    return p < 0 ? 0 : p > 65535 ? 65535 : p;
}

// Lets select tell a missing device from a missing driver after a failed open. A path without a
// slash is looked up in the current folder; "/js0" needs the root named outright, since cutting at
// its slash would leave an empty name.
bool folderExists(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat s {};
    return ::stat(folder.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

}  // namespace

std::string joystickDevicePath(int number) {
    const char* setting = std::getenv("QEL_JOYSTICK_DEVICE");
    const std::string base = setting && *setting ? setting : "/dev/input/js0";
    if (number == 0) return base;
    size_t digits = base.size();
    while (digits > 0 && base[digits - 1] >= '0' && base[digits - 1] <= '9') --digits;
    // More than six trailing digits are refused as well, which keeps the sum below far from
    // overflow.
    if (digits == base.size() || base.size() - digits > 6) return "";
    return base.substr(0, digits) + std::to_string(std::atol(base.c_str() + digits) + number);
}

Joystick::Joystick(EngineServices* engine, int id) : engine_(engine), id_(id) {
    kins = 1;
    kouts = 4;
    (void)select(0);  // active at creation, whether or not a device answers yet
    // The first selection has already run above, before a helper exists, so no second selection
    // could get in its way.
    helper_ = std::make_unique<HelperThread>("qel-joystick", [this] { runQueued(); });
    if (!helper_->start()) helper_.reset();  // then selections run where they are asked
}

// The helper goes first because a queued selection may still restart the reader; stopping the
// reader earlier would leave that new one running.
Joystick::~Joystick() {
    helper_.reset();  // runs what is queued
    stopReader();
}

void Joystick::settle() { selections_.settle(helper_.get()); }

// active_ is down during the switch and stays down when select fails, so kout gives nothing until
// a later selection succeeds.
void Joystick::selectNow(int number) {
    active_ = false;
    if (const char* failure = select(number)) throw QelError(failure);
    active_ = true;
}

void Joystick::runQueued() {
    selections_.runQueued([this](int number) { selectNow(number); }, engine_, id_);
}

// The reader has to stop before its descriptor is closed, since readLoop uses fd_ without a lock.
// Clearing the state keeps the old joystick's axes and buttons from showing up under the new one.
void Joystick::stopReader() {
    reader_.stop();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    std::lock_guard<std::mutex> lock(lock_);
    state_ = State{};
}

const char* Joystick::select(int number) {
    stopReader();
    number_ = number;
    const std::string path = joystickDevicePath(number);
    if (path.empty()) return "The specified joystick is not connected to the system.";
    platform::noteChannelIo();
    // Non-blocking: a FIFO opens at once without a writer, a device never waits.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        return folderExists(path) ? "The specified joystick is not connected to the system."
                                  : "The joystick driver is not present.";
    }
    unsigned char axes = 0;
    (void)::ioctl(fd_, JSIOCGAXES, &axes);  // fails with ENOTTY on a FIFO: the count is only informative
    {
        // Set before the reader starts: set afterwards, it could overwrite a failure the reader
        // had already noted. Until the first record arrives the axes read as centred.
        std::lock_guard<std::mutex> lock(lock_);
        state_.readable = true;
    }
    if (!reader_.start([this, path] { readLoop(path); })) return "The joystick driver is not present.";
    return nullptr;
}

// Runs until wait or pause tells it to stop. partial and have carry an unfinished record over to
// the next read, so 3 bytes followed by 5 give one event.
void Joystick::readLoop(std::string path) {
    unsigned char partial[kRecordSize];
    int have = 0;
    for (;;) {
        const int events = reader_.wait(fd_, 200);
        if (events < 0) return;
        if (!(events & (POLLIN | POLLHUP | POLLERR))) continue;
        unsigned char bytes[64 * kRecordSize];
        const ssize_t n = ::read(fd_, bytes, sizeof bytes);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) {
            // A FIFO whose writer left reads end of file; a device that went
            // away fails. Reopen after a pause (bounded by the wake pipe).
            {
                // End of file leaves the last state readable; a read error silences kout until a
                // reopen succeeds.
                std::lock_guard<std::mutex> lock(lock_);
                if (n < 0) state_.readable = false;
            }
            if (!reader_.pause(50)) return;
            const int fresh = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            // dup2 puts the new file under the old descriptor number, so fd_ keeps its value and
            // stopReader still closes the right one. When the open failed, the old descriptor
            // stays and the loop comes round to try again.
            if (fresh >= 0) {
                ::dup2(fresh, fd_);
                ::close(fresh);
                std::lock_guard<std::mutex> lock(lock_);
                state_.readable = true;
            }
            // The start of a record cut off by the break must not be joined to bytes of the new
            // stream.
            have = 0;
            continue;
        }
        std::lock_guard<std::mutex> lock(lock_);
        for (ssize_t i = 0; i < n; ++i) {
            partial[have++] = bytes[i];
            if (have < kRecordSize) continue;
            have = 0;
            js_event event;
            std::memcpy(&event, partial, sizeof event);
            // Records of the initial state carry an extra flag; without the mask they would match
            // neither type and the starting positions would be lost.
            const unsigned type = event.type & ~JS_EVENT_INIT;
            if (type == JS_EVENT_AXIS && event.number < 3) {
                state_.axis[event.number] = event.value;
            } else if (type == JS_EVENT_BUTTON && event.number < 32) {
                const uint32_t bit = 1u << event.number;
                state_.buttons = event.value ? state_.buttons | bit : state_.buttons & ~bit;
            }
        }
    }
}

Joystick::State Joystick::snapshot() {
    std::lock_guard<std::mutex> lock(lock_);
    return state_;
}

bool Joystick::kin(float value, int index) {
    if (index != 0) return false;
    // NaN differs from both numbers and is refused here too, before the cast to int.
    if (value != 0.0f && value != 1.0f) return refusal::refuse("joystick:: this device does not exist.");
    if (!helper_ || !platform::onAudioThread()) {
        // Earlier selections from audio time run first, so this later one is the one that stays.
        settle();
        selectNow(int(value));
        return false;
    }
    // Restarting the reader joins and starts a thread: never on the audio thread.
    const int number = int(value);
    (void)selections_.defer(number, *helper_, "joystick:: too many selections wait; this one is left out.");
    return false;
}

bool Joystick::kout(float* value, int index) {
    if (!active_) return false;
    if (index == 0) last_ = snapshot();
    if (!last_.readable) return false;
    switch (index) {
        case 0: *value = float(position(last_.axis[0])); return true;
        case 1: *value = float(65535 - position(last_.axis[1])); return true;
        case 2: *value = float(position(last_.axis[2])); return true;
        case 3:
            // Compared with the bits last sent, so a press and release between two polls goes
            // unnoticed.
            if (last_.buttons == lastButtons_) return false;
            lastButtons_ = last_.buttons;
            *value = float(last_.buttons);
            return true;
    }
    return false;
}

void Joystick::help(char* text) {
    text::reply(text,
                "joystick: position and buttons.\nInput 1 selects joystick 0 or 1. Outputs: x, 65535 - y, z "
                "(0 ... 65535), the button bits when they change.");
}

void Joystick::inf(char* text, int kind, int index) {
    static const char* const kOutputs[] = {"x position", "65535 - y position", "z position", "buttons"};
    if (kind == 2 && index == 0) text::reply(text, "joystick number (0 or 1)");
    if (kind == 3 && index >= 0 && index < 4) text::reply(text, "%s", kOutputs[index]);
}

}  // namespace devices
