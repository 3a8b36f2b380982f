/*
 * Exchanges values and text with web servers through short HTTP requests. HttParam gathers changed
 * inputs until its last input triggers an exchange, which runs in the calling thread or, at audio
 * time, passes through a queue to a worker thread. exchangeLock_ lets one exchange run at a time
 * and guards the address; answers reach kout() through atomic values and flags. MailQel sends its
 * text in a single request and does not read the answer.
 */
#include "io/net/web_objects.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "objects/core/disk_thread.h"
#include "objects/core/engine_services.h"
#include "objects/core/qel_error.h"
#include "objects/core/refusal.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace net {

namespace {

const char kHttParamFailure[] = "HTTParam:: could not communicate with the server.";
const char kHttParamDropped[] = "HTTParam:: the server did not keep up; exchanges asked for at audio time were dropped.";
// The empty line at the end closes the request, so nothing may be appended after this text.
const char kRequestTail[] =
    " HTTP/1.1\nUser-Agent: Mozilla/3.0 (compatible; QEL)\nHost: unknown\nAccept: text/html,*/*\n"
    "Accept-Encoding: identity\n\n";
// What a path may keep as it is in a request line.
const char kPathKeeps[] = "/-._~%?=&+,;:@!$'()*";

// Starts `link` as a TCP client of `server`; false unless it connected.
bool connectTo(NetworkLink& link, const HostSetting& server, int timeoutMs) {
    link.setTcpClient(server.host.c_str(), server.port);
    try {
        link.start(nullptr, timeoutMs);
    } catch (const QelError& report) {
        // start() reports even success by throwing, so the text has to be compared; a normal
        // return counts as not connected.
        return std::strcmp(report.text(), kTcpClientStarted) == 0;
    }
    return false;
}

int remainingMs(uint32_t deadline) {
    // The signed difference stays right when the millisecond clock wraps: with deadline 100 and
    // clock 4294967290 it gives 106.
    const int32_t left = int32_t(deadline - platform::msClock());
    return left > 0 ? left : 0;
}

}  // namespace

HttParam::HttParam(EngineServices* engine, int id)
    : engine_(engine), id_(id), exchanger_("qel-http", [this] {
          // The worker takes the same lock as exchange(), so the queue has one consumer at a time.
          std::lock_guard<std::mutex> lock(exchangeLock_);
          performQueuedLocked();
      }) {
    exchanger_.start();
    kins = 2;
    kouts = 1;
    hasServer_ = hostFromEnvironment("QEL_HTTPARAM_HOST", 80, server_);
}

bool HttParam::kin(float value, int index) {
    // The last input is the trigger, and its index moves with kins; the inputs before it only
    // store their value for the next request.
    if (index == kins - 1) {
        if (platform::onAudioThread()) return exchangeAtAudioTime();
        exchange();
        return true;
    }
    if (index >= 0 && index < kins - 1 && index < 10) {
        values_[index] = value;
        changed_[index] = true;
    }
    return false;
}

bool HttParam::kout(float* value, int index) {
    // Clearing the flag hands out each answer once. The acquire pairs with the release in
    // perform(), so the value read next is the one stored before the flag.
    if (index < 0 || index >= 10 || !pending_[index].exchange(false, std::memory_order_acq_rel)) return false;
    *value = received_[index].load(std::memory_order_relaxed);
    return true;
}

HttParam::Inputs HttParam::takeChanged() {
    Inputs inputs{};
    for (int i = 0; i < 10; ++i) {
        inputs.values[i] = values_[i];
        inputs.changed[i] = changed_[i];
        changed_[i] = false;
    }
    return inputs;
}

void HttParam::exchange() {
    std::lock_guard<std::mutex> lock(exchangeLock_);
    // Requests still queued from audio time go first, so the server sees the inputs in the order
    // they were set.
    performQueuedLocked();
    perform(takeChanged());
}

// An offline render waits for the answer, so its values come out in the same
// block as before; a paced cycle goes on, and the values the answer brings
// are propagated by the control thread once it is in.
bool HttParam::exchangeAtAudioTime() {
    Inputs inputs = takeChanged();
    // Waiting needs a running worker; without one the loop below would not end.
    inputs.waited = disk::unpaced() && exchanger_.started();
    if (!queued_.push(&inputs, 1)) {
        if (!dropReported_.exchange(true, std::memory_order_relaxed) && engine_) engine_->appendError(kHttParamDropped, id_);
        return false;
    }
    // Tickets count accepted requests only, and answered_ grows by one for each of them in queue
    // order. The third request therefore waits until answered_ reaches 3.
    const uint64_t ticket = ++asked_;
    exchanger_.wake();
    if (!inputs.waited) return false;
    while (answered_.load(std::memory_order_acquire) < ticket) std::this_thread::yield();
    if (lastFailed_.load(std::memory_order_relaxed)) return refusal::refuse(kHttParamFailure);
    return true;
}

// The caller must hold exchangeLock_. A failure must not leave the loop: answered_ has to grow for
// failed requests too, or a waiting audio thread would spin forever.
void HttParam::performQueuedLocked() {
    Inputs inputs;
    while (queued_.pop(&inputs, 1) == 1) {
        bool failed = false;
        try {
            perform(inputs);
        } catch (const QelError& error) {
            failed = true;
            // A waiting caller learns of the failure through lastFailed_; for the others this is
            // the only report.
            if (!inputs.waited && engine_) engine_->appendError(error.text(), id_);
        }
        // Stored before answered_ is released, so a waiter that sees its ticket answered also sees
        // the right result.
        lastFailed_.store(failed, std::memory_order_relaxed);
        answered_.fetch_add(1, std::memory_order_release);
        if (!failed && !inputs.waited && engine_) engine_->pushKin(id_);
    }
}

