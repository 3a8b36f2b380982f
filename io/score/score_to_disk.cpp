/*
 * Turns control values into lines of a SASL text file by two routes that end in the same locked
 * writers. Off the audio thread, a call takes fileLock_, drains the queue and writes at once; on
 * it, the call only pushes a time-stamped event, which pumpLocked later replays under the lock.
 * Each public entry to the file drains the queue before its own work, so lines keep the order of
 * the calls. started_ follows what the caller has asked for, file_ tells what is really open, and
 * openFailed_ carries a failed queued start back to the caller's side.
 */
#include "io/score/score_to_disk.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "objects/core/engine_services.h"
#include "objects/core/qel_error.h"
#include "platform/thread.h"

#ifndef QEL_MAKER_URL
#define QEL_MAKER_URL "https://example.org/qel"
#endif

namespace score {

namespace {

double nowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string makerAddress() {
    const char* set = std::getenv("QEL_MAKER_URL");
    // A variable that is set but empty counts as unset.
    return set && *set ? set : QEL_MAKER_URL;
}

ScoreToDisk::ScoreToDisk(EngineServices* engine, int id) : clock(nowMs), engine_(engine), id_(id) {
    kins = 2;
    kouts = 0;
    for (int i = 0; i < kMaxControls; ++i) controls_[i] = "arg" + std::to_string(i);
    // If this is false, kin takes the direct route even on the audio thread.
    diskThread_ = disk::add(this);
    recorders::add(this);
}

ScoreToDisk::~ScoreToDisk() {
    // Out of both lists first: their threads take fileLock_ while they hold their own lock.
    recorders::remove(this);
    if (diskThread_) disk::remove(this);
    finishRecording();
}

// Callers finish the previous file first, since file_ is overwritten here. An existing file of the
// same name is emptied.
bool ScoreToDisk::openLocked(const char* base) {
    platform::noteFileAccess();
    const std::string path = std::string(base) + ".sasl";
    file_ = std::fopen(path.c_str(), "w");
    if (!file_) return false;
    std::fprintf(file_,
                 "// `scoreToDisk'\n"
                 "// Created with QEL <%s>\n"
                 "// file: %s.sasl\n\n\n"
                 "// Create an instance of the instrument. '-1' is the\n"
                 "// duration, which you may want to adjust.\n"
                 "instance : 0 %s -1 // p1 p2 p3 ...\n\n\n"
                 "// Recorded realtime control events:\n",
                 makerAddress().c_str(), base, base);
    return true;
}

void ScoreToDisk::start() {
    std::lock_guard<std::mutex> hold(fileLock_);
    pumpLocked();  // starts and stops queued at audio time first
    finishLocked(clock());
    // Cleared before the open, so a throw leaves the object stopped.
    started_ = false;
    if (!openLocked(base_.c_str())) throw QelError(kCannotCreate);
    startMs_ = clock();
    started_ = true;
}

void ScoreToDisk::finish() {
    std::lock_guard<std::mutex> hold(fileLock_);
    pumpLocked();
    finishLocked(clock());
    started_ = false;
}

// Leaves started_ alone, as that belongs to the side that calls kin; values queued afterwards find
// file_ null and are dropped.
void ScoreToDisk::finishRecording() {
    std::lock_guard<std::mutex> hold(fileLock_);
    pumpLocked();
    finishLocked(clock());
}

void ScoreToDisk::serviceDisk() {
    std::lock_guard<std::mutex> hold(fileLock_);
    pumpLocked();
}

void ScoreToDisk::finishLocked(double ms) {
    if (!file_) return;
    platform::noteFileAccess();
    // With a start at 5000 ms and a stop at 6500 ms this prints 1.5.
    std::fprintf(file_, "\n\n%.6g  end\n\n", (ms - startMs_) * 0.001);
    std::fclose(file_);
    file_ = nullptr;
}

void ScoreToDisk::writeControlLocked(double ms, const char* name, float value) {
    if (!file_) return;
    platform::noteFileAccess();
    std::fprintf(file_, "%.6g  instance control %s %.6g\n", (ms - startMs_) * 0.001, name, static_cast<double>(value));
}

void ScoreToDisk::pumpLocked() {
    Event event;
    while (events_.pop(&event, 1)) {
        switch (event.kind) {
        case Event::kOpen:
            // The event's own time is used, not the time of the drain, so a late disk thread still
            // writes exact times.
            finishLocked(event.ms);
            if (openLocked(event.name)) {
                startMs_ = event.ms;
            } else {
                // started_ is not touched from here; kin picks the flag up on its next call and
                // clears it there.
                openFailed_.store(true, std::memory_order_release);
                if (engine_) engine_->appendError(kCannotCreate, id_);
            }
            break;
        case Event::kClose:
            finishLocked(event.ms);
            break;
        case Event::kControl:
            writeControlLocked(event.ms, event.name, event.value);
            break;
        }
    }
}

// Audio thread: no file work, no allocation, no lock. Unpaced, waits for room;
// paced, never waits: the value is lost, and said so once.
void ScoreToDisk::queue(Event::Kind kind, float value, const std::string& name) {
    // The braces zero the name and the copy stops at 127 bytes, so a terminator remains.
    Event event{kind, value, clock(), {}};
    std::memcpy(event.name, name.data(), std::min(name.size(), sizeof event.name - 1));
    while (!events_.push(&event, 1)) {
        if (!disk::unpaced()) {
            if (!overrunReported_ && engine_) engine_->appendError(kOverrun, id_);
            overrunReported_ = true;
            return;
        }
        disk::wake();  // an offline render waits, so the file stays exact
        std::this_thread::yield();
    }
    // Starts and stops wake the disk thread at once; values do so only when the ring is more than
    // half full, from 1025 events in a ring of 2048.
    if (kind != Event::kControl || events_.readable() * 2 > events_.capacity()) disk::wake();
}

bool ScoreToDisk::kin(float value, int index) {
    if (openFailed_.exchange(false, std::memory_order_acquire)) started_ = false;
    const bool audioTime = diskThread_ && platform::onAudioThread();
    // The start input is whichever is last: index 1 with two inputs, index 2 after one "_UP".
    if (index == kins - 1) {
        if (!audioTime) {
            if (value != 0.0f) start();
            else finish();
        } else if (value != 0.0f) {
            // A start ends the score before and begins it anew.
            overrunReported_ = false;
            queue(Event::kOpen, 0.0f, base_);
            started_ = true;
        } else if (started_) {
            queue(Event::kClose, 0.0f, std::string());
            started_ = false;
        }
    } else if (index >= 0 && index < kins - 1) {
        if (audioTime) {
            if (started_) queue(Event::kControl, value, controls_[index]);
        } else {
            // No test of started_ is needed: writeControlLocked drops the value when no file is
            // open.
            std::lock_guard<std::mutex> hold(fileLock_);
            pumpLocked();
            writeControlLocked(clock(), controls_[index].c_str(), value);
        }
    }
    return false;
}

bool ScoreToDisk::conversate(char* text) {
    if (std::strcmp(text, "_UP") == 0) {
        if (kins <= 8) ++kins;
    } else if (std::strcmp(text, "_DWN") == 0) {
        if (kins >= 3) --kins;
    } else if (std::strncmp(text, "tip ", 4) == 0) {
        char* end = nullptr;
        const long input = std::strtol(text + 4, &end, 10);
        // For "tip 1 cutoff", end stops at the space after 1 and the name is "cutoff". Text
        // without a number is ignored.
        if (end != text + 4 && input >= 0 && input <= 8) {
            const char* name = *end == ' ' ? end + 1 : end;
            controls_[input] = std::string(name).substr(0, 63);
        }
    } else {
        // Cut to 127 characters to fit Event::name; it takes effect at the next start.
        base_ = std::string(text).substr(0, 127);
    }
    return false;
}

}  // namespace score
