// The real engine binary as a child process, driven through its real pipes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

enum class Transport { Line, Pipe };

class EngineProcess {
public:
    // Starts bin/qelengine with the launch token (and a second argument for the
    // pipe transport). `extraEnvironment` entries are "NAME=value".
    explicit EngineProcess(Transport transport, std::vector<std::string> extraEnvironment = {},
                           std::vector<std::string> arguments = {});
    ~EngineProcess();
    EngineProcess(const EngineProcess&) = delete;
    EngineProcess& operator=(const EngineProcess&) = delete;

    // One request, one reply (the text part). Fails the test on a dead channel.
    std::string request(const std::string& line);

    // Sends raw bytes as they are (for malformed requests).
    void sendRaw(const std::string& bytes);
    // Reads one reply as the transport frames it; false at end of output.
    bool readReply(std::string& reply, int timeoutMs = 10000);
    // For the pipe transport: the whole 2048-byte block of the last reply.
    const std::string& lastBlock() const { return lastBlock_; }

    void closeInput();
    // Waits for the process to end; its exit status, or -1 on a signal or time-out.
    int waitExit(int timeoutMs = 10000);
    std::string standardError();

    Transport transport() const { return transport_; }
    pid_t pid() const { return pid_; }

private:
    Transport transport_;
    pid_t pid_ = -1;
    int toEngine_ = -1;
    int fromEngine_ = -1;
    int errorsFromEngine_ = -1;
    std::string pending_;  // bytes read past the last reply
    std::string lastBlock_;
    std::string stderrText_;
    int exitStatus_ = -2;
};

// Runs `program` with `arguments` and standard input `input`; collects output.
struct ProgramResult {
    int exitStatus = -1;
    std::string out;
    std::string err;
};
ProgramResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& input, std::vector<std::string> extraEnvironment = {});

std::string enginePath();

// The control value notation of requests: the signed integer of a float's bits.
std::string bits(float value);