void HttParam::perform(const Inputs& inputs) {
    // Sending and all reading share this one deadline, so a server that trickles its lines cannot
    // prolong the exchange.
    const uint32_t deadline = platform::msClock() + uint32_t(kExchangeTimeoutMs);
    std::string request = "GET " + percentEncode(path_, kPathKeeps);
    std::string query;
    for (int i = 0; i < 10; ++i) {
        if (!inputs.changed[i]) continue;
        char pair[96];
        // Input 2 at 0.5 becomes "i2=0.500000&". Unchanged inputs are left out, and without any
        // change the request has no "?" part.
        std::snprintf(pair, sizeof pair, "i%i=%f&", i, double(inputs.values[i]));
        query += pair;
    }
    if (!query.empty()) request += "?" + percentEncode(query, "=&.-");
    request += kRequestTail;

    if (!hasServer_ || !connectTo(link_, server_, kExchangeTimeoutMs)) {
        link_.stop();
        throw QelError(kHttParamFailure);
    }
    // Values are collected here first and published only after the whole answer is in, so a failed
    // exchange leaves the earlier outputs alone.
    float values[10] = {};
    bool got[10] = {};
    try {
        link_.send(request.data(), request.size(), remainingMs(deadline));
        char line[2048];
        for (;;) {
            const long length = link_.readLine(line, sizeof line, remainingMs(deadline));
            if (length < 0) throw QelError(kHttParamFailure);  // silent too long
            // Skips the HTTP header and whatever else comes before the greeting. A connection that
            // closes earlier counts as a failure.
            if (std::strcmp(line, "Hi there QEL") == 0) break;
        }
        for (int n = 0; n < 12; ++n) {
            long length;
            try {
                length = link_.readLine(line, sizeof line, remainingMs(deadline));
            } catch (const QelError&) {
                break;  // the server closed the connection: its answer is complete
            }
            if (length < 0) throw QelError(kHttParamFailure);
            if (std::strcmp(line, "end") == 0) break;
            if (line[0] != 'o' || length == 3) continue;
            // For "o3=0.5" atoi() stops at "=" and gives output 3, and the value is read from the
            // fourth character on.
            const int output = std::atoi(line + 1);
            if (output < 0 || output > 9) continue;
            values[output] = float(std::strtod(length > 3 ? line + 3 : "", nullptr));
            got[output] = true;
        }
    } catch (const QelError&) {
        link_.stop();
        throw QelError(kHttParamFailure);
    }
    link_.stop();
    for (int i = 0; i < 10; ++i) {
        if (!got[i]) continue;
        received_[i].store(values[i], std::memory_order_relaxed);
        pending_[i].store(true, std::memory_order_release);
    }
}

bool HttParam::conversate(char* text) {
    if (std::strcmp(text, "_UP") == 0) {
        if (kins < 9) {
            ++kins;
            ++kouts;
        }
        return false;
    }
    if (std::strcmp(text, "_DWN") == 0) {
        if (kins > 2) {
            --kins;
            --kouts;
        }
        return false;
    }
    if (std::strncmp(text, "http", 4) == 0) {
        // The worker reads server_ and path_ during an exchange, so a new address waits until that
        // is over.
        std::lock_guard<std::mutex> lock(exchangeLock_);
        const size_t length = std::strlen(text);
        const char* slash = length > 8 ? std::strchr(text + 8, '/') : nullptr;
        if (!slash) throw QelError("HTTParam:: this is not a valid address.");
        const std::string host(text + 7, size_t(slash - (text + 7)));
        HostSetting server;
        if (!parseHostSetting(host.c_str(), 80, server) || server.host.size() >= size_t(NetworkLink::kHostLength))
            throw QelError("HTTParam:: this is not a valid address.");
        // Assigned only after every check has passed, so a refused address leaves the previous one
        // in force.
        server_ = server;
        hasServer_ = true;
        path_ = slash;
    }
    return false;
}

MailQel::MailQel() { hasServer_ = hostFromEnvironment("QEL_MAIL_HOST", 80, server_); }

bool MailQel::conversate(char* text) {
    // The variant commands mean nothing here; they are not mail.
    if (std::strcmp(text, "_UP") == 0 || std::strcmp(text, "_DWN") == 0) return false;
    mail(text);
    return false;
}

void MailQel::mail(const char* text) {
    std::string message = text;
    // Line breaks and spaces become "~" and "_", which percentEncode() is told to keep: "a b" is
    // sent as "a_b".
    for (char& c : message) {
        if (c == '\n' || c == '\r') c = '~';
        else if (c == ' ') c = '_';
    }
    const std::string request =
        "GET /qel/mailQel.php?ms='" + percentEncode(message, "-._~") + "'" + kRequestTail;
    const uint32_t deadline = platform::msClock() + uint32_t(kExchangeTimeoutMs);
    bool sent = false;
    if (hasServer_ && connectTo(link_, server_, kExchangeTimeoutMs)) {
        try {
            link_.send(request.data(), request.size(), remainingMs(deadline));
            // Reached only if send() did not throw. It says that the request went out, not that
            // the server accepted it.
            sent = true;
        } catch (const QelError&) {
        }
    }
    link_.stop();
    if (!sent) {
        const char* support = std::getenv("QEL_SUPPORT_ADDRESS");
        throw QelError::format("mailQel: there is a networkproblem, please mail to %s", support ? support : "");
    }
}

}  // namespace net
