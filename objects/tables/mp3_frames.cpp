/*
 * Decodes MPEG audio frame headers and chains them into an index from sample numbers to byte
 * offsets. After start(), advance() reads the header at position_, appends an entry and moves on
 * by the frame's own length, until a header fails or the file ends. readHeader serves these reads
 * from a window shared by successive calls. find() and totalSamples() see only what has been
 * indexed so far.
 */
#include "objects/tables/mp3_frames.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace mp3 {

namespace {

constexpr int kWindowBytes = 16384;
constexpr int kId3Search = 4096;

// Bit rates in kbit/s by [MPEG-1 or not][layer - 1][index].
constexpr int kBitrates[2][3][16] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
};

constexpr int kRates[4][3] = {
    {11025, 12000, 8000},  // MPEG-2.5 (version bits 0)
    {0, 0, 0},             // reserved
    {22050, 24000, 16000}, // MPEG-2
    {44100, 48000, 32000}, // MPEG-1
};

}  // namespace

// The functions below index tables with these bits and need a header that has passed this test:
// rate index 3 or layer bits 0 would read outside kRates or kBitrates. 0xFFFB9000 passes and
// decodes as MPEG-1, layer 3, 128 kbit/s, 44100 Hz.
bool validHeader(uint32_t h) {
    return (h & 0xFFE00000u) == 0xFFE00000u && ((h >> 19) & 3) != 1 && ((h >> 17) & 3) != 0 &&
           ((h >> 12) & 15) != 0 && ((h >> 12) & 15) != 15 && ((h >> 10) & 3) != 3 && (h & 3) != 2;
}

int versionBits(uint32_t h) { return static_cast<int>((h >> 19) & 3); }
int layer(uint32_t h) { return 4 - static_cast<int>((h >> 17) & 3); }
int sampleRate(uint32_t h) { return kRates[versionBits(h)][(h >> 10) & 3]; }
int bitrateKbps(uint32_t h) { return kBitrates[versionBits(h) == 3 ? 0 : 1][layer(h) - 1][(h >> 12) & 15]; }
int channels(uint32_t h) { return ((h >> 6) & 3) == 3 ? 1 : 2; }

int samplesPerFrame(uint32_t h) {
    if (layer(h) == 1) return 384;
    if (layer(h) == 2) return 1152;
    return versionBits(h) == 3 ? 1152 : 576;
}

int frameBytes(uint32_t h) {
    const int64_t bitrate = bitrateKbps(h);
    const int64_t rate = sampleRate(h);
    const int padding = static_cast<int>((h >> 9) & 1);
    // Layer I counts in 4-byte slots: its padding is one slot.
    if (layer(h) == 1) return static_cast<int>((12 * bitrate * 1000 / rate + padding) * 4);
    // For that header 1152 · 128 · 1000 / 44100 is cut to 3343, and / 8 to 417 bytes, or 418 with
    // padding.
    return static_cast<int>(samplesPerFrame(h) * bitrate * 1000 / rate / 8 + padding);
}

int64_t audioStart(const unsigned char* head, int length) {
    if (length < 10) return 0;
    const int searched = std::min(length, kId3Search);
    for (int m = 0; m + 2 < searched; ++m) {
        if (head[m] != 'I' || head[m + 1] != 'D' || head[m + 2] != '3') continue;
        if (m + 10 > length) return 0;
        const unsigned char* tag = head + m;
        if (tag[3] > 4) return 0;
        if (tag[5] & 0x0F) return 0;
        // Seven bits per byte: 00 00 02 01 is 257, so a tag at byte 0 without a footer puts the
        // audio at 10 + 257 = 267. The flag 0x10 adds a 10-byte footer.
        const int64_t size = (int64_t(tag[6]) << 21) + (int64_t(tag[7]) << 14) + (int64_t(tag[8]) << 7) + tag[9];
        return m + 10 + size + ((tag[5] & 0x10) ? 10 : 0);
    }
    return 0;
}

Mp3FrameIndex::Mp3FrameIndex() : window_(kWindowBytes) {}

void Mp3FrameIndex::start(int file, int64_t firstHeader, int64_t fileSize) {
    clear();
    file_ = file;
    position_ = firstHeader;
    fileSize_ = fileSize;
    uint32_t header;
    // Room for a constant-bit-rate file up front, so slices rarely allocate.
    if (readHeader(firstHeader, header) && validHeader(header) && frameBytes(header) > 0)
        entries_.reserve(static_cast<size_t>((fileSize - firstHeader) / frameBytes(header) + 16));
}

void Mp3FrameIndex::clear() {
    file_ = -1;
    position_ = fileSize_ = 0;
    entries_.clear();
    windowStart_ = -1;
    windowLength_ = 0;
}

// Refills the window from the requested offset when the four bytes are not all inside it. A failed
// read leaves the window empty, so old bytes are not reused for a later offset.
bool Mp3FrameIndex::readHeader(int64_t at, uint32_t& header) {
    if (at < windowStart_ || at + 4 > windowStart_ + windowLength_) {
        windowStart_ = at;
        windowLength_ = 0;
        if (file_ < 0) return false;
        ssize_t got;
        do got = pread(file_, window_.data(), window_.size(), at);
        while (got < 0 && errno == EINTR);
        if (got < 4) return false;
        windowLength_ = static_cast<int>(got);
    }
    const unsigned char* b = window_.data() + (at - windowStart_);
    header = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    return true;
}

bool Mp3FrameIndex::advance(int frames) {
    for (int i = 0; i < frames && !isComplete(); ++i) {
        uint32_t header;
        if (!readHeader(position_, header) || !validHeader(header)) {
            // An unreadable or illegal header ends the index here: position_ jumps to the file
            // size so that isComplete() holds and complete() stops looping.
            position_ = fileSize_;
            break;
        }
        const int64_t first = entries_.empty() ? 0 : entries_.back().firstSample + entries_.back().samples;
        entries_.push_back({position_, first, samplesPerFrame(header)});
        position_ += frameBytes(header);
    }
    return isComplete();
}

int64_t Mp3FrameIndex::totalSamples() const {
    return entries_.empty() ? 0 : entries_.back().firstSample + entries_.back().samples;
}

// Entries follow each other without gaps, so the last one starting at or before the sample is the
// only candidate. With starts 0, 1152 and 2304, sample 1152 finds the third as the first later
// start and steps back to the second. The final test rejects samples past the indexed end.
const Mp3FrameIndex::Entry* Mp3FrameIndex::find(int64_t sample) const {
    if (sample < 0) return nullptr;
    auto after = std::upper_bound(entries_.begin(), entries_.end(), sample,
                                  [](int64_t s, const Entry& e) { return s < e.firstSample; });
    if (after == entries_.begin()) return nullptr;
    const Entry& entry = *(after - 1);
    return sample < entry.firstSample + entry.samples ? &entry : nullptr;
}

}  // namespace mp3
