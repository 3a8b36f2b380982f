// A pipe that wakes a thread waiting in poll() so it can stop at once.
#pragma once

#include <fcntl.h>
#include <unistd.h>

namespace platform {

class WakePipe {
public:
    WakePipe() {
        if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) fds_[0] = fds_[1] = -1;
    }
    ~WakePipe() {
        if (fds_[0] >= 0) ::close(fds_[0]);
        if (fds_[1] >= 0) ::close(fds_[1]);
    }
    WakePipe(const WakePipe&) = delete;
    WakePipe& operator=(const WakePipe&) = delete;

    bool valid() const { return fds_[0] >= 0; }
    int readEnd() const { return fds_[0]; }  // poll for POLLIN
    void wake() {
        const char byte = 1;
        if (fds_[1] >= 0) (void)!::write(fds_[1], &byte, 1);
    }
    void drain() {
        char bytes[64];
        while (fds_[0] >= 0 && ::read(fds_[0], bytes, sizeof bytes) > 0) {
        }
    }

private:
    int fds_[2];
};

}  // namespace platform
