/*
 * Runs the child program and exchanges single lines with it. request() and the writer thread both
 * take the mutex, empty the queue that post() fills and go through requestLocked(), which starts
 * the program on first use, discards stale output, writes the line and waits for one reply. The
 * flags started_, failed_ and ended_ are never reset: a program that failed to start or has ended
 * is not started again by the same VideoProcess, and later lines get fixed answers or texts.
 */
#include "io/video/video_process.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "objects/core/deferred_operations.h"
#include "objects/core/disk_thread.h"
#include "objects/core/engine_services.h"
#include "objects/core/qel_error.h"
#include "objects/core/video_link.h"
#include "platform/thread.h"

namespace video {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kNotInstalled =
    "QuickTime objects:: can't initialise Quicktime, you might need to install Sun's Java and QuickTime - as "
    "explained in the manual!! - first.";
constexpr const char* kCrashed = "QuickTime objects:: appearently quicktime has crashed. Restart QEL immediately.";
constexpr const char* kNoAnswer = "QuickTime objects:: the video program did not answer in time and was ended.";
constexpr const char* kDropped =
    "QuickTime objects:: the video program did not keep up; values sent at audio time were dropped.";
constexpr size_t kMaxReply = 64 * 1024;  // a longer line is cut: the rest is read and dropped

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Never negative, because poll() takes a negative timeout as waiting without limit.
int msLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

}  // namespace

VideoProcess::VideoProcess(Timing timing)
    : timing_(timing), writer_("qel-video", [this] {
          std::lock_guard<std::mutex> lock(mutex_);
          writePostedLocked();
      }) {
    writer_.start();
}

VideoProcess::~VideoProcess() {
    stop();
}

VideoProcess& VideoProcess::shared() {
    // Never destroyed, so the destructor does not stop it; the exit step of the video family does.
    static VideoProcess* process = new VideoProcess(Timing{});  // lives until the process ends
    return *process;
}

std::string VideoProcess::commandLine() {
    // An empty setting counts as unset.
    if (const char* command = std::getenv("QEL_VIDEO_COMMAND"); command && *command) return command;
    const char* classPath = std::getenv("CLASSPATH");
    // The archive name is appended directly, so the folder has to end in a slash. The quotes keep
    // a folder with blanks in one argument.
    return std::string("java -classpath ") + (classPath ? classPath : "") + ":\"" + VideoFolder::get() +
           "Verav.ovi\" QJmain";
}

void VideoProcess::start() {
    // Set before anything can fail, so the start is attempted only once.
    started_ = true;
    std::vector<std::string> argv = platform::splitWindowsCommandLine(commandLine());
    argv.push_back("");
    argv.push_back("");
    std::string error;
    if (!child_.start(argv, &error)) {
        failed_ = true;
        return;
    }
    // A program that cannot run (no Java runtime, no archive) ends soon.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timing_.startupWaitMs);
    // A healthy program is watched for the whole startup wait, and the first request blocks that
    // long with the lock held.
    while (Clock::now() < deadline) {
        if (child_.hasEnded()) {
            child_.release();
            failed_ = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(10, msLeft(deadline) + 1)));
    }
}

bool VideoProcess::running() {
    if (ended_) return false;
    if (child_.hasEnded()) {
        child_.release();
        ended_ = true;
    }
    return !ended_;
}

// Whatever is readable before a request is sent belongs to no request. Without this a second line
// from an earlier command would be taken for the next reply.
void VideoProcess::drainStaleOutput() {
    pending_.clear();
    char bytes[1024];
    for (;;) {
        pollfd in = {child_.output(), POLLIN, 0};
        if (::poll(&in, 1, 0) <= 0 || !(in.revents & POLLIN)) return;
        if (::read(child_.output(), bytes, sizeof bytes) <= 0) return;
    }
}

