#include "io/files/audio_from_disk.h"

#include <cmath>
#include <cstring>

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
    stage_.setBlockSize(buffersize);
}

void AudioFromDisk::setbuffersize(int samples) {
    buffersize = samples;
    stage_.setBlockSize(samples);
}

void AudioFromDisk::setsamplerate(int samplesPerSecond) {
    rate_ = samplesPerSecond;
    stage_.setEngineRate(samplesPerSecond);
}

void AudioFromDisk::select(int number) {
    tables::SoundFileReader& reader = stage_.reader();
    if (number == 0) {
        reader.close();
        stage_.restart();
        current_ = -1.0f;
        return;
    }
    if (number < 1 || number > static_cast<int>(names_.size()))
        throw QelError("audioFromDisk: this filename number does not exist.");
    stalled_ = false;
    reader.open(names_[static_cast<size_t>(number - 1)], "audioFromDisk");
    stage_.restart();
    current_ = static_cast<float>(number);
    next_ = -1;
}

void AudioFromDisk::seekFraction(double fraction) {
    tables::SoundFileReader& reader = stage_.reader();
    if (!reader.isOpen()) return;
    const int64_t target = static_cast<int64_t>(static_cast<double>(reader.totalFrames()) * fraction);
    if (reader.kind() == tables::SoundFileReader::kMpeg) {
        if (reader.indexIncomplete()) throw QelError(kIndexing);
        if (!reader.frameIndex().find(target)) throw QelError(kUnavailable);
    }
    if (reader.seekFrame(target)) stage_.dropBuffered();
}

void AudioFromDisk::seekSeconds(double seconds) {
    tables::SoundFileReader& reader = stage_.reader();
    if (!reader.isOpen()) return;
    if (reader.kind() == tables::SoundFileReader::kMpeg) {
        if (reader.indexIncomplete()) throw QelError(kIndexing);
        if (!reader.frameIndex().find(static_cast<int64_t>(seconds * reader.sampleRate()))) throw QelError(kUnavailable);
    }
    if (reader.seekSeconds(seconds)) stage_.dropBuffered();
}

bool AudioFromDisk::kin(float value, int index) {
    stage_.reader().advanceIndex();
    switch (index) {
    case 0: select(truncated(value)); break;
    case 1: endMode_ = truncated(value); break;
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

bool AudioFromDisk::endOfFile() {
    int number;
    if (next_ != -1) {
        number = next_;
        next_ = -1;
    } else if (endMode_ == 1) {
        number = static_cast<int>(current_);
    } else if (endMode_ == 2) {
        number = static_cast<int>(current_) + 1;
    } else {
        return false;  // stays silent; the current number stays
    }
    try {
        select(number);
        return stage_.reader().isOpen();
    } catch (...) {
        stalled_ = true;  // a missing number or file: silence, no retry every block
        return false;
    }
}

void AudioFromDisk::process(float** /*ins*/, float** outs) {
    tables::SoundFileReader& reader = stage_.reader();
    reader.advanceIndex();
    const int n = buffersize;
    int produced = stage_.process(outs[0], outs[1], n);
    // A file that ends inside the block goes on with the next one (or itself
    // again) at once, so loops and chains have no gap.
    for (int chained = 0; produced < n && current_ != -1.0f && !stalled_ && !reader.isOpen() && chained < 2; ++chained) {
        if (!endOfFile()) break;
        const int more = stage_.process(outs[0] + produced, outs[1] + produced, n - produced);
        if (more == 0) stalled_ = true;  // an empty file would be reopened every block
        produced += more;
    }
    producedLastBlock_ = produced;
    if (kouts == 2 && engine_) {
        engine_->sendNow(static_cast<float>(produced), id_, 0);
        const float seconds = reader.isOpen() && reader.sampleRate() > 0
                                  ? static_cast<float>(static_cast<double>(reader.position()) / reader.sampleRate())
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
    tables::SoundFileReader& reader = stage_.reader();
    reader.advanceIndex();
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
        if (reader.indexIncomplete()) throw QelError(kIndexing);
        text::reply(text, "%i", static_cast<int>(reader.totalFrames()));
        return true;
    }
    if (std::strcmp(text, "_isPlaying") == 0) {
        text::reply(text, "%s", reader.isOpen() ? "true" : "false");
        return true;
    }
    if (text[0] == '_') return false;
    if (std::strcmp(text, "reset") == 0) {
        names_.clear();
        return false;
    }
    if (std::strcmp(text, "quant") == 0) {
        text::reply(text, "%i", producedLastBlock_);
        return true;
    }
    if (std::strncmp(text, "setnext ", 8) == 0) {
        next_ = text::readInt(text + 8);
        stalled_ = false;
        return false;
    }
    if (std::strcmp(text, "getplaying") == 0) {
        text::reply(text, "%i", static_cast<int>(current_));
        return true;
    }
    if (text[0] == '"') {
        replaceList(text);
        return false;
    }
    if (static_cast<int>(names_.size()) >= kMaxNames) throw QelError("audioFromDisk: can't handle more than 128 files.");
    names_.emplace_back(text);
    return false;
}

}  // namespace files
