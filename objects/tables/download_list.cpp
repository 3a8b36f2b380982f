#include "objects/tables/download_list.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "io/net/http_download.h"
#include "objects/core/qel_error.h"
#include "platform/thread.h"

namespace tables {
namespace {

// The bytes all running downloads of the process may hold together.
net::DownloadBudget& budget() {
    static net::DownloadBudget shared(net::kAllDownloadsLimit);
    return shared;
}

}  // namespace

DownloadList& DownloadList::instance() {
    static DownloadList list;
    return list;
}

// reset() comes first because rmdir removes only an empty folder, and outside the lock because it
// takes lock_ itself.
DownloadList::~DownloadList() {
    reset();
    std::lock_guard<std::mutex> hold(lock_);
    if (!folder_.empty()) ::rmdir(folder_.c_str());
}

std::string DownloadList::folder() {
    std::lock_guard<std::mutex> hold(lock_);
    return folder_;
}

bool DownloadList::makeFolder() {
    if (!folder_.empty()) return true;
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the X's in place, so pattern then holds
    // the real name.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qel-downloads-XXXXXX";
    if (!mkdtemp(pattern.data())) return false;  // mkdtemp makes it 0700
    folder_ = pattern;
    return true;
}

void DownloadList::finish(Job& job) {
    job.cancel = true;
    if (job.worker.joinable()) job.worker.join();
}

std::string DownloadList::resolve(const std::string& path) {
    if (path.compare(0, 7, "http://") != 0) return path;
    std::lock_guard<std::mutex> hold(lock_);
    for (auto& slot : slots_) {
        if (!slot || slot->address != path) continue;
        bool done, succeeded;
        std::string failure;
        {
            std::lock_guard<std::mutex> job(slot->lock);
            done = slot->done;
            succeeded = slot->succeeded;
            failure = slot->failure;
        }
        if (!done) throw QelError::format("QEL is still downloading %s.", path.c_str());
        if (slot->worker.joinable()) slot->worker.join();  // it has recorded its result and is ending
        if (succeeded) return slot->file;
        slot.reset();  // a failure is reported once
        // The worker puts "_" before the reason, and the + 1 skips it.
        throw QelError::format("QEL had a problem downloading %s: %s", path.c_str(), failure.c_str() + 1);
    }
    for (int index = 0; index < kSlots; ++index) {
        if (slots_[index]) continue;
        if (!makeFolder()) throw QelError::format("QEL had a problem downloading %s: %s", path.c_str(), "can't make the download folder");
        auto job = std::make_unique<Job>();
        job->address = path;
        job->file = folder_ + "/tmp" + std::to_string(index);
        // The worker keeps this plain pointer, which stays valid when the unique_ptr moves into
        // its slot.
        Job* running = job.get();
        try {
            running->worker = std::thread([running] {
            // Whatever thread asked, a download runs at normal priority.
            platform::setCurrentThreadPriority(platform::Priority::Normal);
            platform::nameCurrentThread("qel-download");
            net::DownloadOptions options;
            options.cancel = &running->cancel;
            options.budget = &budget();
            std::string reason;
            const bool ok = net::httpDownload(running->address, running->file, reason, options);
            std::lock_guard<std::mutex> hold(running->lock);
            running->succeeded = ok;
            running->failure = "_" + reason;
            running->done = true;
            });
        } catch (const std::system_error&) {
            throw QelError::format("QEL had a problem downloading %s: %s", path.c_str(), "can't start the download");
        }
        slots_[index] = std::move(job);
        throw QelError::format("QEL started downloading %s.", path.c_str());
    }
    return "";  // every slot is taken
}

void DownloadList::reset() {
    std::lock_guard<std::mutex> hold(lock_);
    // All are cancelled before the first join, so they wind down together rather than one after
    // another.
    for (auto& slot : slots_)
        if (slot) slot->cancel = true;
    for (auto& slot : slots_) {
        if (!slot) continue;
        finish(*slot);
        ::unlink(slot->file.c_str());
        slot.reset();
    }
}

}  // namespace tables
