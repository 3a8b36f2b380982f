// The process-wide cache of sound files given as HTTP addresses. The first
// request for an address starts a background download and fails with the
// started text; later requests fail with the still-downloading text until
// the file is there, and then get its local path. A failure is reported once
// and then forgotten, so the next request tries again.
//
// Files live in a private folder made once under $TMPDIR (default /tmp) with
// mode 0700, named "tmp<slot>"; reset() and the end of the process delete
// them.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tables {

class DownloadList {
public:
    static constexpr int kSlots = 128;

    static DownloadList& instance();

    // A path that does not begin with "http://" comes back unchanged; a
    // finished download gives its local file, and "" when every slot is
    // taken. Throws "QEL started downloading %s.", "QEL is still downloading
    // %s." and "QEL had a problem downloading %s: %s".
    std::string resolve(const std::string& path);

    // Stops every download, deletes every downloaded file and forgets every
    // address. The folder stays for later downloads.
    void reset();

    // The download folder ("" until the first download made it).
    std::string folder();

    ~DownloadList();

private:
    struct Job {
        std::string address;
        std::string file;
        std::atomic<bool> cancel{false};
        std::mutex lock;   // guards the three below
        bool done = false;
        bool succeeded = false;
        std::string failure;
        std::thread worker;
    };

    DownloadList() = default;
    bool makeFolder();  // under lock_
    static void finish(Job& job);

    std::mutex lock_;
    std::array<std::unique_ptr<Job>, kSlots> slots_;
    std::string folder_;
};

}  // namespace tables
