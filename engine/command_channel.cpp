#include "engine/command_channel.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/engine.h"

namespace channel {
namespace {

const char kTooLong[] = "_Error: request too long.";

// Room beyond the 2048 bytes of the protocol, so that an object that writes
// past the end of its reply cannot reach other memory.
constexpr int kBufferSlack = 6144;

ssize_t readSome(int fd, char* into, size_t count) {
    for (;;) {
        const ssize_t got = ::read(fd, into, count);
        if (got >= 0 || errno != EINTR) return got;
    }
}

// Buffered reading of requests, each ended by `terminator`. A request too long
// for the buffer is discarded up to its terminator; several requests in one
// read are handed out one by one, in order.
class RequestReader {
public:
    // `answerTail`: a last request cut off by the end of input still counts.
    RequestReader(int fd, char terminator, bool answerTail)
        : fd_(fd), terminator_(terminator), answerTail_(answerTail) {}

    enum class Result { Line, TooLong, End };

    // Reads the next request into `line` (without terminator; a line's trailing CR goes too).
    Result next(char* line, int capacity) {
        int length = 0;
        bool tooLong = false;
        bool any = false;
        for (;;) {
            if (at_ == filled_) {
                const ssize_t got = readSome(fd_, data_, sizeof data_);
                if (got <= 0) {
                    if (!any || !answerTail_) return Result::End;
                    break;
                }
                at_ = 0;
                filled_ = int(got);
            }
            any = true;
            const char c = data_[at_++];
            if (c == terminator_) break;
            if (length < capacity - 1) line[length++] = c;
            else tooLong = true;
        }
        if (tooLong) return Result::TooLong;
        if (terminator_ == '\n' && length > 0 && line[length - 1] == '\r') --length;
        line[length] = '\0';
        return Result::Line;
    }

private:
    int fd_;
    char terminator_;
    bool answerTail_;
    char data_[4096];
    int at_ = 0;
    int filled_ = 0;
};

}  // namespace

bool writeAll(int fd, const char* bytes, int count) {
    while (count > 0) {
        const ssize_t written = ::write(fd, bytes, size_t(count));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes += written;
        count -= int(written);
    }
    return true;
}

void runLineTransport(Engine& engine, int inputFd, int replyFd) {
    std::vector<char> buffer(kRequestBytes + kBufferSlack, '\0');
    RequestReader reader(inputFd, '\n', true);
    for (;;) {
        std::memset(buffer.data(), 0, buffer.size());
        const RequestReader::Result result = reader.next(buffer.data(), kRequestBytes);
        if (result == RequestReader::Result::End) return;
        if (result == RequestReader::Result::TooLong) {
            std::strcpy(buffer.data(), kTooLong);
        } else {
            engine.Qelxtra(buffer.data());
            if (engine.exitRequested()) return;
        }
        buffer[kRequestBytes - 1] = '\0';
        const int length = int(std::strlen(buffer.data()));
        buffer[length] = '\n';
        if (!writeAll(replyFd, buffer.data(), length + 1)) return;
    }
}

void runPipeTransport(Engine& engine, int inputFd, int replyFd) {
    std::vector<char> buffer(kRequestBytes + kBufferSlack, '\0');
    // End of input inside a request ends the session without an answer.
    RequestReader reader(inputFd, '\0', false);
    for (;;) {
        std::memset(buffer.data(), 0, buffer.size());
        const RequestReader::Result result = reader.next(buffer.data(), kRequestBytes);
        if (result == RequestReader::Result::End) return;
        if (result == RequestReader::Result::TooLong) {
            std::strcpy(buffer.data(), kTooLong);
        } else {
            engine.Qelxtra(buffer.data());
            if (engine.exitRequested()) return;
        }
        buffer[kRequestBytes - 1] = '\0';
        if (!writeAll(replyFd, buffer.data(), kRequestBytes)) return;
    }
}

}  // namespace channel
