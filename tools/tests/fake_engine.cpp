// A stand-in engine for qelrun's tests: it speaks the pipe transport, checks how requests
// arrive and answers a few fixed requests. Every request it reads goes to the log file
// named by QELRUN_FAKE_LOG as "request <monotonic ms> <text>".

#include "qel_build.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

namespace {

constexpr std::size_t kBlock = 2048;
FILE* logFile = nullptr;

long long nowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

void logLine(const char* kind, const std::string& text) {
    if (!logFile) return;
    std::fprintf(logFile, "%s %lld %s\n", kind, nowMs(), text.c_str());
    std::fflush(logFile);
}

bool writeAll(const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = write(1, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The reply text, its zero byte, then filler that a reader must not take as text.
bool reply(char* block, const std::string& text) {
    std::memset(block, 'Z', kBlock);
    std::memcpy(block, text.data(), text.size());
    block[text.size()] = '\0';
    return writeAll(block, kBlock);
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* path = std::getenv("QELRUN_FAKE_LOG")) logFile = std::fopen(path, "a");
    if (argc < 2 || std::strcmp(argv[1], QEL_LAUNCH_TOKEN) != 0) {
        std::fputs("This program cannot run in DOS mode.\n", stderr);
        return 0;
    }
    if (argc != 3) {
        std::fputs("fake engine: only the pipe transport (two arguments) is served\n", stderr);
        return 4;
    }
    logLine("start", std::to_string(argc - 1) + " " + argv[1] + " " + argv[2]);
    bool ignoreExit = std::getenv("QELRUN_FAKE_IGNORE_EXIT") != nullptr;

    char block[kBlock];
    for (;;) {
        ssize_t n = read(0, block, kBlock);
        if (n <= 0) {
            logLine("eof", "");
            return 0;
        }
        // One request per write: its only zero byte is the last byte of this read.
        const char* zero = static_cast<const char*>(std::memchr(block, '\0', static_cast<std::size_t>(n)));
        if (zero != block + n - 1) {
            logLine("unframed", std::string(block, static_cast<std::size_t>(n)));
            if (!reply(block, "_fake: request was not one zero-terminated write")) return 0;
            continue;
        }
        std::string request(block);
        logLine("request", request);

        if (request == "(exit)") {
            // An engine that does not end: it stays, whatever its input does.
            if (ignoreExit)
                for (;;) pause();
            usleep(100 * 1000);  // a reader that does not wait for the end misses "ended"
            logLine("ended", "");
            return 0;
        }
        if (request == "die") return 3;
        if (request == "kill") raise(SIGKILL);
        if (request == "closeout") {
            close(1);
            continue;
        }
        if (request == "hang") {
            for (;;) pause();
        }

        bool ok = true;
        if (request == "_getkouts")
            ok = reply(block, "3,1138491392,5,-1090519040,7,0,9,144,11,-2147483648,13,2139095040,15,1065353217,");
        else if (request == "_err")
            ok = reply(block, "_QelEngine:: command not found.");
        else if (request == "_open")
            ok = reply(block, "ok");
        else if (request == "_bye") {
            reply(block, "ok");
            return 5;  // ends between requests
        } else if (request == "_help")
            ok = reply(block, "first line\fsecond line");
        else if (request == "_empty")
            ok = reply(block, "");
        else if (request == "_nozero") {
            std::memset(block, 'z', kBlock);
            ok = writeAll(block, kBlock);
        } else
            ok = writeAll(block, kBlock);  // untouched buffer: the echo
        if (!ok) return 0;
    }
}
