// The engine as qelrun's child process, spoken to over the pipe transport.
#pragma once

#include <string>
#include <sys/types.h>

namespace qelrun {

class EngineChild {
public:
    enum class Receive { Reply, Closed, TimedOut };

    // Starts `path` with the launch token and a second word, which selects the pipe
    // transport. Returns false with `error` set when the program cannot be started.
    // `ownProcessGroup` keeps a terminal's Ctrl+C from reaching the engine, so the
    // parent can end it with "(exit)".
    bool start(const std::string& path, std::string& error, bool ownProcessGroup = false);
    ~EngineChild();

    // One request: its text and zero byte in a single write. False when the engine is gone.
    bool send(const std::string& request);

    // One 2048-byte reply block; `text` runs to its first zero byte. `terminated` tells
    // whether the block had one. timeoutMs < 0 waits for ever.
    Receive receive(std::string& text, bool& terminated, int timeoutMs);

    // Waits for the engine to end by itself (after "(exit)"), killing it when it has not
    // ended within timeoutMs (< 0: no limit). Returns the bytes it still wrote meanwhile.
    std::size_t awaitEnd(int timeoutMs);

    // Ends the conversation after a fault: closes both pipes, gives the engine timeoutMs
    // to end and kills it after that.
    void abandon(int timeoutMs);

    bool killed() const { return killedByUs_; }
    pid_t pid() const { return pid_; }
    bool endedNormally() const;       // exit status 0
    std::string describeEnding() const;  // e.g. "exit status 3", "signal 11 (Segmentation fault)"

private:
    void closePipes();
    bool reap(int timeoutMs);  // false when the engine still runs after timeoutMs

    pid_t pid_ = -1;
    int requests_ = -1;  // our end of the engine's standard input
    int replies_ = -1;   // our end of the engine's standard output
    int status_ = 0;
    bool reaped_ = false;
    bool killedByUs_ = false;
};

}  // namespace qelrun
