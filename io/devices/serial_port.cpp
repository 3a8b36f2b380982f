/*
 * Carries bytes between a serial line and the patch in both directions. Received bytes go from a
 * reader thread into a small ring under ringLock_, and kout takes one byte or one 4-byte value
 * from it per call. Outgoing values are written under writeLock_, or at audio time queued as
 * records that start with their length, for the writer thread to drain. Opening and closing at
 * audio time travel through the same queue. Whoever takes writeLock_ drains that queue before
 * acting, which keeps the order of the requests.
 */
#include "io/devices/serial_port.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <thread>

#include "objects/core/deferred_operations.h"
#include "objects/core/disk_thread.h"
#include "objects/core/engine_services.h"
#include "objects/core/qel_error.h"
#include "objects/core/text.h"
#include "platform/thread.h"

namespace devices {

namespace {

bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// The word compared over its own length: an abbreviation picks the first it begins.
int parityFromWord(const std::string& word) {
    // The index is the value stored as the parity setting. "S" gives 4, and an empty word matches
    // the first entry over zero characters and gives 0.
    static const char* const kWords[] = {"No", "Odd", "Even", "Mark", "Space"};
    for (int p = 0; p < 5; ++p)
        if (std::strncmp(kWords[p], word.c_str(), word.size()) == 0) return p;
    return -1;
}

}  // namespace

SerialPort::SerialPort(EngineServices* engine, int id)
    : engine_(engine), id_(id), writer_("qel-serial", [this] {
          // The writer's pass shares writeLock_ with the other senders, so one thread at a time
          // takes records out of the single-consumer queue.
          std::lock_guard<std::mutex> lock(writeLock_);
          writeQueuedLocked();
      }) {
    writer_.start();
    kins = 2;
    kouts = 1;
}

// What is still queued is written before the line goes. A failure among those records is reported
// and not thrown, so it does not leave the destructor.
SerialPort::~SerialPort() { close(); }

void SerialPort::report(const char* text) {
    if (engine_) engine_->appendError(text, id_);
}

void SerialPort::open() {
    std::lock_guard<std::mutex> lock(writeLock_);
    writeQueuedLocked();
    openLocked();
}

// The present line is closed first, so a failed opening leaves the port closed. The new descriptor
// stays local until the settings are applied, and a failure before that closes it ahead of the
// throw.
void SerialPort::openLocked() {
    closeLocked();
    const std::string path = platform::serialDevicePath(portName_);
    if (path.empty() || !platform::isOpenableSerialTerminal(path))
        throw QelError("serialPort:: 1st input: failed to open the port.");
    const int fd = platform::openSerialLine(path);
    if (fd < 0) throw QelError("serialPort:: 1st input: failed to open the port.");
    if (!platform::setRawImmediateReads(fd)) {
        ::close(fd);
        throw QelError("serialPort:: 1st input: failed to set the timout parameters.");
    }
    if (!platform::applyLineSettings(fd, settings_)) {
        ::close(fd);
        throw QelError("serialPort:: 1st input: failed to set all parameters.");
    }
    {
        // The old reader has stopped, but kout may be taking bytes meanwhile, hence the lock.
        // Left-over bytes of the former connection would shift the 4-byte grouping in value mode.
        std::lock_guard<std::mutex> lock(ringLock_);
        writeIndex_ = readIndex_ = filled_ = 0;
        lost_ = lostToReport_ = 0;
        peerClosed_ = false;
    }
    // Set before the reader starts, because readLoop waits on fd_.
    fd_ = fd;
    if (!reader_.start([this] { readLoop(); })) {
        ::close(fd_);
        fd_ = -1;
        throw QelError("Failed to create communication event.");
    }
}

void SerialPort::close() {
    std::lock_guard<std::mutex> lock(writeLock_);
    writeQueuedLocked();
    closeLocked();
}

// The reader ends before the descriptor is closed: it polls fd_ without a lock, and the freed
// number could soon belong to another file.
void SerialPort::closeLocked() {
    reader_.stop();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// A closed port stays closed; the changed setting takes effect at the next opening.
void SerialPort::reopenIfOpenLocked() {
    if (fd_ >= 0) openLocked();
}

// Opening starts a thread and closing joins one: at audio time both go to the
// writer thread, in order with the values around them.
void SerialPort::queueOpenOrClose(bool open) {
    // One marker byte stands where a value has its byte count. Counts are 1 or 4, so the two
    // cannot be confused.
    const uint8_t record = open ? kOpenRecord : kCloseRecord;
    if (!pushOrGiveUp(writer_, [&] { return queued_.push(&record, 1); })) reportDrop();
}

// Takes ringLock_ but must not take writeLock_: closeLocked waits for this thread to end while its
// caller holds writeLock_.
void SerialPort::readLoop() {
    uint8_t bytes[kRingSize];
    for (;;) {
        const int events = reader_.wait(fd_, kQuietMs);
        if (events < 0) return;
        if (events == 0) {
            // The line is quiet: a flood that overflowed the ring is over.
            std::lock_guard<std::mutex> lock(ringLock_);
            // Losses are handed to kout once the line is quiet, so a flood gives one message with
            // its total and not one per read.
            lostToReport_ += lost_;
            lost_ = 0;
            continue;
        }
        // Input is looked at before a hang-up, so bytes sent before the other end left still reach
        // the ring.
        if (events & POLLIN) {
            const ssize_t n = ::read(fd_, bytes, sizeof bytes);
            if (n > 0) {
                std::lock_guard<std::mutex> lock(ringLock_);
                for (ssize_t i = 0; i < n; ++i) {
                    // If 40 bytes arrive at an empty ring before kout takes one, the first 32 stay
                    // and 8 are counted.
                    if (filled_ == kRingSize) {
                        // Full: keep what is unread, count what could not be kept.
                        ++lost_;
                        continue;
                    }
                    ring_[writeIndex_] = bytes[i];
                    writeIndex_ = (writeIndex_ + 1) % kRingSize;
                    ++filled_;
                }
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            // With immediate reads, 0 bytes is "nothing yet" unless the line hung up.
            if (n == 0 && !(events & (POLLHUP | POLLERR | POLLNVAL))) continue;
        } else if (!(events & (POLLHUP | POLLERR | POLLNVAL))) {
            continue;
        }
        // The other end went away (a pty whose master closed reads EIO).
        std::lock_guard<std::mutex> lock(ringLock_);
        peerClosed_ = true;
        return;
    }
}

// In value mode four bytes go out lowest first: the bits 0x3F800000 are sent as 00 00 80 3F. In
// byte mode the fraction is cut and the low eight bits remain, so 65.9 sends 65 and 256 sends 0.
void SerialPort::send(float value) {
    uint8_t record[5];
    uint8_t* const bytes = record + 1;
    size_t count = 1;
    if (valueLink_) {
        const uint32_t bits = uint32_t(text::bitsAsInt(value));
        for (int k = 0; k < 4; ++k) bytes[k] = uint8_t(bits >> (8 * k));
        count = 4;
    } else {
        bytes[0] = uint8_t(int32_t(value));
    }
    if (!platform::onAudioThread()) {
        // On this path a failed write is thrown to the caller; a queued value that fails later is
        // reported through the engine.
        std::lock_guard<std::mutex> lock(writeLock_);
        writeQueuedLocked();
        writeBytes(bytes, count);
        return;
    }
    // The count goes in front in the same push, so a 4-byte value takes 5 bytes of the queue.
    record[0] = uint8_t(count);
    if (!pushOrGiveUp(writer_, [&] { return queued_.push(record, 1 + count); })) reportDrop();
}

void SerialPort::reportDrop() {
    if (!dropReported_.exchange(true, std::memory_order_relaxed))
        report("serialPort:: the line did not keep up; values sent at audio time were dropped.");
}

void SerialPort::writeQueuedLocked() {
    uint8_t count = 0;
    uint8_t bytes[4];
    while (queued_.pop(&count, 1) == 1) {
        // Markers have no data bytes; popping for them would eat the start of the next record.
        if (count <= 4) queued_.pop(bytes, count);
        try {
            if (count == kOpenRecord) openLocked();
            else if (count == kCloseRecord) closeLocked();
            else writeBytes(bytes, count);
        } catch (const QelError& error) {
            // The failed record belongs to an earlier call at audio time, so its error is not
            // thrown at whoever drains the queue now. The loop goes on, and a later queued opening
            // still gets its turn.
            report(error.text());
        }
    }
}

void SerialPort::writeBytes(const uint8_t* bytes, size_t count) {
    platform::noteChannelIo();
    if (fd_ < 0) throw QelError("serial:: 2nd input: failed to write to port.");
    // One deadline serves the whole record, so the waits do not add up: after 200 ms of waiting,
    // the next poll may take 300 more.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWriteWaitMs);
    size_t done = 0;
    bool waited = false;
    while (done < count) {
        pollfd out = {fd_, POLLOUT, 0};
        const int left =
            int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count());
        // Past the deadline the poll just looks and returns, for a negative timeout would wait
        // without end.
        const int ready = ::poll(&out, 1, left > 0 ? left : 0);
        if (ready <= 0 || (out.revents & (POLLERR | POLLHUP | POLLNVAL))) {
            // A timeout, or a poll failure after a postponed or partial write, gives the retry
            // text; a line that fails at the first poll gives the plain one.
            if (ready == 0 || waited) throw QelError("serial:: 2nd input: overlapped I/O retry error");
            throw QelError("serial:: 2nd input: failed to write to port.");
        }
        const ssize_t n = ::write(fd_, bytes + done, count - done);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                waited = true;
                continue;
            }
            throw QelError("serial:: 2nd input: failed to write to port.");
        }
        done += size_t(n);
        if (done < count) waited = true;
    }
}

