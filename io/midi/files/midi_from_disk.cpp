#include "io/midi/files/midi_from_disk.h"

#include <chrono>
#include <cstring>

#include "io/midi/common/packed_message.h"
#include "objects/core/engine_services.h"
#include "objects/core/qel_error.h"
#include "objects/tables/download_list.h"

namespace midifiles {

namespace {

constexpr const char* kBadStatus =
    "midiFromDisk:: the track holds a status byte that is not a MIDI message; it is skipped.";

}  // namespace

double nowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

MidiFromDisk::MidiFromDisk(EngineServices* engine, int id) : engine_(engine), id_(id) {
    kins = 2;
    kouts = 1;
}

MidiFromDisk::~MidiFromDisk() { close(); }

void MidiFromDisk::close() {
    playing_ = false;
    if (file_) CloseSMF(file_);
    file_ = nullptr;
    tracks_ = 0;
}

void MidiFromDisk::openFile(int number) {
    if (number < 1 || number > static_cast<int>(names_.size()))
        throw QelError("midiFromDisk: this filename number does not exist.");
    close();
    const std::string path = tables::DownloadList::instance().resolve(names_[static_cast<size_t>(number - 1)]);
    int32_t format = 0, tracks = 0;
    file_ = path.empty() ? nullptr : OpenSMF(path.c_str(), &format, 'r', &tracks);
    // A division of 0 ticks gives no time at all: not a file that can be played.
    if (file_ && GetSMFResolution(file_) == 0) close();
    if (!file_)
        throw QelError::format("midiFromDisk:: sorry, the file '%s' does not exist or is not a MIDI file.",
                               path.empty() ? names_[static_cast<size_t>(number - 1)].c_str() : path.c_str());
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
    if (index != 0 || !playing_ || !file_) return false;
    if (clock() < dueMs_) return false;
    *value = current_;
    takeEvents();
    return true;
}

bool MidiFromDisk::kin(float value, int index) {
    const int number = midi::truncated(value);
    if (index == 0) {
        if (number == 0) close();
        else openFile(number);
    } else if (index == 1) {
        startTrack(number);
    }
    return false;
}

bool MidiFromDisk::conversate(char* text) {
    if (std::strcmp(text, "reset") == 0) {
        names_.clear();
        return false;
    }
    if (text[0] == '_') return false;
    if (static_cast<int>(names_.size()) >= kMaxNames) throw QelError("midiFromDisk: can't handle more than 128 files.");
    names_.emplace_back(text);
    return false;
}

}  // namespace midifiles
