/*
 * Opens files without blocking, checks their type on the open descriptor, then restores blocking
 * mode.
 */
#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

int openRegularFile(const std::string& path, int flags, int mode) {
    // O_NONBLOCK keeps a FIFO without a writer (or reader) from waiting for one.
    const int file = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (file < 0) return -1;
    struct stat info;
    // Asking the descriptor rather than the path means the file checked is the one opened, even if
    // the path changes meanwhile.
    if (fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(file);
        errno = EINVAL;
        return -1;
    }
    const int status = fcntl(file, F_GETFL);
    if (status < 0 || fcntl(file, F_SETFL, status & ~O_NONBLOCK) != 0) {
        ::close(file);
        return -1;
    }
    return file;
}

std::FILE* openRegularStream(const std::string& path, const char* mode) {
    const bool write = std::strchr(mode, 'w') != nullptr;
    const int file = openRegularFile(path, write ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY);
    if (file < 0) return nullptr;
    std::FILE* stream = fdopen(file, mode);
    // On success the stream owns the descriptor and fclose closes it; on failure it must be closed
    // here.
    if (!stream) ::close(file);
    return stream;
}

}  // namespace platform
