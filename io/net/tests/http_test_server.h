// Starts tests/http_test_server.py on 127.0.0.1 for one test fixture and stops
// it again (its standard input is closed, then it is ended and reaped).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// Runs a Python HTTP server as a child process for as long as one object lives. The constructor
// spawns the script with pipes on its standard input and output and blocks until the script prints
// its port; the destructor ends and reaps the child. A failed start throws nothing, so running()
// tells whether url() leads to a server.
extern char** environ;

namespace nettest {

class HttpTestServer {
public:
    explicit HttpTestServer(const std::string& root) {
        int toServer[2], fromServer[2];
        // O_CLOEXEC keeps the parent's pipe ends out of the child; the copies that dup2 makes on 0
        // and 1 lack the flag and survive the exec.
        if (pipe2(toServer, O_CLOEXEC) != 0 || pipe2(fromServer, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toServer[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromServer[1], 1);
        const std::string script = std::string(QEL_SOURCE_DIR) + "/io/net/tests/http_test_server.py";
        const char* argv[] = {"/usr/bin/python3", script.c_str(), "--root", root.c_str(), nullptr};
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(toServer[0]);
        ::close(fromServer[1]);
        input_ = toServer[1];
        FILE* output = fdopen(fromServer[0], "r");
        if (output) {
            // If the child ends without printing, this read meets end of file, because the parent
            // has already closed its own write end.
            if (std::fscanf(output, "%d", &port_) != 1) port_ = 0;
            std::fclose(output);
        } else {
            ::close(fromServer[0]);
        }
    }

    ~HttpTestServer() {
        if (input_ >= 0) ::close(input_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status;
            waitpid(pid_, &status, 0);
        }
    }

    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    int port() const { return port_; }
    bool running() const { return pid_ > 0 && port_ > 0; }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int port_ = 0;
};

}  // namespace nettest
