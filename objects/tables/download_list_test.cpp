// The download cache against a real HTTP server on 127.0.0.1.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <thread>

#include "io/net/tests/http_test_server.h"
#include "objects/core/qel_error.h"
#include "objects/tables/download_list.h"
#include "objects/tables/sound_test_support.h"
#include "objects/tables/table_definition.h"

using tables::DownloadList;

namespace {

// The fallback text makes a missing exception show up as a readable mismatch. Exceptions other
// than QelError pass through and fail the test.
std::string thrownText(const std::function<void()>& action) {
    try {
        action();
    } catch (const QelError& e) {
        return e.text();
    }
    return "(nothing thrown)";
}

// Resolves until the download has ended; the text of the last failure or "".
std::string waitForDownload(const std::string& address, std::string& local) {
    const std::string still = "QEL is still downloading " + address + ".";
    // Gives up after 1000 tries with 10 ms between them, so after about ten seconds.
    for (int i = 0; i < 1000; ++i) {
        std::string text;
        try {
            local = DownloadList::instance().resolve(address);
            return "";
        } catch (const QelError& e) {
            text = e.text();
        }
        // Only the still-downloading text keeps the loop going. A failure is returned at once, and
        // since resolve() forgets it in reporting it, the next request starts over.
        if (text != still) return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "(timed out)";
}

bool exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

}  // namespace

class DownloadCache : public ::testing::Test {
protected:
    // Must stay declared before the server, which is constructed from its path; members are made
    // in declaration order.
    soundtest::TempFolder served;
    nettest::HttpTestServer server{served.path()};

