// The engine process: check the launch token, choose the transport, serve
// requests until the front end lets go.
#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "engine/command_channel.h"
#include "engine/engine.h"
#include "objects/core/object_registry.h"
#include "objects/core/qel_error.h"
#include "objects/core/recorders.h"
#include "platform/thread.h"
#include "qel_build.h"

namespace {

// Replies go to a private copy of standard output; descriptor 1 itself then
// points at standard error, so whatever a library or plug-in prints can never
// corrupt the command channel.
int takeReplyChannel() {
    const int replyFd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (replyFd >= 0) dup2(STDERR_FILENO, STDOUT_FILENO);
    return replyFd;
}

// SIGTERM, SIGINT and SIGHUP end the process as before, but only after every
// running recording has been finished, so its file is complete. The handler
// only posts a semaphore; a thread of ours does the work. A second signal of
// the same kind ends the process at once (the handler resets itself).
sem_t endingSignal;
volatile sig_atomic_t endingSignalNumber = 0;

void onEndingSignal(int number) {
    endingSignalNumber = number;
    sem_post(&endingSignal);
}

void finishRecordingsOnSignals() {
    // Never joined: it waits for a signal as long as the process lives.
    static auto* watcher = new platform::RawThread;
    if (sem_init(&endingSignal, 0, 0) != 0) return;
    const bool started = watcher->start(
        [] {
            platform::nameCurrentThread("qel-signals");
            while (sem_wait(&endingSignal) != 0) {
            }
            const int number = endingSignalNumber;
            recorders::finishAll();
            signal(number, SIG_DFL);
            raise(number);
            std::_Exit(128 + number);
        },
        256u << 10);
    if (!started) return;
    struct sigaction action {};
    action.sa_handler = onEndingSignal;
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) sigaction(number, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    // Outside the protocol: front ends read the type names from here, so no
    // second list of them is kept by hand. Plug-in types are not included.
    if (argc == 2 && std::strcmp(argv[1], "--types") == 0) {
        ObjectRegistry::registerAllFamilies();
        for (const std::string& name : ObjectRegistry::names()) std::printf("%s\n", name.c_str());
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    signal(SIGPIPE, SIG_IGN);
    finishRecordingsOnSignals();
    const int replyFd = takeReplyChannel();

    std::unique_ptr<Engine> engine;
    try {
        engine = std::make_unique<Engine>();
    } catch (const QelError& error) {
        std::fprintf(stderr, "%s\n", error.text());
        return 1;
    } catch (...) {
        std::fprintf(stderr, "Error: not enough system resources available to run QEL. Please restart.\n");
        return 1;
    }

    if (argc < 2 || std::strcmp(argv[1], QEL_LAUNCH_TOKEN) != 0) {
        std::fputs("This program cannot run in DOS mode.\n", stderr);
        engine.reset();
        return 0;
    }

    if (argc == 3) {
        if (replyFd < 0 || fcntl(STDIN_FILENO, F_GETFD) < 0) std::_Exit(1);
        channel::runPipeTransport(*engine, STDIN_FILENO, replyFd);
    } else {
        if (replyFd < 0) return 1;
        channel::runLineTransport(*engine, STDIN_FILENO, replyFd);
    }
    engine.reset();
    return 0;
}
