// qelrun: runs a request script against the engine and prints every request with its reply.

#include "qelrun/engine_child.h"
#include "qelrun/script_line.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using qelrun::EngineChild;
using qelrun::LineKind;

// The exit statuses are all zero or above, which leaves negative values free for parseOptions to
// say that the run should go on.
constexpr int kSucceeded = 0;
constexpr int kFailed = 1;
constexpr int kUsageError = 2;

const char kUsage[] =
    "Usage: qelrun [--check] [--decode] [--engine PATH] [--timeout SECONDS] [SCRIPT | -]\n"
    "\n"
    "Starts the engine as a child process, sends it each request line of SCRIPT (standard\n"
    "input when SCRIPT is '-' or missing; interactive with a prompt on a terminal) and prints\n"
    "each request as '> request' and its reply as '< reply' ('<' alone for an empty reply).\n"
    "Form feeds in replies are shown as \\f, other control bytes as \\xNN.\n"
    "\n"
    "Script lines:\n"
    "  # text          a comment; blank lines are ignored too\n"
    "  sleep SECONDS   pause (fractions allowed)\n"
    "  anything else   a request, sent as written; a value written @FLOAT right after\n"
    "                  '=', ',' or a blank (e.g. _kin=3,@440.0 or _kon=3,@-0.5,1) is sent\n"
    "                  as the signed decimal integer of its float bit pattern\n"
    "  (exit)          ends the engine (sent at the end when the script does not)\n"
    "\n"
    "Options:\n"
    "  --check           fail on a reply that begins with '_' and is not the echo of its\n"
    "                    request, and on a line that cannot be sent; stop at the first\n"
    "  --decode          show the values of \"_getkouts\" replies (id,value,...) as floats\n"
    "  --engine PATH     the engine program (default: qelengine beside qelrun)\n"
    "  --timeout SECONDS longest wait for one reply and for the engine to end after\n"
    "                    (exit); 0 waits for ever (default 30)\n"
    "  --help            this text\n"
    "\n"
    "Exit status: 0 success; 1 the run failed (the engine died, closed its output, gave no\n"
    "reply in time or ended abnormally, or a --check failure); 2 bad usage, unreadable\n"
    "script or engine that cannot be started.\n";

struct Options {
    bool check = false;
    bool decode = false;
    std::string engine;
    std::string script;  // empty or "-": standard input
    // A negative value means no limit. parseSeconds stores either -1 or at least 1, so the waits
    // are never asked for a limit of 0 ms.
    int timeoutMs = 30000;
};

// Accepts text only when strtod consumes all of it, and leaves milliseconds untouched on failure.
// The upper bound keeps the rounded product within int. Zero becomes -1, the no-limit value, and
// tiny positive times are raised to 1 so that they do not turn into something else: "0" gives -1,
// "0.0001" gives 1 and "1.5" gives 1500.
bool parseSeconds(const char* text, int& milliseconds) {
    char* end = nullptr;
    double seconds = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(seconds) || seconds < 0 || seconds > INT_MAX / 1000.0)
        return false;
    milliseconds = seconds == 0 ? -1 : std::max(1, static_cast<int>(std::lround(seconds * 1000)));
    return true;
}

// Returns -1 to go on, else the exit status.
int parseOptions(int argc, char** argv, Options& options) {
    bool scriptSeen = false;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        // Fetches an option's value from either spelling. For "--engine=PATH" it points just past
        // the '=' inside argv[i]; for "--engine PATH" it advances the loop's own i, so the value
        // is not parsed again as an argument. The result is null when the option comes last
        // without a value.
        auto value = [&](const char* name) -> const char* {
            std::string prefix = std::string(name) + "=";
            if (argument.rfind(prefix, 0) == 0) return argv[i] + prefix.size();
            if (argument == name && i + 1 < argc) return argv[++i];
            return nullptr;
        };
        if (argument == "--help" || argument == "-h") {
            std::fputs(kUsage, stdout);
            return kSucceeded;
        } else if (argument == "--check") {
            options.check = true;
        } else if (argument == "--decode") {
            options.decode = true;
        } else if (argument == "--engine" || argument.rfind("--engine=", 0) == 0) {
            const char* path = value("--engine");
            if (!path || !*path) {
                std::fputs("qelrun: --engine needs a program path\n", stderr);
                return kUsageError;
            }
            options.engine = path;
        } else if (argument == "--timeout" || argument.rfind("--timeout=", 0) == 0) {
            const char* seconds = value("--timeout");
            if (!seconds || !parseSeconds(seconds, options.timeoutMs)) {
                std::fputs("qelrun: --timeout needs a number of seconds (0 or more)\n", stderr);
                return kUsageError;
            }
        } else if (argument.size() > 1 && argument[0] == '-') {
            std::fprintf(stderr, "qelrun: unknown option '%s' (see --help)\n", argv[i]);
            return kUsageError;
        } else if (scriptSeen) {
            std::fputs("qelrun: only one script can be run (see --help)\n", stderr);
            return kUsageError;
        } else {
            // A lone "-" also lands here, because the option test above wants more than one
            // character. main then reads it as standard input.
            options.script = argument;
            scriptSeen = true;
        }
    }
    return -1;
}

