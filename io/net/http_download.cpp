/*
 * Downloads one file over plain HTTP while the caller waits. httpDownload splits the address,
 * connects a NetworkLink, sends a single GET and lets readHeader take the header line by line;
 * receiveBody then takes the body from the same link, so the header must first have been consumed
 * up to its empty line. One start time, read before connecting, runs through these steps and is
 * held against totalMs. The file is created only once the header, the size limit and the shared
 * budget have allowed it, so an earlier refusal has nothing to remove.
 */
#include "io/net/http_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "io/net/network_link.h"
#include "objects/core/qel_error.h"
#include "platform/clock.h"

namespace net {

namespace {

constexpr int kPiece = 2048;
constexpr int kMaxHeaderLines = 200;
constexpr int kStepMs = 5;

// httpRequest copies the address into the request text, so a line feed let through here would
// start a header line of its own. Bytes from 0x80 up pass, since they are compared unsigned.
bool hasControlCharacters(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

std::string trimmed(const char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    std::string value(text);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) value.pop_back();
    return value;
}

// "Name: value" with the name compared without case; the value, trimmed.
bool headerValue(const char* line, const char* name, std::string& value) {
    const size_t length = std::strlen(name);
    // A match over the full length proves the line has at least that many characters, so
    // line[length] is at worst the terminating zero.
    if (strncasecmp(line, name, length) != 0 || line[length] != ':') return false;
    value = trimmed(line + length + 1);
    return true;
}

bool parseLength(const std::string& text, int64_t& length) {
    // At most 18 digits keeps the value below 10^18, which fits int64_t, so the loop can't
    // overflow. Signs, spaces and lists such as "5, 5" fail the digit test.
    if (text.empty() || text.size() > 18) return false;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    length = value;
    return true;
}

bool cancelled(const DownloadOptions& options) { return options.cancel && options.cancel->load(); }

const char kTookTooLong[] = "the download took longer than its time limit";

// Holds a download's share of the budget until it ends.
class BudgetShare {
public:
    BudgetShare(DownloadBudget* budget, int64_t bytes) : budget_(budget), bytes_(bytes) {
        // Adding first and checking the sum afterwards means two downloads can't both claim the
        // same last bytes. With a limit of 100 and 60 held, a request for 50 makes 110, is given
        // back and refused. Without a budget nothing is counted or refused.
        if (budget_ && budget_->held.fetch_add(bytes_) + bytes_ > budget_->limit) {
            budget_->held.fetch_sub(bytes_);
            // The bytes are already returned, so the destructor must not subtract them a second
            // time.
            budget_ = nullptr;
            refused_ = true;
        }
    }
    ~BudgetShare() {
        if (budget_) budget_->held.fetch_sub(bytes_);
    }
    BudgetShare(const BudgetShare&) = delete;
    BudgetShare& operator=(const BudgetShare&) = delete;
    bool refused() const { return refused_; }

private:
    DownloadBudget* budget_;
    int64_t bytes_;
    bool refused_ = false;
};

struct Header {
    // -1 stands for no Content-Length seen; 0 is a valid length and gives an empty file.
    int64_t length = -1;
    bool chunked = false;
};

// Reads the status line and every header line up to the empty line.
bool readHeader(NetworkLink& link, const DownloadOptions& options, uint32_t started, Header& header,
                std::string& reason) {
    char line[kPiece];
    for (int index = 0;; ++index) {
        // readLine limits the wait for one line only, so many slow lines could add up without this
        // check.
        if (platform::msSince(platform::msClock(), started) > static_cast<uint32_t>(options.totalMs)) {
            reason = kTookTooLong;
            return false;
        }
        // Index 0 is the status line, so up to 200 more lines are read, the closing empty one
        // included.
        if (index > kMaxHeaderLines) {
            reason = "the answer's header is too long";
            return false;
        }
        long got = link.readLine(line, sizeof line, options.silenceMs, options.cancel);
        if (got < 0) {
            reason = cancelled(options) ? "the download was cancelled" : "the server stopped answering";
            return false;
        }
        // readLine answers 2047 only when no line feed was among the first 2047 bytes, so this is
        // the first piece of a longer line.
        if (got == static_cast<long>(sizeof line) - 1) {
            reason = "the answer's header is too long";
            return false;
        }
        // Without this, the empty line of a server that ends lines with "\r\n" would have length 1
        // and the header's end would be missed.
        if (got > 0 && line[got - 1] == '\r') line[--got] = '\0';
        if (index == 0) {
            if (std::strncmp(line, "HTTP/", 5) != 0) {
                reason = "the server did not answer with HTTP";
                return false;
            }
            const char* status = std::strchr(line, ' ');
            // `status` points at the space, so status[4] is the character after the three digits:
            // "HTTP/1.1 200 OK" passes, while a code such as "2000" does not.
            if (!status || std::strncmp(status + 1, "200", 3) != 0 || (status[4] != ' ' && status[4] != '\0')) {
                reason = line;
                return false;
            }
            continue;
        }
        if (got == 0) return true;
        std::string value;
        if (headerValue(line, "Content-Length", value)) {
            int64_t length;
            // A repeated Content-Length is accepted when it names the same number; two different
            // ones leave the body's end undecided.
            if (!parseLength(value, length) || (header.length >= 0 && header.length != length)) {
                reason = "the answer gives no valid Content-Length";
                return false;
            }
            header.length = length;
        } else if (headerValue(line, "Transfer-Encoding", value) && strcasestr(value.c_str(), "chunked")) {
            header.chunked = true;
        }
    }
}

bool writeAll(int file, const char* bytes, size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(file, bytes, length);
        if (written < 0 && errno == EINTR) continue;
        // A write that takes only part of the bytes goes round again with the rest. A result of 0
        // counts as failure, or the loop might never end.
        if (written <= 0) return false;
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

// Receives exactly `expected` bytes into the file; the count written so far in `written`.
bool receiveBody(NetworkLink& link, int file, int64_t expected, const DownloadOptions& options, uint32_t started,
                 int64_t& written, std::string& reason) {
    char piece[kPiece];
    uint32_t lastArrival = platform::msClock();
    while (written < expected) {
        if (cancelled(options)) {
            reason = "the download was cancelled";
            return false;
        }
        // Each arrival restarts the silence wait: a trickling server meets this one.
        if (platform::msSince(platform::msClock(), started) > static_cast<uint32_t>(options.totalMs)) {
            reason = kTookTooLong;
            return false;
        }
        // Never asks for more than the body still lacks, so `written` can't pass `expected`.
        const size_t want = static_cast<size_t>(std::min<int64_t>(kPiece, expected - written));
        size_t got = 0;
        try {
            got = link.receive(piece, want);
        } catch (const QelError&) {
            break;  // the server closed the connection early
        }
        if (got == 0) {
            // Silence and an early close both leave the loop this way, so the count check below
            // reports them with the bytes that did arrive.
            if (platform::msSince(platform::msClock(), lastArrival) > static_cast<uint32_t>(options.silenceMs)) break;
            platform::sleepMs(kStepMs);
            continue;
        }
        lastArrival = platform::msClock();
        if (!writeAll(file, piece, got)) {
            reason = "could not write the downloaded file";
            return false;
        }
        written += static_cast<int64_t>(got);
    }
    // An expected length of 0 skips the loop and succeeds here at once.
    if (written == expected) return true;
    char text[128];
    std::snprintf(text, sizeof text, "the download was cut short (%lld of %lld bytes)",
                  static_cast<long long>(written), static_cast<long long>(expected));
    reason = text;
    return false;
}

}  // namespace

bool parseHttpAddress(const std::string& address, HttpAddress& out, std::string& reason) {
    if (hasControlCharacters(address)) {
        reason = "the address contains control characters";
        return false;
    }
    if (address.compare(0, 7, "http://") != 0) {
        reason = "the address is not an http:// address";
        return false;
    }
    const size_t slash = address.find('/', 7);
    const std::string authority = address.substr(7, slash == std::string::npos ? std::string::npos : slash - 7);
    // Path and port are stored before the host is checked, so `out` may be partly filled when the
    // answer is false.
    out.path = slash == std::string::npos ? "/" : address.substr(slash);
    out.port = 80;

    std::string portText;
    if (!authority.empty() && authority[0] == '[') {  // [IPv6 literal]
        const size_t close = authority.find(']');
        if (close == std::string::npos) {
            reason = "the address has no valid host";
            return false;
        }
        // The brackets are dropped here and put back by httpRequest. For "[v6]:81" the closing
        // bracket is at 3, so the host is the 2 characters from 1 and the port text starts at 5.
        out.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') {
                reason = "the address has no valid host";
                return false;
            }
            portText = authority.substr(close + 2);
            // An empty port text means that no port was given. A colon with nothing after it gets
            // a text that can't be a number, so "host:" is refused instead of falling back to 80.
            if (portText.empty()) portText = "x";
        }
    } else {
        // The first colon ends the host, so an IPv6 address without brackets leaves colons in the
        // port text and is refused there.
        const size_t colon = authority.find(':');
        out.host = authority.substr(0, colon);
        if (colon != std::string::npos) portText = authority.substr(colon + 1);
        if (colon != std::string::npos && portText.empty()) portText = "x";
    }
    // The link keeps at most 63 characters of a host and cuts the rest, so a longer one would
    // connect to another name.
    if (out.host.empty() || out.host.size() >= NetworkLink::kHostLength || out.host.find(' ') != std::string::npos ||
        out.host.find('@') != std::string::npos) {
        reason = "the address has no valid host";
        return false;
    }
    if (!portText.empty()) {
        int64_t port;
        // The range must be checked before the cast below, which would turn 65537 into 1.
        if (!parseLength(portText, port) || port < 1 || port > 65535) {
            reason = "the address has no valid port";
            return false;
        }
        out.port = static_cast<uint16_t>(port);
    }
    return true;
}