    void SetUp() override {
        ASSERT_TRUE(server.running());
        std::string data;
        // 3000 samples of two bytes each, the largest being 2999 * 7 = 20993, which fits 16 bits.
        // Later checks rely on the 3000 frames and the rate of 22050.
        for (int i = 0; i < 3000; ++i) data += soundtest::le16(i * 7);
        soundtest::writeBytes(served.file("a.wav"), soundtest::wavBytes(1, 22050, 16, data));
        // The list is shared by the whole process, so it is emptied here too. Tests can then count
        // on the first download getting slot 0.
        DownloadList::instance().reset();
    }
    void TearDown() override { DownloadList::instance().reset(); }
};

TEST_F(DownloadCache, StartedStillDownloadingThenTheLocalFile) {
    // The slow address keeps the download running long enough for the second request to find it
    // unfinished.
    const std::string address = server.url("/slow/400/a.wav");
    EXPECT_EQ(thrownText([&] { DownloadList::instance().resolve(address); }), "QEL started downloading " + address + ".");
    EXPECT_EQ(thrownText([&] { DownloadList::instance().resolve(address); }), "QEL is still downloading " + address + ".");
    std::string local;
    ASSERT_EQ(waitForDownload(address, local), "");

    // A private folder under the temporary folder, the file named after its slot.
    const std::string folder = DownloadList::instance().folder();
    const char* base = std::getenv("TMPDIR");
    // rfind with position 0 matches only at the start, so this tests for a prefix.
    EXPECT_EQ(folder.rfind(std::string(base && *base ? base : "/tmp") + "/", 0), 0u);
    struct stat info;
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(local, folder + "/tmp0");
    EXPECT_EQ(soundtest::readBack(local, 32768.0f).frames(), 3000);

    // Cached: the same path again, and untouched local paths pass through.
    EXPECT_EQ(DownloadList::instance().resolve(address), local);
    EXPECT_EQ(DownloadList::instance().resolve("/some/where/a.wav"), "/some/where/a.wav");
    EXPECT_EQ(DownloadList::instance().resolve("https://h/a.wav"), "https://h/a.wav");
}

TEST_F(DownloadCache, AFailureIsReportedOnceThenTriedAgain) {
    const std::string address = server.url("/files/missing.wav");
    EXPECT_EQ(thrownText([&] { DownloadList::instance().resolve(address); }), "QEL started downloading " + address + ".");
    std::string local;
    // Waiting for the failure also uses it up, so the request after it gets the started text
    // instead of the 404 again.
    EXPECT_EQ(waitForDownload(address, local), "QEL had a problem downloading " + address + ": HTTP/1.1 404 Not Found");
    EXPECT_EQ(thrownText([&] { DownloadList::instance().resolve(address); }), "QEL started downloading " + address + ".");

    // Here the server sends 2000 of the 4000 bytes it announced; a body cut short must count as a
    // failure, not as a finished file.
    const std::string cut = server.url("/short/4000");
    EXPECT_EQ(thrownText([&] { DownloadList::instance().resolve(cut); }), "QEL started downloading " + cut + ".");
    EXPECT_EQ(waitForDownload(cut, local),
              "QEL had a problem downloading " + cut + ": the download was cut short (2000 of 4000 bytes)");
}

TEST_F(DownloadCache, ResetDeletesTheFilesAndForgetsTheAddresses) {
    const std::string address = server.url("/files/a.wav");
    std::string local;
    // Called only to start the download; thrownText() swallows the started error.
    thrownText([&] { DownloadList::instance().resolve(address); });
    ASSERT_EQ(waitForDownload(address, local), "");
    ASSERT_TRUE(exists(local));

    const std::string slow = server.url("/slow/3000/a.wav");  // still running at the reset
    thrownText([&] { DownloadList::instance().resolve(slow); });
    const auto started = std::chrono::steady_clock::now();
    DownloadList::instance().reset();
    // The bound shows that reset() cancels the running download instead of waiting for it to
    // finish.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_FALSE(exists(local));
    // The first address holds slot 0, so the slow one would have written tmp1.
    EXPECT_FALSE(exists(DownloadList::instance().folder() + "/tmp1"));
    EXPECT_EQ(thrownText([&] { DownloadList::instance().resolve(address); }), "QEL started downloading " + address + ".");
}

TEST_F(DownloadCache, WithEverySlotTakenAnAddressResolvesToNothing) {
    for (int i = 0; i < DownloadList::kSlots; ++i) {
        // The number after "?" makes each address different. A repeated one would find its own
        // slot and take no new one.
        const std::string address = server.url("/slow/5000/a.wav?" + std::to_string(i));
        ASSERT_EQ(thrownText([&] { DownloadList::instance().resolve(address); }), "QEL started downloading " + address + ".");
    }
    // A full list gives an empty path instead of throwing, so it is the table definition below
    // that turns it into an error naming the address.
    EXPECT_EQ(DownloadList::instance().resolve(server.url("/files/a.wav")), "");
    TableRecord record;
    const std::string definition = "sample -1 " + server.url("/files/a.wav");
    EXPECT_EQ(thrownText([&] { tables::define(record, definition.c_str(), {}); }),
              "table:: sample not found or invalid - " + server.url("/files/a.wav"));
}

// A table defined from an address fails with the started text, then the
// still-downloading text, and succeeds once the file is there.
TEST_F(DownloadCache, TablesFromAddresses) {
    const std::string address = server.url("/slow/300/a.wav");
    const std::string definition = "sample -1 " + address;
    TableRecord record;
    EXPECT_EQ(thrownText([&] { tables::define(record, definition.c_str(), {}); }), "QEL started downloading " + address + ".");
    EXPECT_EQ(thrownText([&] { tables::define(record, definition.c_str(), {}); }), "QEL is still downloading " + address + ".");
    std::string local;
    ASSERT_EQ(waitForDownload(address, local), "");
    // The same record is used again after two failed definitions, which must not stop this one
    // from succeeding.
    tables::define(record, definition.c_str(), {});
    EXPECT_EQ(record.size(), 3000);
    EXPECT_EQ(record.sampleRate, 22050);
}
