// Runs a program as a child with the given standard input and collects what it prints.
#pragma once

#include <string>
#include <vector>

namespace qelrun_test {

struct ChildRun {
    std::vector<std::string> argv;         // argv[0] is the program path
    std::vector<std::string> environment;  // "NAME=value" entries added to ours
    std::string input;                     // written to standard input, which is then closed
    int inputFd = -1;                      // when >= 0: standard input instead of `input`
    int limitMs = 20000;                   // killed after this long
};

struct ChildResult {
    int exitStatus = -1;  // -1 when ended by a signal
    int signal = 0;
    bool overLimit = false;
    double seconds = 0;
    std::string out;
    std::string err;
};

ChildResult runChild(const ChildRun& run);

}  // namespace qelrun_test
