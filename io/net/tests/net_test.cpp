// Sockets, the TCP client link and HTTP downloads against a real server on
// 127.0.0.1 (tests/http_test_server.py).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "io/net/http_download.h"
#include "io/net/network_link.h"
#include "io/net/socket.h"
#include "io/net/tests/http_test_server.h"
#include "objects/core/qel_error.h"

namespace {

// A file that can't be opened gives an empty string, the same as an empty file, so tests that
// expect no file at all use exists() instead.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Byte i is (i * 7 + 3) mod 256: 3, 10, 17 and so on up to 255 at i = 36, then 6 at i = 37. As 7
// is odd, all 256 values occur before the pattern repeats, so zero bytes, line ends and bytes
// above 127 are all in the body, and a lost or shifted byte shows up in the comparison.
std::string patternBytes(int n) {
    std::string bytes;
    for (int i = 0; i < n; ++i) bytes += static_cast<char>((i * 7 + 3) & 255);
    return bytes;
}

// Uses lstat rather than stat so that a symbolic link counts as existing even when its target is
// gone.
bool exists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// Turns a QelError into its text so that a test can compare it with EXPECT_EQ. Other exception
// types pass through, and the fixed text at the end makes a missing throw readable in the failure
// message.
std::string thrownText(const std::function<void()>& action) {
    try {
        action();
    } catch (const QelError& e) {
        return e.text();
    }
    return "(nothing thrown)";
}

class TempFolder {
public:
    TempFolder() {
        // Has to be a writable array, because mkdtemp replaces the six X characters in place and
        // the result is then copied into path_.
        char pattern[] = "/tmp/qel_net_test_XXXXXX";
        path_ = mkdtemp(pattern) ? pattern : "";
    }
    ~TempFolder() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace

TEST(HttpAddress, PartsAndRefusals) {
    struct Case {
        const char* address;
        bool valid;
        const char* host;
        int port;
        const char* path;
    };
    // The port rows sit on both sides of the limits: 65535 passes, while 0 and 65536 are refused.
    // Brackets around an IPv6 host are dropped from the parsed host, a missing path becomes "/",
    // and a blank stays as it is in the path, to be encoded only when the request is built.
    const Case cases[] = {
        {"http://example.org/a/b.wav", true, "example.org", 80, "/a/b.wav"},
        {"http://example.org", true, "example.org", 80, "/"},
        {"http://127.0.0.1:8080/x.ogg?take=2", true, "127.0.0.1", 8080, "/x.ogg?take=2"},
        {"http://[::1]:9000/s.mp3", true, "::1", 9000, "/s.mp3"},
        {"http://h:65535/", true, "h", 65535, "/"},
        {"http://h/with blank.wav", true, "h", 80, "/with blank.wav"},
        {"http://h:0/", false, "", 0, ""},
        {"http://h:65536/", false, "", 0, ""},
        {"http://h:80x/", false, "", 0, ""},
        {"http://h:/", false, "", 0, ""},
        {"http:///path", false, "", 0, ""},
        {"http://user@h/", false, "", 0, ""},
        {"ftp://h/file", false, "", 0, ""},
        {"http://h/a.wav\r\nX-Injected: 1", false, "", 0, ""},
        {"http://h/a\twav", false, "", 0, ""},
        {"http://h\n/a.wav", false, "", 0, ""},
        {"http://h/a\x7f", false, "", 0, ""},
    };
    for (const Case& c : cases) {
        net::HttpAddress parsed;
        std::string reason;
        const bool valid = net::parseHttpAddress(c.address, parsed, reason);
        EXPECT_EQ(valid, c.valid) << c.address;
        // The parts are compared only if parsing succeeded and was meant to. A wrong verdict has
        // already been recorded above, and a refusal must come with a reason.
        if (valid && c.valid) {
            EXPECT_EQ(parsed.host, c.host) << c.address;
            EXPECT_EQ(parsed.port, c.port) << c.address;
            EXPECT_EQ(parsed.path, c.path) << c.address;
        } else if (!valid) {
            EXPECT_FALSE(reason.empty()) << c.address;
        }
    }
    net::HttpAddress parsed;
    std::string reason;
    // Line ends at the very end are refused too, not trimmed. The request is text split into
    // lines, so a line break kept from the address would start a new line in it.
    EXPECT_FALSE(net::parseHttpAddress("http://h/a\r\n", parsed, reason));
    EXPECT_EQ(reason, "the address contains control characters");
}

TEST(HttpAddress, RequestBytesNameThePortOnlyWhenItIsNot80) {
    net::HttpAddress plain;
    std::string reason;
    ASSERT_TRUE(net::parseHttpAddress("http://example.org/my take.wav", plain, reason));
    // The whole request is compared, so the order of the headers and the bare \n line ends are
    // fixed here as well. Asking for the identity encoding means the body should arrive as the
    // plain file bytes.
    EXPECT_EQ(net::httpRequest(plain),
              "GET /my%20take.wav HTTP/1.1\nHost: example.org\nUser-Agent: Mozilla/3.0 (compatible; QEL)\n"
              "Accept: */*\nAccept-Encoding: identity\n\n");
    net::HttpAddress ported;
    ASSERT_TRUE(net::parseHttpAddress("http://example.org:8000/a", ported, reason));
    // The line break on both sides of the searched text makes sure that the header is a complete
    // line with nothing after the port.
    EXPECT_NE(net::httpRequest(ported).find("\nHost: example.org:8000\n"), std::string::npos);
}

class Downloads : public ::testing::Test {
protected:
    // The order of these members matters: server is built from served.path(), so served must be
    // declared before it. Destruction runs in reverse, so the server goes before the folders are
    // removed. Each test gets a fresh set of all three.
    TempFolder served;
    TempFolder local;
    nettest::HttpTestServer server{served.path()};

