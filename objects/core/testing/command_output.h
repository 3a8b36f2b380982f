// What a shell command prints on standard output (tests and benchmarks that
// compare with a peer's command-line tool).
#pragma once

#include <cstdio>
#include <string>

inline std::string commandOutput(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, pipe)) out += line;
        pclose(pipe);
    }
    return out;
}
