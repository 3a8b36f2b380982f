// Opening a file named by a user or a patch: never blocks, and only regular
// files are accepted, so a FIFO or a device given as a sound file cannot hold
// the calling thread in `open` or feed it endless data.
#pragma once

#include <cstdio>
#include <string>

namespace platform {

// Like ::open with `flags` (O_CLOEXEC is added): -1 when the file cannot be
// opened or is not a regular file. The descriptor returned blocks as usual.
int openRegularFile(const std::string& path, int flags, int mode = 0644);

// Like std::fopen for reading ("rb") or writing ("wb"), regular files only.
std::FILE* openRegularStream(const std::string& path, const char* mode);

}  // namespace platform
