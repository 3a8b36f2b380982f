#include "dsp/tableio/table_to_disk.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "dsp/common/constants.h"
#include "dsp/tableio/table_dump.h"
#include "objects/core/engine_services.h"
#include "objects/core/qel_error.h"
#include "objects/core/table_record.h"
#include "platform/thread.h"

namespace tableio {

TableToDisk::TableToDisk(EngineServices* engine, int id) : engine_(engine), id_(id) {
    kins = 3;
    for (uint8_t slot = 0; slot < kSnapshots; ++slot) free_.push(&slot, 1);
    diskThread_ = disk::add(this);
}

TableToDisk::~TableToDisk() {
    if (!diskThread_) return;
    disk::remove(this);
    serviceDisk();  // saves still queued are written as if the disk thread had been quicker
}

bool TableToDisk::kin(float value, int index) {
    switch (index) {
    case 0:
        table_.receive(value, "tableToDisk:: 1st input: this signal is not a table. Please remove this input-wire.",
                       "tableToDisk:: 1st input: WARNING: you have connected 2 or more tables to here. The last "
                       "table is used; after a disconnect, none is used.");
        if (TableRecord* table = table_.record()) {
            size_t values;
            {
                std::lock_guard<std::recursive_mutex> guard(table->lock);
                values = table->data.size();
            }
            if (platform::onAudioThread()) requestRoomAtAudioTime(values);
            else reserveSnapshots(values);
        }
        break;
    case 1:
        if (platform::onAudioThread() && diskThread_) saveAtAudioTime();
        else save();
        break;
    case 2:
        if (value < 0.0f) throw QelError("tableToDisk:: 2nd input: you cannot enter a value lower than 0.0");
        if (!(value <= 2.0f)) throw QelError("tableToDisk:: 2nd input: you cannot enter a value higher than 2.0");
        format_ = int(value);
        break;
    default:
        break;
    }
    return false;
}

void TableToDisk::save() {
    TableRecord* table = table_.record();
    if (!table) throw QelError(kNoTable);
    // Saves queued at audio time come first: the last save of a name wins, as it always did.
    waitForDisk();
    overrunReported_ = false;
    // Copy under the lock and write outside it: the audio thread never waits for the disk.
    std::vector<float> values;
    int32_t sampleRate;
    {
        std::lock_guard<std::recursive_mutex> guard(table->lock);
        values = table->data;
        sampleRate = table->sampleRate;
    }
    if (sampleRate <= 0) sampleRate = dsp::kDefaultSampleRate;  // a table without a rate of its own
    reserveSnapshots(values.size());
    writeDump(fileName_, DumpFormat(format_), values, sampleRate);
}

// Audio thread: a copy into a free snapshot under the table lock, nothing else.
void TableToDisk::saveAtAudioTime() {
    TableRecord* table = table_.record();
    if (!table) {
        if (!engine_) throw QelError(kNoTable);
        report(kNoTable);
        return;
    }
    for (;;) {
        uint8_t slot;
        while (!free_.pop(&slot, 1)) {
            if (!disk::unpaced()) {
                if (!overrunReported_) report(kOverrun);
                overrunReported_ = true;
                return;
            }
            disk::wake();  // an offline render waits, so every save happens
            std::this_thread::yield();
        }
        Snapshot& snapshot = snapshots_[slot];
        bool fits;
        {
            std::lock_guard<std::recursive_mutex> guard(table->lock);
            snapshot.count = table->data.size();
            fits = snapshot.count <= snapshot.values.size();
            if (fits) {
                std::copy(table->data.begin(), table->data.end(), snapshot.values.begin());
                snapshot.sampleRate = table->sampleRate;
            }
        }
        if (fits) {
            if (snapshot.sampleRate <= 0) snapshot.sampleRate = dsp::kDefaultSampleRate;
            snapshot.format = format_;
            const size_t length = std::min(fileName_.size(), sizeof snapshot.path - 1);
            std::memcpy(snapshot.path, fileName_.data(), length);
            snapshot.path[length] = '\0';
            const size_t count = snapshot.count;
            queue(slot);
            overrunReported_ = false;  // a skip after this one is news again
            requestRoomAtAudioTime(count);  // for the save after this one
            break;
        }
        // No room: the disk thread makes it. A paced cycle cannot wait for that.
        const size_t needed = snapshot.count;
        snapshot.grow = needed;
        queue(slot);
        requestRoomAtAudioTime(needed);
        if (!disk::unpaced()) {
            report(kNoRoom);
            return;
        }
        waitForDisk();
    }
    if (disk::unpaced()) waitForDisk();  // an offline render finds the file written, as before
}

void TableToDisk::queue(uint8_t slot) {
    pending_.fetch_add(1, std::memory_order_relaxed);
    queued_.push(&slot, 1);
    disk::wake();
}

void TableToDisk::waitForDisk() {
    while (pending_.load(std::memory_order_acquire) > 0) {
        disk::wake();
        std::this_thread::yield();
    }
}

// Room ahead for the next save only: a snapshot more is grown once saves
// happen at audio time, so a table that is only ever saved from the front end
// costs one copy, not two. The saving side owns every free snapshot.
void TableToDisk::reserveSnapshots(size_t values) {
    if (!diskThread_) return;
    waitForDisk();
    const uint8_t* next = free_.front();
    if (!next || snapshots_[*next].values.size() >= values) return;
    try {
        snapshots_[*next].values.resize(values);
    } catch (const std::bad_alloc&) {
        // A save at audio time then asks the disk thread for the room and says so.
    }
}

// Audio thread: the disk thread grows the next free snapshot when it is too small.
void TableToDisk::requestRoomAtAudioTime(size_t values) {
    if (!diskThread_) return;
    const uint8_t* next = free_.front();
    if (!next || snapshots_[*next].values.size() >= values) return;
    uint8_t slot;
    free_.pop(&slot, 1);
    snapshots_[slot].grow = values;
    queue(slot);
}

void TableToDisk::serviceDisk() {
    uint8_t slot;
    while (queued_.pop(&slot, 1)) {
        Snapshot& snapshot = snapshots_[slot];
        try {
            if (snapshot.grow > 0) {
                if (snapshot.values.size() < snapshot.grow) snapshot.values.resize(snapshot.grow);
            } else if (snapshot.path[0]) {
                writeDump(snapshot.path, DumpFormat(snapshot.format),
                          std::span<const float>(snapshot.values.data(), snapshot.count), snapshot.sampleRate);
            }
        } catch (const QelError& error) {
            report(error.text());
        } catch (...) {
            report(kNoRoom);
        }
        snapshot.grow = 0;
        snapshot.path[0] = '\0';
        free_.push(&slot, 1);
        pending_.fetch_sub(1, std::memory_order_release);
    }
}

void TableToDisk::report(const char* text) {
    if (engine_) engine_->appendError(text, id_);
}

bool TableToDisk::conversate(char* text) {
    if (!text) return false;
    if (std::strcmp(text, "_UP") == 0 || std::strcmp(text, "_DWN") == 0) return false;
    const size_t length = strnlen(text, text::kBufferSize - 1);
    if (length == 0) throw QelError("tableToDisk:: the file name is empty.");
    const std::string candidate(text, length);
    struct stat existing;
    const bool folder =
        text[length - 1] == '/' || (stat(candidate.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode));
    if (folder)
        throw QelError::format("tableToDisk:: the file name names a folder, not a file: %.*s", int(length), text);
    fileName_ = candidate;
    return false;
}

}  // namespace tableio
