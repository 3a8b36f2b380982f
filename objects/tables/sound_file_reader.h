// Reads sound files block by block as two float channels, for the `sample`
// and `hrtf` generators and for `audioFromDisk`. Back ends, tried in this
// order: Ogg Vorbis (libvorbisfile), MPEG audio for names ending in '3'
// (the mpglib calls), libsndfile for other names, and a WAV parser of its own.
// Names that are HTTP addresses are resolved through the DownloadList.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "objects/core/patch_object.h"
#include "objects/tables/mp3_frames.h"
#include "objects/tables/mpglib.h"
#include "objects/tables/sound_libraries.h"

struct OggVorbis_File;
struct sf_private_tag;

namespace tables {

class SoundFileReader : public PatchObject {
public:
    enum Kind { kNone = -1, kWav = 0, kMpeg = 1, kSndfile = 2, kVorbis = 3 };

    static constexpr int kMpegInput = 16384;  // bytes fed to the decoder at a time
    static constexpr int kMpegOutput = 8192;  // bytes of decoded 16-bit samples
    static constexpr int kVorbisPcm = 2048;

    // The back ends available now (QEL_DISABLE_LIBS) are fixed for the reader's life.
    SoundFileReader();
    ~SoundFileReader() override;

    // The frames one read delivers; grows the scratch space when needed.
    void setbuffersize(int frames) override;
    // Changes the frames per read without allocating, up to the reserved capacity.
    void setBlockLength(int frames);
    int blockLength() const { return block_; }

    // Closes any open file, then opens `path`; throws "<owner>:: sample not
    // found or invalid - <path>", the missing-decoder text for names ending
    // in '3', or the download list's texts.
    void open(const std::string& path, const char* owner);
    void close();

    // Up to blockLength() frames into left and right (a mono file fills both
    // alike); the rest of both buffers is zero. At the end of the file the
    // file is closed (unless kept open for seeks). Never throws or allocates.
    int readBlock(float* left, float* right);
    // A read-ahead keeps the file open at its end: it may still be moved.
    void keepOpenAtEnd(bool keep) { keepOpenAtEnd_ = keep; }

    Kind kind() const { return kind_; }
    bool isOpen() const { return kind_ != kNone; }
    int channels() const { return channels_; }
    int sampleRate() const { return rate_; }
    int bits() const { return bits_; }
    int64_t totalFrames() const;
    int64_t position() const { return position_; }
    const soundlib::Availability& libraries() const { return libraries_; }

    // MPEG files: the frame index, grown a slice at a time by the caller.
    mp3::Mp3FrameIndex& frameIndex() { return index_; }
    bool indexIncomplete() const { return kind_ == kMpeg && !index_.isComplete(); }
    void advanceIndex(int frames = 500);

    // Positioning. Returns false and leaves the position when this kind
    // cannot move there. MPEG seeks need the complete index (the caller
    // checks); a failing decoder closes the file.
    bool seekFrame(int64_t frame);
    bool seekSeconds(double seconds);  // Ogg Vorbis: a time seek; others by frame

private:
    bool openVorbis(const std::string& path);
    bool openMpeg(const std::string& path);
    bool openSndfile(const std::string& path);
    bool openWav(const std::string& path);

    int readWav(float* left, float* right, int frames);
    int readMpeg(float* left, float* right, int frames);
    int readSndfile(float* left, float* right, int frames);
    int readVorbis(float* left, float* right, int frames);
    bool refillMpeg();
    bool startMpegAt(int64_t offset);

    soundlib::Availability libraries_;
    Kind kind_ = kNone;
    int channels_ = 0;
    int rate_ = 0;
    int bits_ = 16;
    int64_t total_ = 0;
    int64_t position_ = 0;
    int block_ = 2;
    bool keepOpenAtEnd_ = false;
    int capacity_ = 0;
    float scale_ = 1.0f / 32767.0f;
    float offset_ = 0.0f;

    // WAV read by the reader itself.
    FILE* wav_ = nullptr;
    int width_ = 2;
    int64_t dataStart_ = 0;
    int64_t wavDelivered_ = 0;
    std::vector<unsigned char> wavBytes_;

    // MPEG audio.
    mpglib::mpstr mpeg_;
    int mpegFile_ = -1;
    int64_t mpegInputAt_ = 0;
    std::vector<char> mpegInput_;
    std::vector<char> mpegOutput_;
    int mpegDecoded_ = 0;  // bytes
    int mpegRead_ = 0;     // bytes
    mp3::Mp3FrameIndex index_;

    // libsndfile.
    sf_private_tag* sndfile_ = nullptr;
    std::vector<float> scratch_;

    // Ogg Vorbis.
    std::unique_ptr<OggVorbis_File> vorbis_;
    std::vector<char> pcm_;
    int pcmFill_ = 0;
    int pcmRead_ = 0;
    int vorbisChannels_ = 0;
    int vorbisLink_ = -1;
};

// True when the name ends in the character '3' (tried as MPEG audio).
bool endsInThree(const std::string& path);

}  // namespace tables
