// The two transports between the front end and the engine. Both call the
// dispatcher once per request and write exactly one reply, and both return
// when the process must end in order (end of input, a failed write, "(exit)").
#pragma once

class Engine;

namespace channel {

constexpr int kRequestBytes = 2048;

// One request per line (at most 2047 characters), one reply line each.
void runLineTransport(Engine& engine, int inputFd, int replyFd);

// Zero-terminated requests of at most 2048 bytes; each reply is the whole
// 2048-byte buffer, its text ending at the first zero byte.
void runPipeTransport(Engine& engine, int inputFd, int replyFd);

// Writes all of `bytes`, retrying partial writes; false when the write fails.
bool writeAll(int fd, const char* bytes, int count);

}  // namespace channel