bool SerialPort::kin(float value, int index) {
    if (index == 0) {
        if (platform::onAudioThread())
            queueOpenOrClose(value != 0.0f);
        else if (value != 0.0f)
            open();
        else
            close();
    } else if (index == 1) {
        send(value);
    }
    return false;
}

// Messages are gathered under the lock and sent after it is released, so the reader is not held up
// by the engine. In value mode fewer than 4 bytes stay in the ring until the rest arrives.
bool SerialPort::kout(float* value, int index) {
    if (index != 0) return false;
    uint64_t lostReport = 0;
    bool closedReport = false;
    bool have = false;
    {
        std::lock_guard<std::mutex> lock(ringLock_);
        if (valueLink_ ? filled_ >= 4 : filled_ >= 1) {
            if (valueLink_) {
                uint32_t bits = 0;
                for (int k = 0; k < 4; ++k) {
                    // The reverse of send: 00 00 80 3F becomes 0x3F800000 again.
                    bits |= uint32_t(ring_[readIndex_]) << (8 * k);
                    readIndex_ = (readIndex_ + 1) % kRingSize;
                }
                filled_ -= 4;
                *value = text::intAsBits(int32_t(bits));
            } else {
                *value = float(ring_[readIndex_]);
                readIndex_ = (readIndex_ + 1) % kRingSize;
                filled_ -= 1;
            }
            have = true;
        }
        lostReport = lostToReport_;
        lostToReport_ = 0;
        // The closing is told once no whole item is left. With 9 bytes in value mode, the first
        // call leaves 5 and stays silent; the second leaves 1 and reports, as that byte can no
        // longer become a value.
        if (peerClosed_ && filled_ < (valueLink_ ? 4 : 1)) {
            closedReport = true;
            peerClosed_ = false;
        }
    }
    if (lostReport) {
        char message[128];
        std::snprintf(message, sizeof message, "serialPort:: receive buffer overflow: %" PRIu64 " bytes were lost.",
                      lostReport);
        report(message);
    }
    if (closedReport) report("serialPort:: the other end of the port has closed.");
    return have;
}

