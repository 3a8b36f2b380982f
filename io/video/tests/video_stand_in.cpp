// Stands in for the video program. Appends every line it reads to the file
// named by VIDEO_LOG and answers:
//   "new <type>"            the next object number (7, 8, ...)
//   "setlist <n> fail ..."  "_failed: ..." (a failure reply)
//   "setlist <n> silent"    nothing, ever (the engine must give up)
//   "setlist <n> die"       ends without an answer
//   "setlist <n> garbage"   binary bytes, then "garbage\r\n"
//   "setlist <n> twice"     two lines ("first", "second")
//   "setlist <n> crlf"      "with cr\r\n"
//   "setlist <n> <rest>"    "list <n>: <rest>"
//   anything else           "ok"
// VIDEO_STARTUP=die ends at once (a runtime that cannot start).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

int main() {
    if (const char* startup = std::getenv("VIDEO_STARTUP"); startup && std::strcmp(startup, "die") == 0) return 3;
    const char* logPath = std::getenv("VIDEO_LOG");
    FILE* log = logPath ? std::fopen(logPath, "a") : nullptr;
    int next = 7;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (log) {
            std::fprintf(log, "%s\n", line.c_str());
            std::fflush(log);
        }
        std::string reply = "ok";
        if (line.rfind("new ", 0) == 0) {
            reply = std::to_string(next++);
        } else if (line.rfind("setlist ", 0) == 0) {
            const size_t space = line.find(' ', 8);
            const std::string number = line.substr(8, space - 8);
            const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
            if (rest.rfind("fail", 0) == 0) reply = "_failed: " + rest;
            else if (rest == "silent") {
                for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
            } else if (rest == "die") return 0;
            else if (rest == "garbage") {
                std::fwrite("\x01\x02\xff\x00zz", 1, 6, stdout);
                std::fflush(stdout);
                reply = "garbage\r";
            } else if (rest == "crlf") {
                reply = "with cr\r";
            } else if (rest == "twice") {
                std::printf("first\nsecond\n");
                std::fflush(stdout);
                continue;
            } else reply = "list " + number + ": " + rest;
        }
        std::printf("%s\n", reply.c_str());
        std::fflush(stdout);
    }
    return 0;
}
