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


// A start or seek the command thread prepared for the value it delivers next.
struct Prepared {
    const void* object = nullptr;
    int input = -1;
    float value = 0.0f;
};
thread_local Prepared preparedHere;

std::atomic<void (*)()> operationHook{nullptr};

}  // namespace

void AudioFromDisk::setOperationHook(void (*hook)()) { operationHook.store(hook); }

AudioFromDisk::AudioFromDisk(EngineServices* engine, int id) : engine_(engine), id_(id) {
    kins = 5;
    aouts = 2;
    kouts = 0;
    names_.reserve(kMaxNames);
    setbuffersize(buffersize);
    diskThread_ = disk::add(this);
    for (ReadAhead& stream : streams_) {
        if (!diskThread_) stream.fillHereWith(&lock_);  // decode in `process` rather than not at all
        // (the disk thread fills no stream while a start or seek is on its way)
        stream.stopWaitingWhile([](const void* self) { return static_cast<const AudioFromDisk*>(self)->pending(); }, this);
    }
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

void AudioFromDisk::predictionChanged() {
    // A prefetched, refused or half-opened next file is opened again (the names may have changed).
    const int roles = roles_.load(std::memory_order_acquire);
    const int prefetch = 3 - (roles & 3) - (roles >> 2);
    const int state = slot_[prefetch].load(std::memory_order_acquire);
    if (state != kPlaying && state != kSpare) slot_[prefetch].store(kIdle, std::memory_order_release);
    disk::wake();
}

void AudioFromDisk::advanceIndexLocked() {
    const int slices = indexSlices_.exchange(0, std::memory_order_relaxed);
    ReadAhead& stream = playing();
    if (!stream.isOpen()) return;
    for (int i = 0; i < slices; ++i) stream.reader().advanceIndex();
}

void AudioFromDisk::stop() {
    playing().closeConsumer();
    stage_.restart();
    current_.store(-1, std::memory_order_relaxed);
    predictionChanged();
}

// ---- producer side of starts and seeks (under operation_) ----

void AudioFromDisk::start(int number) {
    std::string name;
    int spare;
    {
        // Also waits out a disk pass that still saw the slots' old roles.
        std::lock_guard<std::mutex> hold(lock_);
        if (number < 1 || number > static_cast<int>(names_.size()))
            throw QelError("audioFromDisk: this filename number does not exist.");
        name = names_[static_cast<size_t>(number - 1)];
        spare = spareSlot();
    }
    indexSlices_.store(0, std::memory_order_relaxed);
    try {
        streams_[spare].open(name, "audioFromDisk");
    } catch (...) {
        // A file that does not open stops the one playing, as it always did.
        std::lock_guard<std::mutex> hold(lock_);
        playing().reader().close();
        throw;
    }
}

bool AudioFromDisk::seek(int input, float value) {
    ReadAhead* stream;
    ReadAhead* fresh;
    int64_t target = 0;
    {
        std::lock_guard<std::mutex> hold(lock_);
        advanceIndexLocked();
        stream = &playing();
        fresh = &streams_[spareSlot()];
        if (!stream->isOpen()) return false;
        tables::SoundFileReader& reader = stream->reader();
        if (input == 3) target = static_cast<int64_t>(static_cast<double>(reader.totalFrames()) * (value / 100.0));
        if (reader.kind() == tables::SoundFileReader::kMpeg) {
            if (reader.indexIncomplete()) throw QelError(kIndexing);
            const int64_t frame = input == 3 ? target : static_cast<int64_t>(static_cast<double>(value) * reader.sampleRate());
            if (!reader.frameIndex().find(frame)) throw QelError(kUnavailable);
        }
        // The reader (with its index) moves to a fresh ring; the disk thread
        // fills neither while a request is on its way.
        fresh->reader().close();
        stream->swapReader(*fresh);
    }
    tables::SoundFileReader& reader = fresh->reader();
    const bool moved = input == 3 ? reader.seekFrame(target) : reader.seekSeconds(value);
    if (!moved) {
        std::lock_guard<std::mutex> hold(lock_);
        stream->swapReader(*fresh);
        return false;
    }
    fresh->restart();
    return true;
}

void AudioFromDisk::perform(uint32_t seq, int input, float value, bool rethrow) {
    if (void (*hook)() = operationHook.load()) hook();
    const int number = input == 0 ? truncated(value) : 0;
    auto publish = [&](Outcome outcome) {
        uint32_t next = seq + 1;
        // Nothing for the consumer to take in: the next prepared value need not wait for it.
        if (outcome == kNothing && rethrow && posted_.compare_exchange_strong(next, seq, std::memory_order_acq_rel)) return;
        outcome_ = outcome;
        outcomeNumber_ = number;
        done_.store(seq + 1, std::memory_order_release);
    };
    try {
        if (input != 0) {
            publish(seek(input, value) ? kMoved : kNothing);
        } else if (number == 0) {
            publish(kStopped);
        } else {
            start(number);
            publish(kStarted);
        }
    } catch (const QelError& error) {
        if (!rethrow && engine_) engine_->appendError(error.text(), id_);  // before the outcome is taken in
        refused(seq, input, rethrow);
        if (rethrow) throw;
    } catch (...) {
        refused(seq, input, rethrow);
        if (rethrow) throw;
    }
}

void AudioFromDisk::refused(uint32_t seq, int input, bool prepared) {
    if (!prepared) {
        outcome_ = input == 0 ? kFailedStart : kNothing;
        done_.store(seq + 1, std::memory_order_release);
        return;
    }
    // The refusal goes back to the front end, and nothing waits for the
    // consumer: the next value from the front end is prepared as well.
    if (input == 0) playing().closeConsumer();  // a failed start stops the playing file, as it always did
    uint32_t next = seq + 1;
    if (posted_.compare_exchange_strong(next, seq, std::memory_order_acq_rel)) return;
    outcome_ = kNothing;  // a delivery was posted behind it meanwhile
    done_.store(seq + 1, std::memory_order_release);
}

void AudioFromDisk::prepareInput(float value, int index) {
    preparedHere = {};
    if (index == 0) {
        const int number = truncated(value);
        if (number < 1 || number > static_cast<int>(names_.size())) return;  // kin stops or refuses
    } else if (index == 3) {
        if (!(value >= 0.0f && value <= 100.0f)) return;
    } else if (index == 4) {
        if (!(value >= 0.0f)) return;
    } else {
        return;
    }
    // Only when nothing else is on its way (else the request waits its turn on the disk thread).
    uint32_t seq = applied_.load(std::memory_order_acquire);
    if (!posted_.compare_exchange_strong(seq, seq + 1, std::memory_order_acq_rel)) return;
    if (index != 0) indexSlices_.fetch_add(1, std::memory_order_relaxed);  // this input's index slice
    std::lock_guard<std::mutex> hold(operation_);
    perform(seq, index, value, true);
    preparedHere = {this, index, value};
}

void AudioFromDisk::post(int input, float value) {
    // Inputs reach the object one at a time (the claim): one producer at a time.
    if (requests_.writable() == 0) {
        if (engine_) engine_->appendError("audioFromDisk:: too many starts and seeks at once; this one is left out.", id_);
        return;
    }
    const Request request{posted_.fetch_add(1, std::memory_order_acq_rel), input, value};
    requests_.push(&request, 1);
    disk::wake();
}

bool AudioFromDisk::runRequest() {
    const uint32_t done = done_.load(std::memory_order_acquire);
    if (applied_.load(std::memory_order_acquire) != done) return false;  // the last outcome is not taken in yet
    const Request* front = requests_.front();
    if (!front || front->seq != done) return false;  // (a prepared one is on its way)
    Request request;
    requests_.pop(&request, 1);
    std::lock_guard<std::mutex> hold(operation_);
    perform(request.seq, request.input, request.value, false);
    return true;
}

// ---- consumer side ----

void AudioFromDisk::applyDone() {
    const uint32_t applied = applied_.load(std::memory_order_relaxed);
    if (done_.load(std::memory_order_acquire) == applied) return;
    const int roles = roles_.load(std::memory_order_relaxed);
    const int old = roles & 3;
    const int spare = roles >> 2;
    switch (outcome_) {
    case kStarted:
    case kMoved:
        slot_[spare].store(kPlaying, std::memory_order_release);
        slot_[old].store(kSpare, std::memory_order_release);
        roles_.store(spare | (old << 2), std::memory_order_release);
        stage_.play(&streams_[spare]);
        if (outcome_ == kMoved) {
            stage_.dropBuffered();
            break;
        }
        stage_.restart();
        stalled_ = false;
        dryReported_ = false;
        current_.store(outcomeNumber_, std::memory_order_relaxed);
        next_.store(-1, std::memory_order_relaxed);
        predictionChanged();
        break;
    case kFailedStart:
        streams_[old].closeConsumer();
        stalled_ = false;
        dryReported_ = false;
        break;
    case kStopped: stop(); break;
    case kNothing: break;
    }
    applied_.store(applied + 1, std::memory_order_release);
    disk::wake();
}

bool AudioFromDisk::settled() {
    for (applyDone(); pending(); applyDone()) {
        if (!diskThread_ && runRequest()) continue;
        if (!disk::unpaced()) return false;  // silence now, the next block looks again
        disk::wake();
        std::this_thread::yield();
    }
    return true;
}

bool AudioFromDisk::kin(float value, int index) {
    applyDone();
    const bool prepared = preparedHere.object == this && preparedHere.input == index && preparedHere.value == value;
    preparedHere = {};
    if (!prepared) indexSlices_.fetch_add(1, std::memory_order_relaxed);
    switch (index) {
    case 0: {
        const int number = truncated(value);
        if (number != 0 && (number < 1 || number > static_cast<int>(names_.size())))
            throw QelError("audioFromDisk: this filename number does not exist.");
        if (prepared) break;
        if (number == 0 && !pending()) stop();
        else post(0, value);
        break;
    }
    case 1: endMode_.store(truncated(value), std::memory_order_relaxed); disk::wake(); break;
    case 2: stage_.setSpeedPercent(value); break;
    case 3:
        if (!(value >= 0.0f && value <= 100.0f)) throw QelError("audioFromDisk:: 4th input: only a number between 0 and 100 is allowed.");
        if (!prepared) post(3, value);
        break;
    case 4:
        if (!(value >= 0.0f)) throw QelError("audioFromDisk:: 5th input: time can't be negative.");
        if (!prepared) post(4, value);
        break;
    default: break;
    }
    return false;
}

void AudioFromDisk::serviceDisk() {
    while (runRequest()) {
    }
    // A chunk at a time under the lock, so a command waits at most for one chunk.
    for (bool worked = true; worked;) {
        std::unique_lock<std::mutex> hold(lock_);
        worked = false;
        const int roles = roles_.load(std::memory_order_acquire);
        const int playing = roles & 3;
        const int prefetch = 3 - playing - (roles >> 2);
        if (!pending()) {
            // (the reader's own state: the consumer's belongs to `process`)
            for (int i = indexSlices_.exchange(0, std::memory_order_relaxed); i > 0; --i) streams_[playing].reader().advanceIndex();
            if (streams_[playing].fill(ReadAhead::kChunk)) worked = true;
        }

        const int want = following();
        if (want < 1 || want > static_cast<int>(names_.size())) continue;
        int state = slot_[prefetch].load(std::memory_order_acquire);
        if (state == kPlaying || state == kBusy || state == kSpare || state == kFailed + want) continue;  // taken meanwhile, or refused
        if (state == want) {
            if (streams_[prefetch].fill(ReadAhead::kChunk)) worked = true;
            continue;
        }
        if (!slot_[prefetch].compare_exchange_strong(state, kBusy, std::memory_order_acq_rel)) continue;
        const std::string name = names_[static_cast<size_t>(want - 1)];
        hold.unlock();  // the open runs outside the lock: the slot is ours while busy
        int outcome = want;
        try {
            streams_[prefetch].open(name, "audioFromDisk", 0);
        } catch (...) {
            outcome = kFailed + want;
        }
        int busy = kBusy;
        slot_[prefetch].compare_exchange_strong(busy, outcome, std::memory_order_acq_rel);  // else the prediction changed meanwhile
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
    // The disk thread has opened (or is opening) the same number in the prefetch slot.
    const int roles = roles_.load(std::memory_order_relaxed);
    const int old = roles & 3;
    const int spare = roles >> 2;
    const int fresh = 3 - old - spare;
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
    roles_.store(fresh | (spare << 2), std::memory_order_release);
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
    int produced = 0;
    if (!settled()) {
        // A start or seek is still on its way to the disk: silence until it is there.
        std::fill(outs[0], outs[0] + n, 0.0f);
        std::fill(outs[1], outs[1] + n, 0.0f);
    } else {
        produced = stage_.process(outs[0], outs[1], n);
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

bool AudioFromDisk::answerTag(char* text) {
    if (std::strncmp(text, "_getTag ", 8) != 0) return false;
    const char* field = text + 8;
    const char* blank = std::strchr(field, ' ');
    const std::string name = blank ? std::string(field, blank) : std::string(field);
    const std::string path = blank ? std::string(blank + 1) : std::string();
    const std::string value = tables::getTag(path, name);
    text::reply(text, "%s", value.c_str());
    return true;
}

bool AudioFromDisk::answerUnclaimed(char* text) {
    // A tag is read from the file named in the command, not from the object.
    if (!answerTag(text)) return false;
    indexSlices_.fetch_add(1, std::memory_order_relaxed);  // every command indexes a slice
    disk::wake();
    return true;
}

bool AudioFromDisk::conversate(char* text) {
    applyDone();
    std::lock_guard<std::mutex> hold(lock_);
    indexSlices_.fetch_add(1, std::memory_order_relaxed);  // every command indexes a slice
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
    if (answerTag(text)) return true;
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
        predictionChanged();
        return false;
    }
    if (std::strcmp(text, "quant") == 0) {
        text::reply(text, "%i", producedLastBlock_);
        return true;
    }
    if (std::strncmp(text, "setnext ", 8) == 0) {
        next_.store(text::readInt(text + 8), std::memory_order_relaxed);
        stalled_ = false;
        predictionChanged();
        return false;
    }
    if (std::strcmp(text, "getplaying") == 0) {
        text::reply(text, "%i", current_.load(std::memory_order_relaxed));
        return true;
    }
    if (text[0] == '"') {
        replaceList(text);
        predictionChanged();
        return false;
    }
    if (static_cast<int>(names_.size()) >= kMaxNames) throw QelError("audioFromDisk: can't handle more than 128 files.");
    names_.emplace_back(text);
    return false;
}

}  // namespace files
