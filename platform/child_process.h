// Child programs started without a shell: a command line split the way
// Windows programs split theirs, pipes for the child's input and output, and
// a process-wide reaper so that no child is left a zombie.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

// Blanks and tabs separate arguments; double quotes group (a "" inside quotes
// is one quote); 2n backslashes before a quote are n backslashes and the quote
// counts, 2n+1 are n backslashes and a literal quote; other backslashes are
// literal. The program name (the first argument) ends at the first blank
// outside quotes and knows no escapes.
std::vector<std::string> splitWindowsCommandLine(const std::string& line);

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();  // closes our pipe ends and hands a running child to the reaper
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] (searched on PATH) with our pipes as its standard input
    // and output; its standard error is /dev/null. False with *error set when
    // the pipes or the spawn failed.
    bool start(const std::vector<std::string>& argv, std::string* error);

    pid_t pid() const { return pid_; }
    int input() const { return input_; }    // write end of the child's standard input
    int output() const { return output_; }  // read end of the child's standard output

    // True once the child has ended (reaped here or by the reaper).
    bool hasEnded();

    // Closes our ends and leaves the child running; the reaper collects it
    // when it ends, and endAllChildren() ends it.
    void release();

    // Closes the child's input and gives it half of `graceMs` to end on its
    // own, then asks it to end (SIGTERM), then kills it when the time is up;
    // reaped before returning.
    void terminate(int graceMs);

private:
    void closePipes();
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
};

// Ends every child handed to the reaper (SIGTERM, a bounded wait, SIGKILL)
// and reaps them. For the end of the process.
void endAllChildren(int graceMs = 500);

// Children handed to the reaper and not yet collected (for tests).
int unreapedChildCount();

}  // namespace platform
