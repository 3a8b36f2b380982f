#include "io/midi/files/midi_from_disk.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "io/midi/common/packed_message.h"
#include "objects/core/engine_services.h"
#include "objects/core/qel_error.h"
#include "objects/tables/download_list.h"
#include "platform/thread.h"

namespace midifiles {

namespace {

constexpr const char* kBadStatus =
    "midiFromDisk:: the track holds a status byte that is not a MIDI message; it is skipped.";

// The value kin is called with right after the command thread prepared it.
struct Prepared {
    const void* object = nullptr;
    int input = -1;
    float value = 0.0f;
};
thread_local Prepared preparedHere;

std::atomic<void (*)()> operationHook{nullptr};

}  // namespace

void MidiFromDisk::setOperationHook(void (*hook)()) { operationHook.store(hook); }

double nowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

MidiFromDisk::MidiFromDisk(EngineServices* engine, int id) : engine_(engine), id_(id) {
    kins = 2;
    kouts = 1;
    diskThread_ = disk::add(this);
}

MidiFromDisk::~MidiFromDisk() {
    if (diskThread_) disk::remove(this);
    std::lock_guard<std::mutex> hold(work_);
    close();
}

void MidiFromDisk::close() {
    playing_ = false;
    if (file_) CloseSMF(file_);
    file_ = nullptr;
    tracks_ = 0;
}

void MidiFromDisk::openFile(int number) {
    if (number < 1 || number > static_cast<int>(names_.size()))
        throw QelError("midiFromDisk: this filename number does not exist.");
    std::string name;
    {
        std::lock_guard<std::mutex> hold(namesLock_);
        if (number > static_cast<int>(names_.size())) throw QelError("midiFromDisk: this filename number does not exist.");
        name = names_[static_cast<size_t>(number - 1)];
    }
    close();
    platform::noteFileAccess();
    const std::string path = tables::DownloadList::instance().resolve(name);
    int32_t format = 0, tracks = 0;
    file_ = path.empty() ? nullptr : OpenSMF(path.c_str(), &format, 'r', &tracks);
    // A division of 0 ticks gives no time at all: not a file that can be played.
    if (file_ && GetSMFResolution(file_) == 0) close();
    if (!file_)
        throw QelError::format("midiFromDisk:: sorry, the file '%s' does not exist or is not a MIDI file.",
                               path.empty() ? name.c_str() : path.c_str());
    tracks_ = tracks;
    division_ = GetSMFResolution(file_);
}

void MidiFromDisk::startTrack(int track) {
    if (!file_)
        throw QelError("midiFromDisk:: sorry, you must first enter a midifile name (doubleclick on the object) and open the file (a number in the first input).");
    if (track < 0 || track >= tracks_) throw QelError("midiFromDisk:: this tracknumber does not exist.");
    track_ = track;
    RewindSMF(file_);
    count_ = next_ = 0;
    reportedStatus_ = false;
    if (division_ & 0x8000) {
        // SMPTE time: frames per second (negative high byte) times ticks per frame.
        const int fps = -static_cast<int8_t>(division_ >> 8);
        const int ticksPerFrame = division_ & 0xFF;
        msPerTick_ = fps > 0 && ticksPerFrame > 0 ? 1000.0 / (fps * ticksPerFrame) : 1.0;
    } else {
        msPerTick_ = 500.0 / division_;
    }
    dueMs_ = clock();
    playing_ = true;
    takeEvents();
}

bool MidiFromDisk::nextEvent(SmfEvent* e) {
    if (next_ >= count_) {
        platform::noteFileAccess();
        count_ = ReadSMF(file_, track_, events_, kBatch);
        next_ = 0;
        if (count_ <= 0) {
            count_ = 0;
            return false;
        }
    }
    *e = events_[next_++];
    return true;
}

void MidiFromDisk::takeEvents() {
    SmfEvent e;
    while (nextEvent(&e)) {
        // The delta counts at the tempo before the event, tempo events included.
        dueMs_ += e.delta * msPerTick_;
        if (e.status == 0) {
            const int tempo = (e.data1 << 16) | (e.data2 << 8) | e.data3;
            if (tempo > 0 && !(division_ & 0x8000)) msPerTick_ = tempo / 1000.0 / division_;
            continue;  // a tempo of 0 keeps the previous one
        }
        if (e.status == 0xF0) continue;  // system-exclusive pieces are not played
        if (midi::messageLength(e.status) == 0) {
            if (!reportedStatus_ && engine_) engine_->appendError(kBadStatus, id_);
            reportedStatus_ = true;
            continue;
        }
        current_ = midi::pack(e.status, e.data1, e.data2);
        return;
    }
    playing_ = false;
    const char* fault = SMFTrackFault(file_, track_);
    if (fault && engine_) {
        char text[512];
        std::snprintf(text, sizeof text, "midiFromDisk:: track %d: %s", track_, fault);
        engine_->appendError(text, id_);
    }
}

bool MidiFromDisk::kout(float* value, int index) {
    if (index != 0) return false;
    // An unpaced render waits for the open or start on its way, so it plays what a direct call would.
    while (pending()) {
        if (!disk::unpaced()) return false;
        disk::wake();
        std::this_thread::yield();
    }
    std::unique_lock<std::mutex> hold(work_, std::try_to_lock);
    if (!hold.owns_lock()) {
        if (!disk::unpaced()) return false;
        hold.lock();
    }
    if (!playing_ || !file_) return false;
    if (clock() < dueMs_) return false;
    *value = current_;
    takeEvents();
    return true;
}

void MidiFromDisk::perform(int input, float value) {
    if (void (*hook)() = operationHook.load()) hook();
    const int number = midi::truncated(value);
    if (input == 0) {
        if (number == 0) close();
        else openFile(number);
    } else {
        startTrack(number);
    }
}

void MidiFromDisk::prepareInput(float value, int index) {
    preparedHere = {};
    if (index != 0 && index != 1) return;
    const int number = midi::truncated(value);
    if (index == 0 && number != 0 && (number < 1 || number > static_cast<int>(names_.size()))) return;  // kin refuses
    // Its turn comes once what other threads posted is carried out (the disk
    // thread does that at once); it waits here, outside the claim, so that its
    // refusal still reaches the front end. Else kin posts it behind them.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    uint32_t seq = done_.load(std::memory_order_acquire);
    while (!posted_.compare_exchange_strong(seq, seq + 1, std::memory_order_acq_rel)) {
        if (std::chrono::steady_clock::now() >= limit) return;
        disk::wake();
        std::this_thread::yield();
        seq = done_.load(std::memory_order_acquire);
    }
    try {
        std::lock_guard<std::mutex> hold(work_);
        perform(index, value);
    } catch (...) {
        done_.store(seq + 1, std::memory_order_release);
        throw;
    }
    done_.store(seq + 1, std::memory_order_release);
    preparedHere = {this, index, value};
}

void MidiFromDisk::post(int input, float value) {
    if (!diskThread_) {  // no disk thread: the open runs here, as it always did
        std::lock_guard<std::mutex> hold(work_);
        perform(input, value);
        return;
    }
    // Inputs reach the object one at a time (the claim): one producer at a time.
    if (requests_.writable() == 0) {
        if (engine_) engine_->appendError("midiFromDisk:: too many starts at once; this one is left out.", id_);
        return;
    }
    const Request request{posted_.fetch_add(1, std::memory_order_acq_rel), input, value};
    requests_.push(&request, 1);
    disk::wake();
}

void MidiFromDisk::serviceDisk() {
    for (const Request* front = requests_.front(); front; front = requests_.front()) {
        if (front->seq != done_.load(std::memory_order_acquire)) return;  // (a prepared one is on its way)
        Request request;
        requests_.pop(&request, 1);
        try {
            std::lock_guard<std::mutex> hold(work_);
            perform(request.input, request.value);
        } catch (const QelError& error) {
            if (engine_) engine_->appendError(error.text(), id_);
        } catch (...) {
        }
        done_.store(request.seq + 1, std::memory_order_release);
    }
}

bool MidiFromDisk::kin(float value, int index) {
    const bool prepared = preparedHere.object == this && preparedHere.input == index && preparedHere.value == value;
    preparedHere = {};
    if (index != 0 && index != 1) return false;
    const int number = midi::truncated(value);
    if (index == 0 && number != 0 && (number < 1 || number > static_cast<int>(names_.size())))
        throw QelError("midiFromDisk: this filename number does not exist.");
    if (!prepared) post(index, value);
    return false;
}

bool MidiFromDisk::conversate(char* text) {
    if (std::strcmp(text, "reset") == 0) {
        std::lock_guard<std::mutex> hold(namesLock_);
        names_.clear();
        return false;
    }
    if (text[0] == '_') return false;
    if (static_cast<int>(names_.size()) >= kMaxNames) throw QelError("midiFromDisk: can't handle more than 128 files.");
    std::lock_guard<std::mutex> hold(namesLock_);
    names_.emplace_back(text);
    return false;
}

}  // namespace midifiles
