// Fetches one "http://host[:port]/path" address into a new local file.
// The whole response header is read; only a 200 answer with a
// Content-Length, received completely, counts as a download. Anything else
// fails with a reason text and leaves no file behind.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace net {

inline constexpr int64_t kDefaultDownloadLimit = int64_t(1) << 30;  // 1 GiB

inline constexpr int64_t kAllDownloadsLimit = int64_t(2) << 30;  // 2 GiB, all running downloads together

// Bytes that several downloads share: each holds its whole length from the
// answer's header to its end, and one that would not fit is refused.
struct DownloadBudget {
    explicit DownloadBudget(int64_t bytes) : limit(bytes) {}
    const int64_t limit;
    std::atomic<int64_t> held{0};
};

struct DownloadOptions {
    int64_t maxBytes = kDefaultDownloadLimit;  // longer bodies are refused
    int silenceMs = 10000;                     // the longest wait for more data
    int totalMs = 10 * 60 * 1000;              // the longest time for the whole download
    const std::atomic<bool>* cancel = nullptr; // ends the download early
    DownloadBudget* budget = nullptr;          // shared with the other running downloads
};

struct HttpAddress {
    std::string host;
    uint16_t port = 80;
    std::string path = "/";  // from the first "/" after the host
};

// False, with the reason, for addresses that are not "http://" addresses, have
// no host, a bad port, or contain control characters.
bool parseHttpAddress(const std::string& address, HttpAddress& out, std::string& reason);

// The request line and header lines exactly as sent.
std::string httpRequest(const HttpAddress& address);

// Creates `destination` (it must not exist yet; it is never followed as a
// symbolic link) and fills it with the body. False, with the reason, on any
// failure; the file is then removed. A refused request gives its status line.
bool httpDownload(const std::string& address, const std::string& destination, std::string& reason,
                  const DownloadOptions& options = {});

}  // namespace net