// For messages only: 1500 gives "1.5 s" and 30000 gives "30 s".
std::string secondsText(int milliseconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", milliseconds / 1000.0);
    return text;
}

// Looks beside the running program, so "/opt/bin/qelrun" gives "/opt/bin/qelengine". readlink adds
// no zero byte, hence the string is built from the returned length. When the link cannot be read,
// argv0 is used, and a name without a slash gives "./qelengine".
std::string defaultEnginePath(const char* argv0) {
    char self[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string program = length > 0 ? std::string(self, static_cast<std::size_t>(length)) : argv0;
    std::size_t slash = program.rfind('/');
    return (slash == std::string::npos ? std::string(".") : program.substr(0, slash)) + "/qelengine";
}

// Plays one script against an engine that has already been started. Each line goes through handle,
// which sends requests by way of sendRequest; every path that ends the conversation goes through
// finish or engineFault, and both set engineGone_ so that nothing is sent afterwards. failed_
// collects the outcome and decides the exit status once the loop is over.
class Runner {
public:
    // The options and the engine are held by reference and the input as a plain pointer, so all
    // three must outlive the Runner. main closes the script file only after run returns.
    Runner(const Options& options, EngineChild& engine, FILE* input, std::string source, bool interactive)
        : options_(options), engine_(engine), input_(input), source_(std::move(source)),
          interactive_(interactive) {}

    int run() {
        char* buffer = nullptr;
        std::size_t capacity = 0;
        for (;;) {
            if (interactive_) show("qel> ");
            ssize_t length = getline(&buffer, &capacity, input_);
            if (length < 0) break;
            ++lineNumber_;
            // Building the string from the length keeps a zero byte inside the line, which
            // parseLine can then reject instead of the line being cut short unnoticed.
            std::string line(buffer, static_cast<std::size_t>(length));
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            if (!handle(line)) break;
            if (interactive_ && engineGone_) break;  // nothing more to talk to after "(exit)"
        }
        std::free(buffer);
        if (interactive_) show("\n");
        // The engine is still there after the end of the input and after a stop by --check, so it
        // is asked to end in the normal way. An explicit "(exit)" or an engine fault has already
        // set engineGone_, and a second ending is skipped.
        if (!engineGone_) {
            show("> (exit)\n");
            finish(true);
        }
        return failed_ ? kFailed : kSucceeded;
    }

private:
    // Returns false when the script must stop.
    bool handle(const std::string& line) {
        qelrun::ScriptLine parsed = qelrun::parseLine(line);
        if (parsed.kind == LineKind::Comment) return true;
        // Tested before the kinds, so even a sleep or an invalid line after "(exit)" is reported
        // as not sent. Without --check each such line gets its own report and the script runs on
        // to its end; comments have already passed silently.
        if (engineGone_) {
            report(line, "after (exit), not sent");
            return failCheck();
        }
        switch (parsed.kind) {
        case LineKind::Invalid:
            report(line, parsed.error + ", not sent");
            return failCheck();
        case LineKind::Sleep:
            std::this_thread::sleep_for(std::chrono::duration<double>(parsed.seconds));
            return true;
        default:
            return sendRequest(line, parsed.request);
        }
    }

    // Carries out one exchange: echo the request, send it, wait for one reply block, show it, then
    // judge it. A transport failure ends the run whatever the options are, while a bad reply does
    // so only under --check. In interactive mode the echo is left out because the user has just
    // typed the line.
    bool sendRequest(const std::string& line, const std::string& request) {
        if (!interactive_) show("> " + qelrun::printable(request) + "\n");
        // "(exit)" is not followed by a reply block, so it must not reach receive; finish waits
        // for the end of the engine instead.
        if (request == "(exit)") {
            if (!engine_.send(request)) return engineFault(line, "engine was gone before (exit)");
            finish(false);
            return true;
        }
        if (!engine_.send(request)) return engineFault(line, "engine stopped reading before this request");

        std::string reply;
        bool terminated = true;
        switch (engine_.receive(reply, terminated, options_.timeoutMs)) {
        case EngineChild::Receive::Closed:
            return engineFault(line, "engine closed its output before replying");
        case EngineChild::Receive::TimedOut:
            return engineFault(line, "no reply within " + secondsText(options_.timeoutMs));
        case EngineChild::Receive::Reply:
            break;
        }
        // Decoding changes only what is printed. The checks below work on the raw reply, which is
        // the text that has to equal the request to count as its echo.
        std::string shown = options_.decode && request == "_getkouts" ? qelrun::decodeKouts(reply) : reply;
        show(shown.empty() ? "<\n" : "< " + qelrun::printable(shown) + "\n");
        if (!terminated) {
            report(line, "reply block has no terminating zero byte");
            if (!failCheck()) return false;
        }
        if (qelrun::isErrorReply(request, reply)) {
            report(line, "error reply \"" + qelrun::printable(reply) + "\"");
            return failCheck();
        }
        return true;
    }

    // After "(exit)": the engine ends by itself; anything else is a fault of the engine.
    void finish(bool implicitExit) {
        if (implicitExit && !engine_.send("(exit)")) {
            // The send failed, so there is no orderly end to wait for. abandon still has to
            // collect the process, otherwise reportEnd could only say "still running".
            engine_.abandon(options_.timeoutMs);
            engineGone_ = true;
            reportEnd("engine was gone before (exit)");
            return;
        }
        std::size_t stray = engine_.awaitEnd(options_.timeoutMs);
        engineGone_ = true;
        // Leftover output is always reported but makes the run fail only with --check, unlike an
        // abnormal end, which fails it in either case.
        if (stray > 0) {
            std::fprintf(stderr, "qelrun: %s: engine wrote %zu bytes after (exit)\n", source_.c_str(), stray);
            if (options_.check) failed_ = true;
        }
        // A killed engine also counts as not ended normally, so this test has to come first for
        // the message to name the timeout.
        if (engine_.killed())
            reportEnd("engine did not end after (exit)");
        else if (!engine_.endedNormally())
            reportEnd("engine ended abnormally after (exit)");
    }

    bool engineFault(const std::string& line, const std::string& what) {
        // The engine gets at most two seconds to end, whatever the reply timeout: 30000 gives
        // 2000, 500 stays 500, and -1 gives 2000 rather than an endless wait. This must precede
        // describeEnding, which knows the exit status only after the process has been collected.
        engine_.abandon(std::min(options_.timeoutMs < 0 ? 2000 : options_.timeoutMs, 2000));
        engineGone_ = true;
        report(line, what + " (" + engine_.describeEnding() + ")");
        failed_ = true;
        return false;
    }

    // Used when the trouble belongs to the engine's end and not to a script line, so no line
    // number is given. It marks the run as failed even without --check.
    void reportEnd(const std::string& what) {
        std::fprintf(stderr, "qelrun: %s: %s (%s)\n", source_.c_str(), what.c_str(), engine_.describeEnding().c_str());
        failed_ = true;
    }

    // "SOURCE:LINE: "text": what happened", so editors and grep find the line.
    void report(const std::string& line, const std::string& what) {
        std::fprintf(stderr, "qelrun: %s:%d: \"%s\": %s\n", source_.c_str(), lineNumber_,
                     qelrun::printable(line).c_str(), what.c_str());
    }

    // A --check failure ends the run; without --check the script goes on.
    bool failCheck() {
        if (!options_.check) return true;
        failed_ = true;
        return false;
    }

    // Flushing each time makes the prompt appear although it has no newline, and keeps the output
    // in step with the unbuffered messages on stderr.
    static void show(const std::string& text) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }

    const Options& options_;
    EngineChild& engine_;
    FILE* input_;
    std::string source_;
    bool interactive_;
    int lineNumber_ = 0;
    // Set once and never cleared. From then on the pipes are closed and the process has been
    // collected.
    bool engineGone_ = false;
    bool failed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    int status = parseOptions(argc, argv, options);
    if (status >= 0) return status;
    // Without this, writing to an engine that has died would end qelrun by signal. Ignored, the
    // write fails with an error and send returns false, so the fault can be reported.
    std::signal(SIGPIPE, SIG_IGN);

    bool fromStdin = options.script.empty() || options.script == "-";
    // The "e" flag opens the script close-on-exec, so the engine does not inherit the descriptor.
    // Opening it before the engine starts means an unreadable script leaves no child behind.
    FILE* input = fromStdin ? stdin : std::fopen(options.script.c_str(), "re");
    if (!input) {
        std::fprintf(stderr, "qelrun: cannot open script %s: %s\n", options.script.c_str(), std::strerror(errno));
        return kUsageError;
    }
    if (options.engine.empty()) options.engine = defaultEnginePath(argv[0]);

    EngineChild engine;
    std::string error;
    if (!engine.start(options.engine, error)) {
        std::fprintf(stderr, "qelrun: cannot start engine %s: %s\n", options.engine.c_str(), error.c_str());
        if (!fromStdin) std::fclose(input);
        return kUsageError;
    }
    // Only a missing script argument on a terminal gives the prompt; an explicit "-" reads
    // standard input without one.
    bool interactive = options.script.empty() && isatty(STDIN_FILENO);
    Runner runner(options, engine, input, fromStdin ? "<stdin>" : options.script, interactive);
    status = runner.run();
    if (!fromStdin) std::fclose(input);
    return status;
}