    void SetUp() override {
        ASSERT_TRUE(server.running());
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a test can request it.
        std::ofstream(served.file("tone.bin"), std::ios::binary) << patternBytes(100000);
    }

    bool fetch(const std::string& path, const std::string& destination, std::string& reason,
               net::DownloadOptions options = {}) {
        return net::httpDownload(server.url(path), destination, reason, options);
    }
};

TEST_F(Downloads, AWholeBodyBecomesAPrivateFile) {
    std::string reason;
    const std::string destination = local.file("tmp0");
    ASSERT_TRUE(fetch("/files/tone.bin", destination, reason)) << reason;
    EXPECT_EQ(readFile(destination), patternBytes(100000));
    struct stat info;
    ASSERT_EQ(stat(destination.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(Downloads, TheRequestCarriesTheExplicitPort) {
    std::string reason;
    const std::string destination = local.file("echo");
    ASSERT_TRUE(fetch("/echo", destination, reason)) << reason;
    net::HttpAddress where;
    ASSERT_TRUE(net::parseHttpAddress(server.url("/echo"), where, reason));
    EXPECT_EQ(readFile(destination), net::httpRequest(where));
    EXPECT_NE(readFile(destination).find("Host: 127.0.0.1:" + std::to_string(server.port()) + "\n"),
              std::string::npos);
}

TEST_F(Downloads, FailuresGiveAReasonAndLeaveNoFile) {
    struct Case {
        const char* path;
        const char* reason;  // the start of the expected reason
        net::DownloadOptions options;
    };
    net::DownloadOptions quick;
    // The shorter silence wait is for the stalling case, where the server stays open but stops
    // after 500 bytes. Its expected reason is the same as for a connection that ends early.
    quick.silenceMs = 300;
    net::DownloadOptions capped;
    capped.maxBytes = 50000;
    const Case cases[] = {
        {"/files/missing.bin", "HTTP/1.1 404 Not Found", {}},
        {"/short/1000", "the download was cut short (500 of 1000 bytes)", {}},
        {"/stall/1000", "the download was cut short (500 of 1000 bytes)", quick},
        {"/chunked/1000", "the answer is chunked", {}},
        {"/nolength/1000", "the answer gives no Content-Length", {}},
        {"/big/2000000000", "the file is larger than the download limit of 1073741824 bytes", {}},
        {"/files/tone.bin", "the file is larger than the download limit of 50000 bytes", capped},
    };
    int index = 0;
    for (const Case& c : cases) {
        // Each case has its own name, because a download refuses a destination that already
        // exists; a file left by one case would otherwise change the result of the next.
        const std::string destination = local.file("tmp" + std::to_string(index++));
        std::string reason;
        EXPECT_FALSE(fetch(c.path, destination, reason, c.options)) << c.path;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << c.path << ": " << reason;
        EXPECT_FALSE(exists(destination)) << c.path;
    }
}

TEST_F(Downloads, NeverWritesThroughAnExistingNameOrLink) {
    const std::string existing = local.file("taken");
    std::ofstream(existing) << "keep";
    const std::string target = local.file("target");
    std::ofstream(target) << "target";
    const std::string link = local.file("link");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // The plain file and the link must be refused with the same reason. The contents are read
    // afterwards to show that neither the file nor the link's target was touched.
    for (const std::string& destination : {existing, link}) {
        std::string reason;
        EXPECT_FALSE(fetch("/files/tone.bin", destination, reason));
        EXPECT_EQ(reason, "can't create the file " + destination);
    }
    EXPECT_EQ(readFile(existing), "keep");
    EXPECT_EQ(readFile(target), "target");
}

TEST_F(Downloads, ACancelledDownloadStopsAtOnce) {
    std::atomic<bool> cancel{false};
    net::DownloadOptions options;
    // The options hold only a pointer to the flag, so the flag has to outlive the download.
    // Another thread sets it while fetch() is waiting for the stalled body.
    options.cancel = &cancel;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancel = true;
    });
    std::string reason;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(fetch("/stall/1000", local.file("tmp"), reason, options));
    stopper.join();
    EXPECT_EQ(reason, "the download was cancelled");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

TEST_F(Downloads, ATricklingServerMeetsTheWholeTimeLimit) {
    net::DownloadOptions options;
    options.totalMs = 400;  // every byte comes well within the silence wait
    std::string reason;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(fetch("/trickle/1000", local.file("tmp"), reason, options));
    EXPECT_EQ(reason, "the download took longer than its time limit");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_FALSE(exists(local.file("tmp")));
}

TEST_F(Downloads, RunningDownloadsShareOneByteBudget) {
    net::DownloadBudget budget(150000);
    net::DownloadOptions options;
    options.budget = &budget;
    std::string firstReason;
    // Holds 100000 bytes for about a second: its server sends the header only.
    std::thread first([&] { fetch("/big/100000", local.file("first"), firstReason, options); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The first download reserves its bytes on another thread, so the test polls until the
    // announced 100000 are held. Only then is the second request sure to meet a partly used
    // budget: 100000 + 100000 is over 150000.
    while (budget.held.load() != 100000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(budget.held.load(), 100000);
    std::string reason;
    EXPECT_FALSE(fetch("/files/tone.bin", local.file("second"), reason, options));
    EXPECT_EQ(reason, "the running downloads together would exceed their limit of 150000 bytes");
    EXPECT_FALSE(exists(local.file("second")));
    first.join();
    // Zero here shows both that the first download gave its share back and that the refused one
    // kept nothing. The same request then fits, as 100000 is below 150000.
    EXPECT_EQ(budget.held.load(), 0);
    EXPECT_TRUE(fetch("/files/tone.bin", local.file("second"), reason, options)) << reason;
    EXPECT_EQ(budget.held.load(), 0);
}

TEST(HttpDownload, NoServerAtThePort) {
    net::Socket probe;
    probe.server(0);  // a free port that nobody will accept on once closed
    const int port = probe.localPort();
    probe.close();
    TempFolder local;
    std::string reason;
    EXPECT_FALSE(net::httpDownload("http://127.0.0.1:" + std::to_string(port) + "/a", local.file("tmp"), reason));
    EXPECT_EQ(reason, "TCP:: could not start a client; first start the server.");
    EXPECT_FALSE(exists(local.file("tmp")));
}

TEST(NetworkLink, ReportsAndLineReading) {
    net::Socket server;
    server.server(0);
    const uint16_t port = server.localPort();
    ASSERT_NE(port, 0);

    net::NetworkLink link;
    EXPECT_EQ(thrownText([&] { char b[4]; link.receive(b, sizeof b); }), "TCP (receiving):: socket not started yet.");
    EXPECT_EQ(thrownText([&] { link.send("x", 1); }), "TCP (sending):: socket not started yet.");
    link.setTcpClient("127.0.0.1", port);
    // start() reports success by throwing as well, so callers must tell the outcomes apart by the
    // text.
    EXPECT_EQ(thrownText([&] { link.start(); }), "TCP:: successfully created a client.");
    // One thread is enough for both ends, because the system completes the connection for a
    // listening socket before accept() is called. From here on, server stands for the accepted
    // connection and can send.
    ASSERT_TRUE(server.accept());

    // A second client is refused: the listening socket went with the first accept.
    net::NetworkLink second;
    second.setTcpClient("127.0.0.1", port);
    EXPECT_EQ(thrownText([&] { second.start(); }), "TCP:: could not start a client; first start the server.");

    const char lines[] = "first line\nsecond\n";
    ASSERT_EQ(server.send(lines, sizeof lines - 1), long(sizeof lines - 1));
    char buffer[64];
    // Both lines were sent at once, so reading the first must leave the second for the next call.
    // The result is the length without the line end: 10, then 6.
    EXPECT_EQ(link.readLine(buffer, sizeof buffer), 10);
    EXPECT_STREQ(buffer, "first line");
    EXPECT_EQ(link.readLine(buffer, sizeof buffer), 6);
    EXPECT_STREQ(buffer, "second");
    EXPECT_EQ(link.readLine(buffer, sizeof buffer, 50), -1);  // silent but open

    // A line longer than the buffer arrives in pieces of size - 1.
    ASSERT_EQ(server.send("abcdefgh\n", 9), 9);
    char small[5];
    // A size of 5 leaves room for 4 characters and the closing zero. The nine bytes sent are read
    // as "abcd", "efgh" and then the line end alone, which gives 0. So 0 means an empty line,
    // while -1 above means that nothing came in time.
    EXPECT_EQ(link.readLine(small, sizeof small), 4);
    EXPECT_STREQ(small, "abcd");
    EXPECT_EQ(link.readLine(small, sizeof small), 4);
    EXPECT_STREQ(small, "efgh");
    EXPECT_EQ(link.readLine(small, sizeof small), 0);

    // A peer that closes in the middle of a line ends the wait with the text.
    ASSERT_EQ(server.send("unfinished", 10), 10);
    server.close();
    EXPECT_EQ(thrownText([&] { link.readLine(buffer, sizeof buffer); }), "TCP (receiving):: socket not started yet.");
    EXPECT_FALSE(link.connected());
}

TEST(Socket, SendingToAClosedPeerNeitherKillsNorBlocks) {
    net::Socket server;
    server.server(0);
    net::Socket client;
    // Takes the port first and the host second, the reverse of setTcpClient().
    client.client(server.localPort(), "127.0.0.1");
    ASSERT_TRUE(server.accept());
    server.close();
    // Without MSG_NOSIGNAL the second or third send would raise SIGPIPE.
    std::string data(65536, 'x');
    long last = 0;
    // A send can succeed after the peer has closed, since it only hands the bytes to the system;
    // the error shows once the peer's refusal has come back. Hence up to 20 tries, ending at the
    // first negative result.
    for (int i = 0; i < 20 && last >= 0; ++i) last = client.send(data.data(), data.size());
    EXPECT_EQ(last, -1);

    net::Socket nowhere;
    // Names under .invalid are reserved and never resolve. The socket stays unconnected, and
    // sending on it returns -1 instead of throwing as NetworkLink does.
    EXPECT_EQ(thrownText([&] { nowhere.client(1, "no-such-host.invalid"); }), "Socket: unknown host");
    EXPECT_EQ(nowhere.send("x", 1), -1);
}
