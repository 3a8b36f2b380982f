// qelweb: a browser front end for one live engine. Starts the engine on the
// pipe transport, serves the page on 127.0.0.1 and bridges it over a
// WebSocket. The page's requests reach the engine one at a time, in order.

#include "qelweb/engine_bridge.h"
#include "qelweb/web_guard.h"

#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include <boost/asio/signal_set.hpp>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Server = websocketpp::server<websocketpp::config::asio>;
using Handle = websocketpp::connection_hdl;

constexpr std::size_t kMaxFrame = 1 << 20;        // bigger frames close the page's connection
// A drawing or script between this size and kMaxFrame still arrives, so it is answered with an
// error frame instead of costing the page its connection.
constexpr std::size_t kMaxKept = 512 << 10;       // the page's drawing and its last saved script

const char kUsage[] =
    "Usage: qelweb [--port N] [--engine PATH] [--page DIR] [--timeout SECONDS]\n"
    "\n"
    "Starts the engine (by default the qelengine beside qelweb) as a child process, serves a\n"
    "patch editor on http://127.0.0.1:PORT and prints the address to open, which carries a\n"
    "token of this run. One page at a time drives the engine; a closed page leaves it running.\n"
    "Ctrl+C (or SIGTERM) ends qelweb and the engine, the engine through \"(exit)\".\n"
    "\n"
    "  --port N          the port (default 0: a free one, printed)\n"
    "  --engine PATH     the engine program\n"
    "  --page DIR        the page's files (default: qelweb-page beside qelweb)\n"
    "  --timeout SECONDS longest wait for one reply (default 30); an engine that takes\n"
    "                    longer is stopped and reported\n";

// Builds a path in the directory of the running program: for /opt/bin/qelweb and "qelengine" it
// gives /opt/bin/qelengine. When the link cannot be read, the result is relative to the working
// directory, as in ./qelengine.
std::string besideSelf(const char* name) {
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string program = length > 0 ? std::string(self, static_cast<std::size_t>(length)) : ".";
    const std::size_t slash = program.rfind('/');
    return (slash == std::string::npos ? std::string(".") : program.substr(0, slash)) + "/" + name;
}

bool readFile(const std::string& path, std::string& contents) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    contents = text.str();
    return true;
}