std::string httpRequest(const HttpAddress& address) {
    std::string path;
    for (char c : address.path) {
        // A bare space would end the path early in the request line. Other characters go out
        // unchanged.
        if (c == ' ') path += "%20";
        else path += c;
    }
    std::string host = address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host;
    if (address.port != 80) host += ":" + std::to_string(address.port);
    // Asking for the identity encoding matters because receiveBody stores the bytes as they come
    // and decodes nothing.
    return "GET " + path + " HTTP/1.1\n" + "Host: " + host + "\n" + "User-Agent: Mozilla/3.0 (compatible; QEL)\n" +
           "Accept: */*\n" + "Accept-Encoding: identity\n\n";
}

bool httpDownload(const std::string& address, const std::string& destination, std::string& reason,
                  const DownloadOptions& options) {
    HttpAddress where;
    if (!parseHttpAddress(address, where, reason)) return false;
    // Taken before the connection is made, so the time spent connecting counts towards totalMs.
    const uint32_t started = platform::msClock();

    NetworkLink link;
    link.setTcpClient(where.host.c_str(), where.port);
    try {
        link.start(options.cancel);
    } catch (const QelError& report) {
        // start() throws on success too; only its success text lets the download go on.
        if (std::strcmp(report.text(), kTcpClientStarted) != 0) {
            reason = report.text();
            return false;
        }
    }

    Header header;
    try {
        const std::string request = httpRequest(where);
        link.send(request.data(), request.size());
        if (!readHeader(link, options, started, header, reason)) return false;
    } catch (const QelError& failure) {
        reason = failure.text();
        return false;
    }
    // Tested before the length, so a chunked answer gets this reason even if it has no
    // Content-Length or gives one as well.
    if (header.chunked) {
        reason = "the answer is chunked, which downloads do not support";
        return false;
    }
    if (header.length < 0) {
        reason = "the answer gives no Content-Length";
        return false;
    }
    if (header.length > options.maxBytes) {
        char text[128];
        std::snprintf(text, sizeof text, "the file is larger than the download limit of %lld bytes",
                      static_cast<long long>(options.maxBytes));
        reason = text;
        return false;
    }

    if (platform::msSince(platform::msClock(), started) > static_cast<uint32_t>(options.totalMs)) {
        reason = kTookTooLong;
        return false;
    }
    // Lives until the function returns, so the bytes stay counted through the whole transfer,
    // whichever way it ends.
    const BudgetShare share(options.budget, header.length);
    if (share.refused()) {
        char text[128];
        std::snprintf(text, sizeof text, "the running downloads together would exceed their limit of %lld bytes",
                      static_cast<long long>(options.budget->limit));
        reason = text;
        return false;
    }

    // O_EXCL fails on an existing name, so the unlink below removes only a name this call created.
    // Mode 0600 limits the file to its owner.
    const int file = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file < 0) {
        reason = "can't create the file " + destination;
        return false;
    }
    int64_t written = 0;
    bool complete = receiveBody(link, file, header.length, options, started, written, reason);
    // close can report a write error that came late, so a complete body still fails here. After an
    // earlier failure its reason is kept.
    if (::close(file) != 0 && complete) {
        reason = "could not write the downloaded file";
        complete = false;
    }
    if (!complete) ::unlink(destination.c_str());
    return complete;
}

}  // namespace net
