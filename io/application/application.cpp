/*
 * Runs an external program for a patch and turns the lines it prints into control values. Text
 * given to conversate() sets the command line, a value at input 0 starts the child or lets it go,
 * readLoop() cuts the child's output into lines, takeValues() pushes their numbers onto one stack
 * per output, and kout() pops them. lock_ guards only the stacks. The command line, the child and
 * the reader have no lock and rely on settle() draining the helper's queue before another thread
 * touches them.
 */
#include "io/application/application.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "objects/core/disk_thread.h"
#include "objects/core/engine_services.h"
#include "objects/core/exit_steps.h"
#include "objects/core/object_registry.h"
#include "objects/core/qel_error.h"
#include "objects/core/refusal.h"
#include "objects/core/text.h"
#include "platform/thread.h"

namespace application {

Application::Application(EngineServices* engine, int id) : engine_(engine), id_(id) {
    kins = 1;
    kouts = 1;
    helper_ = std::make_unique<HelperThread>("qel-application", [this] { runQueued(); });
    if (!helper_->start()) helper_.reset();  // then everything runs where it is asked
}

// The helper goes first: a start still in its queue would otherwise spawn a child after stop() had
// released the last one.
Application::~Application() {
    helper_.reset();  // runs what is queued
    stop();
}

void Application::settle() { operations_.settle(helper_.get()); }

// Dereferences helper_, so the caller must have checked that it exists, as kin() does.
bool Application::defer(bool start) {
    const uint8_t op = start ? 1 : 0;
    return operations_.defer(op, *helper_, "application:: too many starts and stops wait; this one is left out.");
}

void Application::runQueued() {
    operations_.runQueued(
        [this](uint8_t op) {
            if (op) start();
            else stop();
        },
        engine_, id_);
}

void Application::stop() {
    // The reader ends before the child is released, because readLoop() keeps polling the
    // descriptor it took from child_.
    reader_.stop();
    child_.release();
}

void Application::start() {
    stop();
    std::vector<std::string> argv = platform::splitWindowsCommandLine(commandLine_);
    // With the text "prog a" the list becomes prog, a, QELAPP and two empty strings.
    argv.push_back("");
    argv.push_back("");
    std::string error;
    if (!child_.start(argv, &error)) throw QelError("application:: could not start your application.");
    // The child must be running first, since readLoop() fetches its output descriptor once, on
    // entry. Without a reader the child is released again, so a failed start leaves neither
    // behind.
    if (!reader_.start([this] { readLoop(); })) {
        child_.release();
        throw QelError("application:: could not start your application.");
    }
}

void Application::readLoop() {
    const int output = child_.output();
    std::string line;
    bool overlong = false;
    char bytes[2048];
    for (;;) {
        const int events = reader_.wait(output, 200);
        if (events < 0) return;
        if (!(events & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::read(output, bytes, sizeof bytes);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) return;  // the child closed its output or ended
        // Lines, whatever pieces the pipe delivers them in.
        for (ssize_t i = 0; i < n; ++i) {
            if (bytes[i] != '\n') {
                // The 2048th character still fits; the next one marks the line, and the rest is
                // skipped up to the newline so that its tail is not taken for a new line.
                if (line.size() < size_t(kMaxLine)) line += bytes[i];
                else overlong = true;
                continue;
            }
            if (!overlong && !line.empty() && line[0] == '<') takeValues(line.c_str());
            line.clear();
            overlong = false;
        }
    }
}

void Application::takeValues(const char* text) {
    const std::vector<std::string> words = text::words(text + 1);
    std::lock_guard<std::mutex> lock(lock_);
    // Words go in pairs, and a last word without a partner is ignored: "<0 1 5" pushes 1 for
    // output 0 and drops the 5.
    for (size_t k = 0; k + 1 < words.size(); k += 2) {
        // The double remainder wraps any number into 0 to 9, negative ones too: 12 gives 2, and -3
        // gives 7.
        const int output = ((text::readInt(words[k].c_str()) % 10) + 10) % 10;
        const float value = text::readFloat(words[k + 1].c_str());
        int& filled = filled_[output];
        if (filled == kStackDepth)
            stacks_[output][kStackDepth - 1] = value;  // full: the top is replaced
        else
            stacks_[output][filled++] = value;
    }
}

bool Application::kin(float value, int index) {
    if (index != 0) return false;
    if (helper_ && platform::onAudioThread()) {
        defer(value != 0.0f);
        return false;
    }
    // Off the audio thread the operation runs right here, after the queued ones, so the order of
    // requests is kept.
    settle();
    if (value != 0.0f)
        start();
    else
        stop();
    return false;
}

// The newest value comes out first: after "<0 1 0 2" output 0 yields 2, then 1, then false.
bool Application::kout(float* value, int index) {
    if (index < 0 || index >= 10) return false;
    std::lock_guard<std::mutex> lock(lock_);
    if (filled_[index] == 0) return false;
    *value = stacks_[index][--filled_[index]];
    return true;
}

bool Application::conversate(char* text) {
    settle();  // a start still queued reads the command line
    if (std::strcmp(text, "_UP") == 0) {
        if (kouts < 9) ++kouts;
    } else if (std::strcmp(text, "_DWN") == 0) {
        if (kouts > 1) --kouts;
    } else if (text[0] == '<') {
        takeValues(text);
    } else {
        std::string line = text;
        const size_t at = line.find("%CLASSPATH%");
        if (at != std::string::npos) {
            const char* classPath = std::getenv("CLASSPATH");
            line.replace(at, 11, classPath ? classPath : "");
        }
        line += " ";
        line += kMarkerWord;
        // The limit counts the space and the marker word, 7 characters, so 1016 remain for the
        // text after substitution. A refused text leaves the former command line in place.
        if (line.size() > size_t(kMaxCommandLine))
            throw QelError("application:: the command line is longer than 1023 characters.");
        commandLine_ = line;
    }
    return false;
}

void Application::help(char* text) {
    text::reply(text,
                "application: starts a program and receives values from it.\nA text command sets the command line "
                "(\"%%CLASSPATH%%\" is replaced by the environment's CLASSPATH; the word %s follows it).\nInput 1 "
                "starts the program (non-zero) or lets it go (0). The program writes lines \"<n v n v ...\": value v "
                "for output n.",
                kMarkerWord);
}

void Application::inf(char* text, int kind, int index) {
    if (kind == 2 && index == 0) text::reply(text, "start (non-zero) / let go (0)");
    if (kind == 3) text::reply(text, "values for output %d", index);
}

}  // namespace application

namespace {

std::unique_ptr<PatchObject> makeApplication(const ObjectContext& context) {
    return std::make_unique<application::Application>(context.engine, context.id);
}

const ObjectType kTypes[] = {{"application", makeApplication}};

void endChildren() { platform::endAllChildren(); }

}  // namespace

QEL_REGISTER_FAMILY(application) {
    ObjectRegistry::add(kTypes);
    ExitSteps::add(ExitSteps::Phase::AfterObjectsGo, endChildren);
}
