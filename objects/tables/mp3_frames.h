// MPEG audio frame headers and the frame index that makes MP3 files seekable.
// The index is built a slice at a time, reading only the four header bytes of
// each frame (through a small window, so a slice costs few reads).
#pragma once

#include <cstdint>
#include <vector>

namespace mp3 {

// A 32-bit big-endian frame header: sync, version, layer, bit rate, sample
// rate and emphasis must all be legal values.
bool validHeader(uint32_t header);

int versionBits(uint32_t header);   // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
int layer(uint32_t header);         // 1, 2 or 3
int sampleRate(uint32_t header);    // Hz
int bitrateKbps(uint32_t header);
int samplesPerFrame(uint32_t header);
int frameBytes(uint32_t header);    // the whole frame with its header
int channels(uint32_t header);      // 1 for single-channel mode, else 2

// Where the audio begins: after an ID3v2 tag found in the first bytes
// (`head` holds the file's first `length` bytes, at most 4096 searched).
int64_t audioStart(const unsigned char* head, int length);

class Mp3FrameIndex {
public:
    struct Entry {
        int64_t offset;       // byte offset of the frame header
        int64_t firstSample;  // samples of all earlier frames
        int32_t samples;
    };

    Mp3FrameIndex();

    // Begins at the first frame header; the file stays owned by the caller.
    void start(int file, int64_t firstHeader, int64_t fileSize);
    void clear();

    // Indexes up to `frames` more frames; true once complete.
    bool advance(int frames = 500);
    void complete() { while (!advance(1 << 20)) {} }

    bool isComplete() const { return position_ >= fileSize_; }
    int64_t totalSamples() const;
    const std::vector<Entry>& entries() const { return entries_; }

    // The entry whose samples contain `sample`, or null.
    const Entry* find(int64_t sample) const;

private:
    bool readHeader(int64_t at, uint32_t& header);

    int file_ = -1;
    int64_t position_ = 0;
    int64_t fileSize_ = 0;
    std::vector<Entry> entries_;
    std::vector<unsigned char> window_;
    int64_t windowStart_ = -1;
    int windowLength_ = 0;
};

}  // namespace mp3
