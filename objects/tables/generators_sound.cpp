/*
 * Fills tables from sound files. The two generators, sample and hrtf, check their arguments and
 * settle on a path, a channel and a number of frames to skip; readSample then decodes the file
 * block by block into the table. For sample the path comes from the text of the second argument,
 * while hrtf builds it from the angles and probes the disk for a measurement that exists. The
 * table is sized from the length the reader reports and afterwards cut to what was really decoded.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "objects/core/qel_error.h"
#include "objects/tables/generator_support.h"
#include "objects/tables/sound_file_folder.h"
#include "objects/tables/sound_file_reader.h"
#include "objects/tables/sound_generators.h"
#include "platform/regular_file.h"

namespace tables::gen {

namespace {

// Sets both the reader's block size and the length of the two buffers it writes to, so these must
// change together.
constexpr int kReadFrames = 2048;

bool canOpen(const std::string& path) {
    const int file = platform::openRegularFile(path, O_RDONLY);
    if (file < 0) return false;
    ::close(file);
    return true;
}

void readSample(TableContent& out, int size, const std::string& file, int skip, int channel) {
    SoundFileReader reader;
    reader.setbuffersize(kReadFrames);
    reader.open(file, "table");
    // The length of an MPEG file is known once every frame is indexed (the
    // index reads on its own, so decoding still starts at the beginning).
    if (reader.kind() == SoundFileReader::kMpeg) reader.frameIndex().complete();
    int64_t frames = reader.totalFrames();
    // The size limits where reading ends in the file, not how much is kept: size 1000 with skip
    // 200 gives at most 800 samples.
    if (size != -1) frames = std::min<int64_t>(frames, size);
    frames -= skip;
    if (frames < 0) throw QelError("table:: sample: your read offset is bigger than the given size or bigger than the filesize.");
    allocate(out, frames, "table:: sample: not enough memory for wavetable.");

    std::vector<float> left(kReadFrames), right(kReadFrames);
    const std::vector<float>& chosen = channel == 0 ? left : right;
    int64_t passed = 0, copied = 0;
    while (copied < frames && reader.isOpen()) {
        const int got = reader.readBlock(left.data(), right.data());
        int from = 0;
        if (passed < skip) {
            // Skipped frames are decoded and thrown away. With skip 3000 the first block of 2048
            // is dropped whole, and a full second block is copied from frame 952 on.
            from = static_cast<int>(std::min<int64_t>(got, skip - passed));
            passed += from;
        }
        const int64_t take = std::min<int64_t>(got - from, frames - copied);
        std::copy(chosen.begin() + from, chosen.begin() + from + take, out.data.begin() + copied);
        copied += take;
        // Without this, a reader that stays open but delivers nothing would keep the loop running
        // for ever.
        if (got == 0) break;
    }
    out.data.resize(static_cast<size_t>(copied));
    out.sampleRate = reader.sampleRate();
}

}  // namespace

// A quoted name may contain spaces and runs to the closing quote, or to the end if there is none;
// an unquoted one stops at the first space.
std::string sampleFileName(const std::string& text) {
    size_t at = text.find_first_not_of(' ');
    if (at == std::string::npos) return "";
    if (text[at] == '"') {
        const size_t close = text.find('"', at + 1);
        return text.substr(at + 1, close == std::string::npos ? std::string::npos : close - at - 1);
    }
    return text.substr(at, text.find(' ', at) - at);
}

void sample(TableContent& out, const std::vector<TableArg>& arguments) {
    const Args a(arguments);
    if (a.count() < 2) throw QelError("table:: sample: can't make sample table without at least the size and the filename.");
    int channel = 0;
    if (a.count() >= 4) {
        // NaN becomes INT_MIN here and fails the test below.
        channel = truncToInt(a[3]);
        if (channel != 0 && channel != 1) throw QelError("table:: sample: can only readout channel 0 or 1.");
    }
    int skip = 0;
    if (a.count() >= 3) {
        skip = truncToInt(a[2]);
        if (skip < 0) throw QelError("table:: sample: skip can't be negative.");
    }
    const int size = truncToInt(a[0]);
    if (size < 0 && size != -1) throw QelError("table:: sample: size can't be negative.");
    readSample(out, size, sampleFileName(arguments[1].text), skip, channel);
}

HrtfChoice chooseHrtf(const std::string& folder, int elevation, int azimuth, bool diffuse, int leftRight) {
    // The magnitude goes to a multiple of 10; a remainder of 5 or less rounds towards zero.
    int magnitude = std::abs(elevation);
    // So 15 becomes 10 and 16 becomes 20; the sign is put back on the next line, making −16 into
    // −20.
    magnitude = magnitude % 10 <= 5 ? magnitude - magnitude % 10 : magnitude - magnitude % 10 + 10;
    const int level = std::clamp(elevation < 0 ? -magnitude : magnitude, -90, 90);
    const std::string set = std::string(folder.empty() || folder == "." ? "" : folder + "/") + (diffuse ? "diffuse" : "compact");

    HrtfChoice choice;
    char name[64];
    for (int a = azimuth <= 180 ? azimuth : azimuth - 180;; ++a) {
        std::snprintf(name, sizeof name, "/H%ie%03ia.wav", level, a);
        choice.file = set + name;
        // Tries one degree higher until a file opens; 180 is taken without a probe, which ends the
        // search.
        if (a >= 180 || canOpen(choice.file)) break;
    }
    choice.channel = azimuth <= 180 ? leftRight : (leftRight == 0 ? 1 : 0);
    return choice;
}

void hrtf(TableContent& out, const std::vector<TableArg>& arguments) {
    const Args a(arguments);
    if (a.count() < 4)
        throw QelError("hrtf:: need at least four parameters (elevation <-90,90> , azimuth <0,360> (0=front of noose), which set, leftRight <0 or 1>)");
    const int elevation = truncToInt(a[0]);
    const int azimuth = truncToInt(a[1]);
    const bool diffuse = truncToInt(a[2]) == 1;
    const int leftRight = truncToInt(a[3]);
    if (elevation < -90 || elevation > 90 || azimuth < 0 || azimuth > 360 || leftRight < 0 || leftRight > 1)
        throw QelError("hrtf:: wrong parameters...check elevation (between -90 and 90) and azimuth (between 0 and 360)");
    const HrtfChoice choice = chooseHrtf(soundFileFolder(), elevation, azimuth, diffuse, leftRight);
    // Size −1 with no skip reads the whole file.
    readSample(out, -1, choice.file, 0, choice.channel);
}

}  // namespace tables::gen
