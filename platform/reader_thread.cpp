/*
 * Runs a body on its own thread; stop() sets the flag before waking the pipe, so a poll it ends
 * finds the flag set.
 */
#include "platform/reader_thread.h"

#include <poll.h>

#include <cerrno>

namespace platform {

bool ReaderThread::start(std::function<void()> body) {
    stop();
    if (!wake_.valid()) return false;
    // Clears a wake-up left by an earlier stop, which would end the first poll early.
    wake_.drain();
    stopping_ = false;
    try {
        thread_ = std::thread(std::move(body));
    } catch (...) {
        return false;
    }
    return true;
}

void ReaderThread::stop() {
    if (!thread_.joinable()) return;
    stopping_ = true;
    wake_.wake();
    thread_.join();
}

int ReaderThread::wait(int fd, int timeoutMs) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_.readEnd(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeoutMs);
    if (stopping_) return -1;
    // An interrupted poll counts as a time-out.
    if (ready < 0) return errno == EINTR ? 0 : POLLERR;
    return ready == 0 ? 0 : fds[0].revents;
}

bool ReaderThread::pause(int ms) {
    pollfd wake = {wake_.readEnd(), POLLIN, 0};
    ::poll(&wake, 1, ms);
    return !stopping_;
}

}  // namespace platform