// The queue is drained before a setting changes, so values sent earlier still go out under the old
// settings. Reopening drops unread bytes, and if it fails the port is left closed with the new
// setting kept.
bool SerialPort::conversate(char* text) {
    if (text[0] == '_') return false;
    std::lock_guard<std::mutex> lock(writeLock_);
    writeQueuedLocked();
    if (startsWith(text, "port ")) {
        std::string name = text + 5;
        if (name.size() > 63) name.resize(63);
        portName_ = name;
        reopenIfOpenLocked();
    } else if (startsWith(text, "baudrate ")) {
        settings_.baudRate = text::readInt(text + 9);
        reopenIfOpenLocked();
    } else if (startsWith(text, "parity ")) {
        const std::vector<std::string> words = text::words(text + 7);
        // A missing word counts as an empty one and picks "No". An unknown word keeps the former
        // parity, though the line is still reopened.
        const int parity = parityFromWord(words.empty() ? std::string() : words[0]);
        if (parity >= 0) settings_.parity = parity;
        reopenIfOpenLocked();
    } else if (startsWith(text, "bytesize ")) {
        settings_.byteSize = text::readInt(text + 9);
        reopenIfOpenLocked();
    } else if (startsWith(text, "stopbits ")) {
        const float stop = text::readFloat(text + 9);
        // The setting holds a code, not a count: 1 gives 0, 1.5 gives 1 and 2 gives 2.
        settings_.stopBits = stop >= 2.0f ? 2 : stop > 1.0f ? 1 : 0;
        reopenIfOpenLocked();
    } else if (startsWith(text, "qellink ")) {
        // Words other than exactly "on" switch the mode off. The line is not reopened, so bytes
        // already in the ring are read in the new grouping.
        valueLink_ = std::strcmp(text + 8, "on") == 0;
    }
    return false;
}

void SerialPort::help(char* text) {
    text::reply(text,
                "serialPort: a serial line.\nInput 1 opens (non-zero) or closes (0) the port, input 2 sends a byte "
                "(or in \"qellink on\" mode the 4 bytes of the value).\nCommands: port COMn or /dev/..., baudrate N, "
                "parity No|Odd|Even|Mark|Space, bytesize N, stopbits 1|1.5|2, qellink on|off.");
}

void SerialPort::inf(char* text, int kind, int index) {
    if (kind == 2 && index == 0) text::reply(text, "open (non-zero) / close (0)");
    if (kind == 2 && index == 1) text::reply(text, "value to send");
    if (kind == 3 && index == 0) text::reply(text, "received byte or value");
}

}  // namespace devices