bool VideoProcess::writeLine(const std::string& line) {
    platform::noteChannelIo();
    const std::string data = line + "\n";
    // One deadline covers the whole line, however many partial writes it takes.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timing_.replyTimeoutMs);
    size_t done = 0;
    while (done < data.size()) {
        pollfd out = {child_.input(), POLLOUT, 0};
        if (::poll(&out, 1, msLeft(deadline)) <= 0 || (out.revents & (POLLERR | POLLHUP))) return false;
        const ssize_t n = ::write(child_.input(), data.data() + done, data.size() - done);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

bool VideoProcess::readReply(std::string* reply, bool* timedOut) {
    platform::noteChannelIo();
    *timedOut = false;
    // The deadline covers the complete line, so a program that trickles bytes cannot extend it.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timing_.replyTimeoutMs);
    std::string data;
    char bytes[1024];
    for (;;) {
        const size_t end = data.find('\n');
        if (end != std::string::npos) {
            *reply = data.substr(0, std::min(end, kMaxReply));
            if (!reply->empty() && reply->back() == '\r') reply->pop_back();
            return true;
        }
        pollfd in = {child_.output(), POLLIN, 0};
        const int ready = ::poll(&in, 1, msLeft(deadline));
        if (ready == 0) {
            *timedOut = true;
            return false;
        }
        if (ready < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        const ssize_t n = ::read(child_.output(), bytes, sizeof bytes);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) return false;  // the program closed its output
        // Past the limit only the line end is kept, which lets the loop finish while the memory
        // stays bounded.
        if (data.size() < kMaxReply)
            data.append(bytes, size_t(n));
        else if (const void* lineEnd = std::memchr(bytes, '\n', size_t(n)))
            data.append(static_cast<const char*>(lineEnd), 1);
    }
}

void VideoProcess::post(const char* line, EngineServices* engine, int id) {
    Posted posted{engine, id, {}};
    // Longer lines would be cut at 47 characters; the longest that VideoObject posts, a
    // "setsource" with two numbers, needs at most 29.
    std::snprintf(posted.line, sizeof posted.line, "%s", line);
    // The flag is touched only after a failed push, so the first dropped line spends the single
    // report.
    if (!pushOrGiveUp(writer_, [&] { return posted_.push(&posted, 1); }) &&
        !dropReported_.exchange(true, std::memory_order_relaxed) && engine)
        engine->appendError(kDropped, id);
}

void VideoProcess::writePostedLocked() {
    Posted posted;
    while (posted_.pop(&posted, 1) == 1) {
        // Caught for each line, so one refused value does not hold back those queued behind it.
        // There is no caller to throw to, so the text goes to the engine that posted the line.
        try {
            (void)requestLocked(posted.line);
        } catch (const QelError& error) {
            if (posted.engine) posted.engine->appendError(error.text(), posted.id);
        }
    }
}

std::string VideoProcess::request(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Lines posted earlier go out first under the same lock, which keeps the order of sending.
    writePostedLocked();
    return requestLocked(line);
}

std::string VideoProcess::requestLocked(const std::string& line) {
    if (!started_) start();
    if (failed_) {
        if (startsWith(line, "new")) return "0";
        throw QelError(kNotInstalled);
    }
    auto endedAnswer = [&]() -> std::string {
        // The prefix also matches "dellink", so removing objects and links stays quiet after the
        // program has ended.
        if (startsWith(line, "new") || startsWith(line, "del")) return "";
        throw QelError(kCrashed);
    };
    if (!running()) return endedAnswer();
    drainStaleOutput();
    std::string reply;
    bool timedOut = false;
    // Only a missing reply sets timedOut; a failed write, even one that ran out of time, is
    // answered like an ended program.
    if (!writeLine(line) || !readReply(&reply, &timedOut)) {
        // A program that stops answering is ended, so that no late reply can
        // be taken for the answer to a later request.
        child_.terminate(200);
        ended_ = true;
        if (timedOut) throw QelError(kNoAnswer);
        return endedAnswer();
    }
    // A leading underscore marks an error reply; the rest of the line becomes the raised text.
    if (!reply.empty() && reply[0] == '_') {
        reply[0] = ' ';
        throw QelError(reply.c_str());
    }
    return reply;
}

void VideoProcess::stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Comes before the state check, so values still queued are sent, or their texts recorded,
    // before the program goes.
    writePostedLocked();
    if (!started_ || failed_ || ended_) return;
    if (running()) {
        (void)writeLine("exitprepare");
        child_.terminate(500);
    }
    // Makes a second call, such as the one from the destructor, return early.
    ended_ = true;
}

}  // namespace video