// The registry's type names, from the engine itself.
std::string engineTypes(const std::string& engine) {
    // Runs the engine once with --types and collects what it writes to standard output. The exit
    // status is reaped but not looked at: a pipe or spawn failure shows as an empty text, which
    // main takes as fatal.
    int out[2];
    if (pipe(out) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string program = engine;
    std::string flag = "--types";
    char* argv[] = {program.data(), flag.data(), nullptr};
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, engine.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end must go before the read loop, because read reports the
    // end of the text only once no write end is open.
    close(out[1]);
    std::string text;
    if (failed == 0) {
        char chunk[4096];
        ssize_t n;
        while ((n = read(out[0], chunk, sizeof chunk)) > 0 && text.size() < kMaxKept)
            text.append(chunk, static_cast<std::size_t>(n));
        int status = 0;
        waitpid(pid, &status, 0);
    }
    close(out[0]);
    return text;
}

struct Options {
    unsigned port = 0;
    std::string engine;
    std::string page;
    int timeoutMs = 30000;
};

// Joins the browser page to the engine bridge across two threads. The handlers set in run()
// execute on the thread inside server_.run(), and so do the frames that fromEngine() posts from
// the bridge's worker; current_, the serials and the kept texts therefore need no lock. Requests
// go from received() to bridge_, and replies come back through fromEngine() to send(). loadPage()
// must succeed before run() is called.
class WebFront {
public:
    WebFront(const Options& options, std::string token, std::string types)
        : options_(options), token_(std::move(token)), types_(std::move(types)),
          bridge_(options.engine, options.timeoutMs,
                  [this](std::uint64_t client, std::string frame) { fromEngine(client, std::move(frame)); }) {}

    // Reads the page into memory once, under keys such as "/qelweb.js". serveHttp() looks request
    // paths up in this map, so a path in a request never reaches the file system, and edited page
    // files show only after a restart.
    bool loadPage() {
        for (const char* name : {"index.html", "qelweb.js", "qelweb.css"}) {
            std::string contents;
            if (!readFile(options_.page + "/" + name, contents)) {
                std::fprintf(stderr, "qelweb: cannot read %s/%s\n", options_.page.c_str(), name);
                return false;
            }
            files_[std::string("/") + name] = contents;
        }
        return true;
    }

    int run() {
        server_.clear_access_channels(websocketpp::log::alevel::all);
        server_.clear_error_channels(websocketpp::log::elevel::all);
        // Creates the io service that the listener, the signal set and fromEngine() use, so it has
        // to come before bridge_.start(), which already reports a state.
        server_.init_asio();
        server_.set_reuse_addr(true);
        server_.set_max_message_size(kMaxFrame);
        server_.set_max_http_body_size(4096);
        server_.set_http_handler([this](Handle h) { serveHttp(h); });
        server_.set_validate_handler([this](Handle h) { return validate(h); });
        server_.set_open_handler([this](Handle h) { opened(h); });
        server_.set_close_handler([this](Handle h) { closed(h); });
        server_.set_fail_handler([this](Handle h) { closed(h); });
        server_.set_message_handler([this](Handle h, Server::message_ptr m) { received(h, m); });

        websocketpp::lib::error_code error;
        server_.listen(boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(),
                                                      static_cast<unsigned short>(options_.port)),
                       error);
        if (!error) server_.start_accept(error);
        if (error) {
            std::fprintf(stderr, "qelweb: cannot listen on 127.0.0.1:%u: %s\n", options_.port,
                         error.message().c_str());
            return 2;
        }
        // With port 0 the system has just picked one. The real number is needed for the Host and
        // Origin checks, the content policy and the printed address, and it is set before any
        // handler can run.
        websocketpp::lib::asio::error_code endpointError;
        port_ = server_.get_local_endpoint(endpointError).port();

        std::string why;
        // Started after the port is bound, so a port already in use ends the program without an
        // engine having been launched.
        if (!bridge_.start(why)) {
            std::fprintf(stderr, "qelweb: cannot start the engine %s: %s\n", options_.engine.c_str(), why.c_str());
            return 2;
        }
        // The set delivers a signal as an ordinary handler on the server's thread, so stop() can
        // use the server and current_ without a lock. It must live until server_.run() returns.
        boost::asio::signal_set signals(server_.get_io_service(), SIGINT, SIGTERM, SIGHUP);
        signals.async_wait([this](const boost::system::error_code&, int) { stop(); });

        std::printf("qelweb: open http://127.0.0.1:%u/?token=%s\n", port_, token_.c_str());
        std::printf("qelweb: engine pid %ld\n", bridge_.enginePid());
        std::fflush(stdout);
        server_.run();

        // Reached once stop() has made server_.run() return. The stop item queues behind requests
        // still waiting, so those are worked off first; their frames are posted to a service that
        // no longer runs and go nowhere.
        const std::string ending = bridge_.shutdown();
        std::printf("qelweb: sent (exit); the engine ended with %s\n", ending.c_str());
        std::fflush(stdout);
        return 0;
    }

private:
    // Runs on the worker thread: the frame is sent from the server's thread.
    void fromEngine(std::uint64_t client, std::string frame) {
        server_.get_io_service().post([this, client, frame = std::move(frame)] {
            // Serials tell a late reply from a current one: if page 3 asks and closes and page 4
            // opens before the answer, the frame for 3 is dropped. State frames carry client 0 and
            // go to whichever page is current.
            if (!current_ || (client != 0 && client != currentSerial_)) return;  // that page is gone
            send(*current_, frame);
        });
    }

    void send(Handle h, const std::string& frame) {
        websocketpp::lib::error_code ignored;
        server_.send(h, frame, websocketpp::frame::opcode::text, ignored);
    }

    // The last argument is the reverse of originRequired: a plain page load may come without an
    // Origin, a WebSocket handshake may not.
    bool hostAndOriginAllowed(Server::connection_ptr c, bool originRequired) {
        return qelweb::hostAllowed(c->get_request_header("Host"), port_) &&
               qelweb::originAllowed(c->get_request_header("Origin"), port_, !originRequired);
    }

    bool tokenGiven(Server::connection_ptr c) {
        return qelweb::sameSecret(qelweb::queryValue(c->get_resource(), "token"), token_);
    }

    // websocketpp answers one request per connection.
    void refuseHttp(Server::connection_ptr c, websocketpp::http::status_code::value status, const char* why) {
        c->set_status(status);
        c->append_header("Connection", "close");
        c->append_header("Content-Type", "text/plain; charset=utf-8");
        c->set_body(std::string(why) + "\n");
    }

    void serveHttp(Handle h) {
        Server::connection_ptr c = server_.get_con_from_hdl(h);
        if (!hostAndOriginAllowed(c, false))
            return refuseHttp(c, websocketpp::http::status_code::forbidden, "qelweb: wrong Host or Origin");
        if (!tokenGiven(c))
            return refuseHttp(c, websocketpp::http::status_code::forbidden,
                              "qelweb: open the address qelweb printed (with its token)");
        if (c->get_request().get_method() != "GET")
            return refuseHttp(c, websocketpp::http::status_code::method_not_allowed, "qelweb: GET only");
        std::string path = qelweb::resourcePath(c->get_resource());
        if (path == "/") path = "/index.html";
        std::string body;
        std::string type;
        if (path == "/types") {
            body = types_;
            type = "text/plain; charset=utf-8";
        } else if (auto file = files_.find(path); file != files_.end()) {
            body = file->second;
            if (path == "/index.html") {
                // Each pass searches from the start again; that ends because a token of hex digits
                // cannot contain the marker, whose length is the 7.
                for (std::size_t at; (at = body.find("@TOKEN@")) != std::string::npos;) body.replace(at, 7, token_);
                type = "text/html; charset=utf-8";
            } else {
                type = path.size() > 3 && path.compare(path.size() - 3, 3, ".js") == 0 ? "text/javascript; charset=utf-8" : "text/css; charset=utf-8";
            }
        } else {
            return refuseHttp(c, websocketpp::http::status_code::not_found, "qelweb: not found");
        }
        c->set_status(websocketpp::http::status_code::ok);
        c->append_header("Connection", "close");
        c->append_header("Content-Type", type);
        // The page's text and its address both hold the token: no-store keeps the text out of the
        // browser's cache, and no-referrer keeps the address out of the Referer header.
        c->append_header("Cache-Control", "no-store");
        c->append_header("X-Content-Type-Options", "nosniff");
        c->append_header("Referrer-Policy", "no-referrer");
        c->append_header("Content-Security-Policy",
                         "default-src 'self'; img-src 'self' data:; connect-src 'self' ws://127.0.0.1:" + std::to_string(port_) +
                             " ws://localhost:" + std::to_string(port_) + "; frame-ancestors 'none'");
        c->set_body(body);
    }

    // Decides on the handshake; false means opened() is not called for it. Browsers let a page
    // open a WebSocket to another site, so here the Origin header must be present and match.
    bool validate(Handle h) {
        Server::connection_ptr c = server_.get_con_from_hdl(h);
        if (!hostAndOriginAllowed(c, true) || !tokenGiven(c) || qelweb::resourcePath(c->get_resource()) != "/ws") {
            c->set_status(websocketpp::http::status_code::forbidden);
            return false;
        }
        return true;
    }

    // Makes the connection the current page, or turns it away while another one is. The first
    // serial is 1, since client 0 stands for all. The new page gets the engine's state first, then
    // the kept drawing and script where there are any, so a reload can restore them.
    void opened(Handle h) {
        if (current_) {
            send(h, "bbusy: another page drives this engine; close it first");
            websocketpp::lib::error_code ignored;
            server_.close(h, websocketpp::close::status::try_again_later, "busy", ignored);
            return;
        }
        current_ = h;
        currentSerial_ = ++serials_;
        send(h, "h" + bridge_.state());
        if (!drawing_.empty()) send(h, "m" + drawing_);
        if (!script_.empty()) send(h, "w" + script_);
    }

    void closed(Handle h) {
        // A connection_hdl is a weak pointer without an equality test; two handles name the same
        // connection when neither orders before the other. Without the test, a page turned away as
        // busy would release the current one when it closes.
        if (current_ && !current_->owner_before(h) && !h.owner_before(*current_)) {
            current_.reset();
            currentSerial_ = 0;
        }
    }

    bool isCurrent(Handle h) const {
        return current_ && !current_->owner_before(h) && !h.owner_before(*current_);
    }

    void received(Handle h, Server::message_ptr message) {
        if (!isCurrent(h)) return;
        if (message->get_opcode() != websocketpp::frame::opcode::text) {
            send(h, "ebinary frames are not understood");
            return;
        }
        const std::string& payload = message->get_payload();
        if (payload.empty()) {
            send(h, "ean empty frame is not understood");
            return;
        }
        std::string rest = payload.substr(1);
        switch (payload[0]) {
        case 'q': {
            std::string problem = qelweb::requestProblem(rest);
            if (!problem.empty()) {
                // Goes through the bridge's queue instead of straight to the page, so the refusal
                // arrives after the answers to earlier requests.
                bridge_.refuse(currentSerial_, "not sent: " + problem);
            } else if (!bridge_.submit(currentSerial_, std::move(rest))) {
                // The request was not queued and will get no 'r' or 'x' frame; one answer per
                // request can no longer be kept, so the page is cut off.
                send(h, "etoo many requests waiting; this page is disconnected");
                websocketpp::lib::error_code ignored;
                server_.close(h, websocketpp::close::status::policy_violation, "flooding", ignored);
            }
            return;
        }
        case 'm':
        case 'w':
            if (rest.size() > kMaxKept) {
                send(h, "ekept texts are limited to " + std::to_string(kMaxKept) + " bytes");
                return;
            }
            (payload[0] == 'm' ? drawing_ : script_) = std::move(rest);
            return;
        case 'R':
            if (rest == "empty") {
                // The drawing describes a patch the new engine will not have; the script is kept.
                // The restart itself waits in the queue behind earlier requests.
                drawing_.clear();
                bridge_.restart();
                return;
            }
            break;
        default:
            break;
        }
        send(h, "eframe not understood (it begins with neither q, m, w nor R)");
    }

    void stop() {
        websocketpp::lib::error_code ignored;
        server_.stop_listening(ignored);
        if (current_) server_.close(*current_, websocketpp::close::status::going_away, "qelweb ends", ignored);
        server_.stop();
    }

    Options options_;
    std::string token_;
    std::string types_;
    // Declared before server_ and so destroyed after it. The worker's reports use server_, so
    // run() has to join the worker through shutdown() before the object goes.
    qelweb::EngineBridge bridge_;
    Server server_;
    unsigned port_ = 0;
    std::map<std::string, std::string> files_;
    std::optional<Handle> current_;
    std::uint64_t currentSerial_ = 0;
    std::uint64_t serials_ = 0;
    std::string drawing_;  // the page's own description of the patch, for a reloaded page
    std::string script_;   // the last saved script
};

