#include "io/files/audio_from_disk.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "objects/core/engine_services.h"
#include "objects/core/qel_error.h"
#include "objects/core/text.h"
#include "objects/tables/sound_file_tags.h"

namespace files {

namespace {

constexpr const char* kIndexing = "Please wait untill the mp3-file is completely indexed";
constexpr const char* kUnavailable = "The time you are requesting to scroll to, is unavailable.";

// Truncation that gives an impossible number for NaN and huge values.
int truncated(float value) {
    return std::isfinite(value) && std::fabs(value) < 2e9f ? static_cast<int>(value) : -1000000;
}

}  // namespace

AudioFromDisk::AudioFromDisk(EngineServices* engine, int id) : engine_(engine), id_(id) {
    kins = 5;
    aouts = 2;
    kouts = 0;
    names_.reserve(kMaxNames);
    setbuffersize(buffersize);
    diskThread_ = disk::add(this);
    if (!diskThread_)
        for (ReadAhead& stream : streams_) stream.fillHereWith(&lock_);  // decode in `process` rather than not at all
}

AudioFromDisk::~AudioFromDisk() {
    if (diskThread_) disk::remove(this);
}

void AudioFromDisk::setbuffersize(int samples) {
    buffersize = samples;
    for (ReadAhead& stream : streams_) {
        stream.setCapacity(std::max(SpeedStage::kBuffer, samples));
        stream.setBlockLength(SpeedStage::kBuffer);
    }
    stage_.setBlockSize(samples);
}

void AudioFromDisk::setsamplerate(int samplesPerSecond) {
    rate_ = samplesPerSecond;
    stage_.setEngineRate(samplesPerSecond);
}

int AudioFromDisk::following() const {
    const int next = next_.load(std::memory_order_relaxed);
    if (next != -1) return next;
    const int current = current_.load(std::memory_order_relaxed);
    switch (endMode_.load(std::memory_order_relaxed)) {
    case 1: return current;
    case 2: return current + 1;
    default: return 0;
    }
}

void AudioFromDisk::predictionChangedLocked() {
    // A prefetched or refused next file is opened again (the names may have changed).
    const int prefetch = 1 - playing_.load(std::memory_order_relaxed);
    if (slot_[prefetch].load(std::memory_order_relaxed) != kPlaying) slot_[prefetch].store(kIdle, std::memory_order_release);
    disk::wake();
}

void AudioFromDisk::advanceIndexLocked() {
    const int slices = indexSlices_.exchange(0, std::memory_order_relaxed) + 1;
    if (!playing().isOpen()) return;
    for (int i = 0; i < slices; ++i) playing().reader().advanceIndex();
}

void AudioFromDisk::select(int number) {
    ReadAhead& stream = playing();
    if (number == 0) {
        stream.close();
        stage_.restart();
        current_.store(-1, std::memory_order_relaxed);
        predictionChangedLocked();
        return;
    }
    if (number < 1 || number > static_cast<int>(names_.size()))
        throw QelError("audioFromDisk: this filename number does not exist.");
    stalled_ = false;
    dryReported_ = false;
    indexSlices_.store(0, std::memory_order_relaxed);
    stream.open(names_[static_cast<size_t>(number - 1)], "audioFromDisk");
    stage_.restart();
    current_.store(number, std::memory_order_relaxed);
    next_.store(-1, std::memory_order_relaxed);
    predictionChangedLocked();
}

void AudioFromDisk::seekFraction(double fraction) {
    ReadAhead& stream = playing();
    tables::SoundFileReader& reader = stream.reader();
    if (!stream.isOpen()) return;
    const int64_t target = static_cast<int64_t>(static_cast<double>(reader.totalFrames()) * fraction);
    if (reader.kind() == tables::SoundFileReader::kMpeg) {
        if (reader.indexIncomplete()) throw QelError(kIndexing);
        if (!reader.frameIndex().find(target)) throw QelError(kUnavailable);
    }
    if (reader.seekFrame(target)) {
        stream.restart();
        stage_.dropBuffered();
    }
}

void AudioFromDisk::seekSeconds(double seconds) {
    ReadAhead& stream = playing();
    tables::SoundFileReader& reader = stream.reader();
    if (!stream.isOpen()) return;
    if (reader.kind() == tables::SoundFileReader::kMpeg) {
        if (reader.indexIncomplete()) throw QelError(kIndexing);
        if (!reader.frameIndex().find(static_cast<int64_t>(seconds * reader.sampleRate()))) throw QelError(kUnavailable);
    }
    if (reader.seekSeconds(seconds)) {
        stream.restart();
        stage_.dropBuffered();
    }
}

bool AudioFromDisk::kin(float value, int index) {
    std::lock_guard<std::mutex> hold(lock_);
    advanceIndexLocked();
    switch (index) {
    case 0: select(truncated(value)); break;
    case 1: endMode_.store(truncated(value), std::memory_order_relaxed); disk::wake(); break;
    case 2: stage_.setSpeedPercent(value); break;
    case 3:
        if (!(value >= 0.0f && value <= 100.0f)) throw QelError("audioFromDisk:: 4th input: only a number between 0 and 100 is allowed.");
        seekFraction(value / 100.0);
        break;
    case 4:
        if (!(value >= 0.0f)) throw QelError("audioFromDisk:: 5th input: time can't be negative.");
        seekSeconds(value);
        break;
    default: break;
    }
    return false;
}

void AudioFromDisk::serviceDisk() {
    // A chunk at a time under the lock, so a command waits at most for one chunk.
    for (bool worked = true; worked;) {
        std::lock_guard<std::mutex> hold(lock_);
        worked = false;
        const int playing = playing_.load(std::memory_order_acquire);
        const int prefetch = 1 - playing;
        // (the reader's own state: the consumer's belongs to `process`)
        for (int i = indexSlices_.exchange(0, std::memory_order_relaxed); i > 0; --i) streams_[playing].reader().advanceIndex();
        if (streams_[playing].fill(ReadAhead::kChunk)) worked = true;

        int want = following();
        if (want < 1 || want > static_cast<int>(names_.size())) continue;
        int state = slot_[prefetch].load(std::memory_order_acquire);
        if (state == kPlaying || state == kBusy || state == kFailed + want) continue;  // taken meanwhile, or refused
        if (state == want) {
            if (streams_[prefetch].fill(ReadAhead::kChunk)) worked = true;
            continue;
        }
        if (!slot_[prefetch].compare_exchange_strong(state, kBusy, std::memory_order_acq_rel)) continue;
        try {
            streams_[prefetch].open(names_[static_cast<size_t>(want - 1)], "audioFromDisk", 0);
            slot_[prefetch].store(want, std::memory_order_release);
        } catch (...) {
            slot_[prefetch].store(kFailed + want, std::memory_order_release);
        }
        worked = true;
    }
}

bool AudioFromDisk::endOfFile() {
    int number;
    const int next = next_.load(std::memory_order_relaxed);
    const int current = current_.load(std::memory_order_relaxed);
    const int mode = endMode_.load(std::memory_order_relaxed);
    if (next != -1) {
        number = next;
    } else if (mode == 1) {
        number = current;
    } else if (mode == 2) {
        number = current + 1;
    } else {
        return false;  // stays silent; the current number stays
    }
    if (number == 0) {
        next_.store(-1, std::memory_order_relaxed);
        stage_.restart();
        current_.store(-1, std::memory_order_relaxed);
        return false;
    }
    if (number < 1 || number > static_cast<int>(names_.size())) {
        next_.store(-1, std::memory_order_relaxed);
        stalled_ = true;  // a missing number: silence, no retry every block
        return false;
    }
    // The disk thread has opened (or is opening) the same number in the other slot.
    const int old = playing_.load(std::memory_order_relaxed);
    const int fresh = 1 - old;
    for (;;) {
        int state = slot_[fresh].load(std::memory_order_acquire);
        if (state == number && slot_[fresh].compare_exchange_strong(state, kPlaying, std::memory_order_acq_rel)) break;
        if (state == kFailed + number) {
            next_.store(-1, std::memory_order_relaxed);
            stalled_ = true;  // a file that does not open: silence, no retry every block
            return false;
        }
        if (!diskThread_) {
            serviceDisk();
        } else if (disk::unpaced()) {
            disk::wake();
            std::this_thread::yield();
        } else {
            reportDry();
            return false;  // silence now, the next block tries again
        }
    }
    slot_[old].store(kIdle, std::memory_order_release);  // free for the file after this one
    playing_.store(fresh, std::memory_order_release);
    stage_.play(&streams_[fresh]);
    stage_.restart();
    stalled_ = false;
    current_.store(number, std::memory_order_relaxed);
    next_.store(-1, std::memory_order_relaxed);
    disk::wake();
    return streams_[fresh].isOpen();
}

void AudioFromDisk::reportDry() {
    if (!dryReported_ && engine_) engine_->appendError(kDry, id_);
    dryReported_ = true;
}

void AudioFromDisk::process(float** /*ins*/, float** outs) {
    indexSlices_.fetch_add(1, std::memory_order_relaxed);
    const int n = buffersize;
    int produced = stage_.process(outs[0], outs[1], n);
    if (stage_.source().tookDry()) reportDry();
    // A file that ends inside the block goes on with the next one (or itself
    // again) at once, so loops and chains have no gap.
    for (int chained = 0; produced < n && current_.load(std::memory_order_relaxed) != -1 && !stalled_ &&
                          !stage_.source().isOpen() && chained < 2;
         ++chained) {
        if (!endOfFile()) break;
        const int more = stage_.process(outs[0] + produced, outs[1] + produced, n - produced);
        if (stage_.source().tookDry()) reportDry();
        if (more == 0) stalled_ = true;  // an empty file would be reopened every block
        produced += more;
    }
    producedLastBlock_ = produced;
    if (kouts == 2 && engine_) {
        engine_->sendNow(static_cast<float>(produced), id_, 0);
        const ReadAhead& stream = stage_.source();
        const float seconds = stream.isOpen() && stream.sampleRate() > 0
                                  ? static_cast<float>(static_cast<double>(stream.position()) / stream.sampleRate())
                                  : 0.0f;
        engine_->sendNow(seconds, id_, 1);
    }
}

void AudioFromDisk::replaceList(const char* text) {
    std::vector<std::string> names;
    const char* at = text;
    while (*at) {
        while (*at == ' ') ++at;
        if (!*at) break;
        const char* start = at;
        const char* end;
        if (*at == '"') {
            start = ++at;
            while (*at && *at != '"') ++at;
            end = at;
            if (*at) ++at;
        } else {
            while (*at && *at != ' ') ++at;
            end = at;
        }
        if (end == start) continue;
        if (static_cast<int>(names.size()) == kMaxNames)
            throw QelError("audioFromDisk:: it is not allowed to have more than 128 filenames.");
        names.emplace_back(start, end);
    }
    names_ = std::move(names);
    names_.reserve(kMaxNames);
}

bool AudioFromDisk::conversate(char* text) {
    std::lock_guard<std::mutex> hold(lock_);
    advanceIndexLocked();
    ReadAhead& stream = playing();
    tables::SoundFileReader& reader = stream.reader();
    if (std::strcmp(text, "_UP") == 0) {
        if (kouts == 0) kouts = 2;
        return false;
    }
    if (std::strcmp(text, "_DWN") == 0) {
        if (kouts == 2) kouts = 0;
        return false;
    }
    if (std::strncmp(text, "_getTag ", 8) == 0) {
        const char* field = text + 8;
        const char* blank = std::strchr(field, ' ');
        const std::string name = blank ? std::string(field, blank) : std::string(field);
        const std::string path = blank ? std::string(blank + 1) : std::string();
        const std::string value = tables::getTag(path, name);
        text::reply(text, "%s", value.c_str());
        return true;
    }
    if (std::strcmp(text, "_getSizeNow") == 0) {
        if (stream.isOpen() && reader.indexIncomplete()) throw QelError(kIndexing);
        text::reply(text, "%i", stream.isOpen() ? static_cast<int>(reader.totalFrames()) : 0);
        return true;
    }
    if (std::strcmp(text, "_isPlaying") == 0) {
        text::reply(text, "%s", stream.isOpen() ? "true" : "false");
        return true;
    }
    if (text[0] == '_') return false;
    if (std::strcmp(text, "reset") == 0) {
        names_.clear();
        predictionChangedLocked();
        return false;
    }
    if (std::strcmp(text, "quant") == 0) {
        text::reply(text, "%i", producedLastBlock_);
        return true;
    }
    if (std::strncmp(text, "setnext ", 8) == 0) {
        next_.store(text::readInt(text + 8), std::memory_order_relaxed);
        stalled_ = false;
        predictionChangedLocked();
        return false;
    }
    if (std::strcmp(text, "getplaying") == 0) {
        text::reply(text, "%i", current_.load(std::memory_order_relaxed));
        return true;
    }
    if (text[0] == '"') {
        replaceList(text);
        predictionChangedLocked();
        return false;
    }
    if (static_cast<int>(names_.size()) >= kMaxNames) throw QelError("audioFromDisk: can't handle more than 128 files.");
    names_.emplace_back(text);
    return false;
}

}  // namespace files