bool parseOptions(int argc, char** argv, Options& options, int& status) {
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (argument == "--help" || argument == "-h") {
            std::fputs(kUsage, stdout);
            status = 0;
            return false;
        }
        // Stays null for an unknown option and is set back to null for a rejected number, so one
        // check below covers both, and a missing value too.
        const char* text = nullptr;
        if (argument == "--port" && (text = value())) {
            char* end = nullptr;
            const long port = std::strtol(text, &end, 10);
            if (end == text || *end || port < 0 || port > 65535) text = nullptr;
            options.port = static_cast<unsigned>(port);
        } else if (argument == "--engine" && (text = value())) {
            options.engine = text;
        } else if (argument == "--page" && (text = value())) {
            options.page = text;
        } else if (argument == "--timeout" && (text = value())) {
            char* end = nullptr;
            const double seconds = std::strtod(text, &end);
            // Written as !(seconds > 0) so that "nan", which strtod accepts, is refused too. 2.5
            // becomes 2500 ms, and the limit of 3600 keeps the product well inside an int.
            if (end == text || *end || !(seconds > 0) || seconds > 3600) text = nullptr;
            else options.timeoutMs = static_cast<int>(seconds * 1000);
        }
        if (!text) {
            std::fprintf(stderr, "qelweb: bad argument '%s' (see --help)\n", argument.c_str());
            status = 2;
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // A write to a pipe or socket whose reader is gone then returns an error instead of killing
    // qelweb.
    signal(SIGPIPE, SIG_IGN);
    Options options;
    int status = 0;
    if (!parseOptions(argc, argv, options, status)) return status;
    if (options.engine.empty()) options.engine = besideSelf("qelengine");
    if (options.page.empty()) options.page = besideSelf("qelweb-page");

    const std::string token = qelweb::makeToken();
    // An empty token would match requests that carry none, so the program stops here.
    if (token.empty()) {
        std::fputs("qelweb: cannot read the system's random source for the token\n", stderr);
        return 2;
    }
    const std::string types = engineTypes(options.engine);
    if (types.empty()) {
        std::fprintf(stderr, "qelweb: %s --types listed nothing; is it the engine?\n", options.engine.c_str());
        return 2;
    }
    WebFront front(options, token, types);
    if (!front.loadPage()) return 2;
    return front.run();
}
