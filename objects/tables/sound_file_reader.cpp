/*
 * Turns a sound file into blocks of two float channels. open() closes the previous file, resolves
 * the path and tries the back ends until one accepts; the winner sets kind_, which readBlock and
 * seekFrame use to pick their branch. Vorbis and MPEG decode into byte buffers with a fill mark
 * and a read mark, and a seek has to reset these. MPEG length and seeks come from index_, which
 * the caller must complete first. close() frees the back end but keeps position_ and the format
 * fields, so they can still be read after the file has closed itself at its end.
 */
#include "objects/tables/sound_file_reader.h"

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "objects/core/qel_error.h"
#include "objects/tables/download_list.h"
#include "platform/regular_file.h"
#include "platform/thread.h"

namespace tables {

namespace {

constexpr float kScale16 = 1.0f / 32767.0f;  // 32767, not 32768: -32768 reads a little below -1
constexpr float kScale8 = 1.0f / 128.0f;
// Number of byte positions after the audio start at which openMpeg looks for a valid frame header.
constexpr int kHeaderSearch = 2048;
constexpr int kWavChunk = 4096;
// Decoding from an index entry starts a few frames early: a layer III frame
// takes part of its data from up to 511 bytes before it (the bit reservoir),
// and its first output overlaps the frame before. The start is also a
// multiple of 8 frames from the first one, where the synthesis filter's
// rotating buffer stands as in a decode from the beginning, so a seek gives
// bit for bit the samples of a whole decode.
constexpr int kMpegPrerollFrames = 3;
// The distance back must reach this many bytes as well as kMpegPrerollFrames, because small frames
// would otherwise cover too little of the reservoir: three frames of 144 bytes are only 432 bytes.
constexpr int kMpegPrerollBytes = 1024;
// Bounds the walk back when frames are so small that kMpegPrerollBytes would need more of them.
constexpr int kMpegPrerollLimit = 16;
constexpr int kMpegSynthPeriod = 8;

size_t readStdio(void* to, size_t size, size_t count, void* file) { return std::fread(to, size, count, static_cast<FILE*>(file)); }
int seekStdio(void* file, ogg_int64_t offset, int whence) {
    return file ? fseeko(static_cast<FILE*>(file), static_cast<off_t>(offset), whence) : -1;
}
// Runs from ov_clear, so after a successful Vorbis open the stream belongs to the OggVorbis_File
// and must not be closed separately.
int closeStdio(void* file) { return std::fclose(static_cast<FILE*>(file)); }
long tellStdio(void* file) { return static_cast<long>(ftello(static_cast<FILE*>(file))); }
const ov_callbacks kStdioCallbacks = {readStdio, seekStdio, closeStdio, tellStdio};

bool readExactly(FILE* file, unsigned char* to, size_t count) { return std::fread(to, 1, count, file) == count; }

// The casts come before the shifts because a byte of 128 or more shifted left by 24 would not fit
// in a signed int.
uint32_t little32(const unsigned char* b) { return b[0] | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24); }
uint16_t little16(const unsigned char* b) { return static_cast<uint16_t>(b[0] | (b[1] << 8)); }

// Moves forward a byte at a time until the last four bytes read are `tag`.
bool slideTo(FILE* file, unsigned char window[4], const char* tag) {
    // The caller must have filled all four window bytes. Searching by bytes rather than by chunk
    // lengths passes over unknown chunks, but also matches the tag inside another chunk's
    // contents.
    while (std::memcmp(window, tag, 4) != 0) {
        const int next = std::fgetc(file);
        if (next == EOF) return false;
        std::memmove(window, window + 1, 3);
        window[3] = static_cast<unsigned char>(next);
    }
    return true;
}

// Repeats short reads until `count` bytes are in or the file ends. Errors also just stop it, so
// the result is the number of bytes obtained and never negative. Positioned reads leave the
// descriptor's own file offset alone.
ssize_t preadAll(int file, void* to, size_t count, int64_t at) {
    size_t done = 0;
    while (done < count) {
        const ssize_t got = pread(file, static_cast<char*>(to) + done, count - done, at + static_cast<int64_t>(done));
        // An interrupted call has read nothing and is simply repeated; treating it as an error
        // would look like the end of the file.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

}  // namespace

// An empty name gives false, which also keeps back() from being called on an empty string.
bool endsInThree(const std::string& path) { return !path.empty() && path.back() == '3'; }

SoundFileReader::SoundFileReader() : libraries_(soundlib::current()) { setbuffersize(buffersize); }

SoundFileReader::~SoundFileReader() { close(); }

// Capacity only grows. After 4096 and then 512, block_ is 512 but capacity_ stays 4096, so
// setBlockLength can go back up to 4096 without allocating. The scratch space holds at least two
// channels even before a file has set channels_.
void SoundFileReader::setbuffersize(int frames) {
    buffersize = std::max(1, frames);
    if (buffersize > capacity_) {
        capacity_ = buffersize;
        scratch_.assign(static_cast<size_t>(capacity_) * std::max(2, channels_), 0.0f);
    }
    block_ = buffersize;
}

// Clamping to capacity_ keeps readSndfile within scratch_, which is sized for capacity_ frames.
void SoundFileReader::setBlockLength(int frames) { block_ = std::clamp(frames, 1, capacity_); }

int64_t SoundFileReader::totalFrames() const {
    if (kind_ == kNone) return 0;
    // For MPEG the figure comes from the frame index, so it is the length of the file only once
    // that index is complete.
    return kind_ == kMpeg ? index_.totalSamples() : total_;
}

void SoundFileReader::advanceIndex(int frames) {
    // Does nothing for other kinds or a finished index, so callers may call it freely.
    if (!indexIncomplete()) return;
    platform::noteFileAccess();
    index_.advance(frames);
}

void SoundFileReader::open(const std::string& path, const char* owner) {
    close();
    platform::noteFileAccess();
    const std::string local = DownloadList::instance().resolve(path);
    // The test looks at the name the caller gave, not at the resolved local file, whose name may
    // end differently.
    const bool three = endsInThree(path);
    // The order decides the back end. Vorbis is tried whatever the name; a name ending in '3' then
    // goes to MPEG and never to libsndfile, other names the reverse. The WAV parser needs no
    // library and comes last, so it still serves plain WAV files when the libraries are switched
    // off.
    const bool opened = !local.empty() && ((libraries_.vorbisfile && openVorbis(local)) ||
                                           (three && libraries_.mpglib && openMpeg(local)) ||
                                           (!three && libraries_.libsnd && openSndfile(local)) || openWav(local));
    // The missing-decoder text appears only after the WAV parser has refused the file too.
    if (!opened) {
        close();
        if (three && !libraries_.mpglib)
            throw QelError::format("%s:: \"mpglib\" library not found to decode file - %s", owner, path.c_str());
        throw QelError::format("%s:: sample not found or invalid - %s", owner, path.c_str());
    }
    position_ = 0;
}

// May be called at any time and repeatedly: each resource is tested before release and reset
// afterwards, so nothing is freed twice. It also serves an open that failed half-way.
void SoundFileReader::close() {
    if (wav_) std::fclose(wav_);
    wav_ = nullptr;
    // The handle is tested besides kind_, because a decoder may exist before openMpeg has set the
    // kind.
    if (kind_ == kMpeg || mpeg_.handle) mpglib::ExitMP3(&mpeg_);
    if (mpegFile_ >= 0) ::close(mpegFile_);
    mpegFile_ = -1;
    index_.clear();
    if (sndfile_) sf_close(sndfile_);
    sndfile_ = nullptr;
    if (vorbis_) ov_clear(vorbis_.get());
    vorbis_.reset();
    kind_ = kNone;
}

// ---- Ogg Vorbis -------------------------------------------------------------

bool SoundFileReader::openVorbis(const std::string& path) {
    FILE* file = platform::openRegularStream(path, "rb");
    if (!file) return false;
    auto vorbis = std::make_unique<OggVorbis_File>();
    // From success on, the stream is owned by the Vorbis object, which is why the refusal below
    // uses ov_clear and not fclose.
    if (ov_open_callbacks(file, vorbis.get(), nullptr, 0, kStdioCallbacks) < 0) {
        std::fclose(file);  // a failed open leaves the file to its owner
        return false;
    }
    const vorbis_info* info = ov_info(vorbis.get(), -1);
    if (!info || info->channels < 1 || info->rate < 1) {
        ov_clear(vorbis.get());
        return false;
    }
    vorbis_ = std::move(vorbis);
    vorbisChannels_ = info->channels;
    // No link has this number, so the first ov_read always looks up the channel count of its link.
    vorbisLink_ = -1;
    // A mono file is reported as two channels; the true count, needed to step through the decoded
    // bytes, is in vorbisChannels_.
    channels_ = std::max(2, info->channels);
    rate_ = static_cast<int>(info->rate);
    bits_ = 16;
    const ogg_int64_t total = ov_pcm_total(vorbis_.get(), -1);
    // ov_pcm_total gives a negative error code when the length cannot be found; that becomes 0.
    total_ = total > 0 ? total : 0;
    pcm_.resize(kVorbisPcm);
    pcmFill_ = pcmRead_ = 0;
    scale_ = kScale16;
    offset_ = 0.0f;
    kind_ = kVorbis;
    return true;
}

// Empties pcm_ frame by frame and refills it with ov_read when it runs out. What is left in pcm_
// at the end of a call is delivered by the next one. Channels beyond the second are skipped by the
// frame step.
int SoundFileReader::readVorbis(float* left, float* right, int frames) {
    int done = 0;
    int holes = 0;
    while (done < frames) {
        if (pcmRead_ >= pcmFill_) {
            int link = 0;
            const long got = ov_read(vorbis_.get(), pcm_.data(), kVorbisPcm, 0, 2, 1, &link);
            // Up to fifteen holes are skipped within one call; the sixteenth fails this test and
            // ends the read below, so damaged data cannot hold the loop for long.
            if (got == OV_HOLE && ++holes < 16) continue;  // a gap in the data, not its end
            if (got <= 0) break;
            if (link != vorbisLink_) {  // a chained stream may change its channel count
                const vorbis_info* info = ov_info(vorbis_.get(), link);
                vorbisChannels_ = info ? info->channels : vorbisChannels_;
                vorbisLink_ = link;
            }
            pcmFill_ = static_cast<int>(got);
            pcmRead_ = 0;
        }
        // Worked out after the refill, since a new link may have changed vorbisChannels_.
        const int frameBytes = 2 * vorbisChannels_;
        while (done < frames && pcmRead_ + frameBytes <= pcmFill_) {
            int16_t l, r;
            std::memcpy(&l, pcm_.data() + pcmRead_, 2);
            if (vorbisChannels_ > 1) std::memcpy(&r, pcm_.data() + pcmRead_ + 2, 2);
            else r = l;
            left[done] = l * scale_;
            right[done] = r * scale_;
            pcmRead_ += frameBytes;
            ++done;
        }
        // Drops a tail shorter than one frame. Without this the refill test at the top would stay
        // false while the inner loop could copy nothing, and the outer loop would never end.
        if (pcmRead_ + frameBytes > pcmFill_) pcmRead_ = pcmFill_;
    }
    return done;
}

// ---- MPEG audio --------------------------------------------------------------

bool SoundFileReader::openMpeg(const std::string& path) {
    const int file = platform::openRegularFile(path, O_RDONLY);
    if (file < 0) return false;
    struct stat info;
    if (fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(file);
        return false;
    }
    const int64_t size = info.st_size;
    unsigned char head[4096];
    const ssize_t headLength = preadAll(file, head, sizeof head, 0);
    // The header search begins where audioStart places the audio, judged from the first 4096
    // bytes.
    const int64_t start = mp3::audioStart(head, static_cast<int>(headLength));

    // Three bytes more than the search range, so that a header at the last position, 2047, can be
    // read whole: 2047 + 4 = 2051.
    unsigned char search[kHeaderSearch + 3];
    const ssize_t searchLength = preadAll(file, search, sizeof search, start);
    int64_t first = -1;
    uint32_t header = 0;
    for (ssize_t p = 0; p < kHeaderSearch && p + 4 <= searchLength; ++p) {
        // The header bytes are joined with the first one highest, the order in which MPEG frame
        // headers are stored.
        const uint32_t h = (uint32_t(search[p]) << 24) | (uint32_t(search[p + 1]) << 16) |
                           (uint32_t(search[p + 2]) << 8) | search[p + 3];
        if (mp3::validHeader(h)) {
            first = start + p;
            header = h;
            break;
        }
    }
    if (first < 0) {
        ::close(file);
        return false;
    }
    // Must be set before startMpegAt, which reads through mpegFile_, not through the local
    // descriptor.
    mpegFile_ = file;
    index_.start(file, first, size);
    mpegInput_.resize(kMpegInput);
    mpegOutput_.resize(kMpegOutput);
    // Decoding a first piece is part of the acceptance test: bytes that merely look like a header
    // are not enough. On failure the state is undone here and mpegFile_ goes back to -1, or
    // close() would close the same descriptor number again.
    if (!startMpegAt(first)) {
        mpglib::ExitMP3(&mpeg_);
        ::close(file);
        mpegFile_ = -1;
        index_.clear();
        return false;
    }
    rate_ = mp3::sampleRate(header);
    // The decoder's own count is preferred; the header's is the fallback while none has been
    // reported.
    channels_ = mpeg_.channels > 0 ? mpeg_.channels : mp3::channels(header);
    bits_ = 16;
    scale_ = kScale16;
    offset_ = 0.0f;
    kind_ = kMpeg;
    return true;
}

// A fresh decoder fed from `offset`: true when the first piece decodes.
bool SoundFileReader::startMpegAt(int64_t offset) {
    if (!mpglib::InitMP3(&mpeg_)) return false;
    // Discards samples decoded before the restart, which would otherwise be delivered as if they
    // came from the new offset.
    mpegDecoded_ = mpegRead_ = 0;
    const ssize_t got = preadAll(mpegFile_, mpegInput_.data(), kMpegInput, offset);
    // The file offset of the next piece to feed; refillMpeg goes on from here.
    mpegInputAt_ = offset + std::max<ssize_t>(got, 0);
    if (got <= 0) return false;
    int done = 0;
    if (mpglib::decodeMP3(&mpeg_, mpegInput_.data(), static_cast<int>(got), mpegOutput_.data(), kMpegOutput, &done) !=
        mpglib::MP3_OK)
        return false;
    mpegDecoded_ = done;
    return true;
}

// More decoded samples: from the decoder alone, or with the next input piece.
bool SoundFileReader::refillMpeg() {
    mpegDecoded_ = mpegRead_ = 0;
    int done = 0;
    // The decoder is drained before more is fed, because one piece holds far more than one output
    // buffer. At 128 kbit/s and 44100 Hz a frame is about 418 bytes, so 16384 bytes hold some 39
    // frames of 4608 output bytes each, against a buffer of 8192.
    int answer = mpglib::decodeMP3(&mpeg_, nullptr, 0, mpegOutput_.data(), kMpegOutput, &done);
    while (answer == mpglib::MP3_NEED_MORE) {
        const ssize_t got = preadAll(mpegFile_, mpegInput_.data(), kMpegInput, mpegInputAt_);
        // The end of the file and a failed read look the same here: both end the stream.
        if (got <= 0) return false;
        mpegInputAt_ += got;
        answer = mpglib::decodeMP3(&mpeg_, mpegInput_.data(), static_cast<int>(got), mpegOutput_.data(), kMpegOutput, &done);
    }
    if (answer != mpglib::MP3_OK) return false;
    if (mpeg_.channels > 0) channels_ = mpeg_.channels;
    mpegDecoded_ = done;
    return true;
}

// Copies decoded frames out of mpegOutput_ and calls refillMpeg when less than a frame is left. A
// result below `frames` means that no more could be decoded.
int SoundFileReader::readMpeg(float* left, float* right, int frames) {
    int done = 0;
    while (done < frames) {
        const int frameBytes = 2 * std::clamp(channels_, 1, 2);
        if (mpegRead_ + frameBytes > mpegDecoded_ && !refillMpeg()) break;
        const char* at = mpegOutput_.data();
        while (done < frames && mpegRead_ + frameBytes <= mpegDecoded_) {
            int16_t l, r;
            std::memcpy(&l, at + mpegRead_, 2);
            if (frameBytes == 4) std::memcpy(&r, at + mpegRead_ + 2, 2);
            else r = l;
            left[done] = l * scale_;
            right[done] = r * scale_;
            mpegRead_ += frameBytes;
            ++done;
        }
    }
    return done;
}

// ---- libsndfile --------------------------------------------------------------

bool SoundFileReader::openSndfile(const std::string& path) {
    SF_INFO info{};
    const int descriptor = platform::openRegularFile(path, O_RDONLY);
    if (descriptor < 0) return false;
    SNDFILE* file = sf_open_fd(descriptor, SFM_READ, &info, SF_TRUE);
    if (!file) {
        ::close(descriptor);  // libsndfile closes it only once it is open
        return false;
    }
    if (info.channels < 1 || info.samplerate < 1) {
        sf_close(file);
        return false;
    }
    sndfile_ = file;
    channels_ = info.channels;
    rate_ = info.samplerate;
    bits_ = 16;
    total_ = info.frames;
    // Sized now that the channel count is known, so that reading need not allocate: 4096 frames of
    // 3 channels take 12288 floats.
    scratch_.assign(static_cast<size_t>(capacity_) * std::max(2, channels_), 0.0f);
    kind_ = kSndfile;
    return true;
}

// libsndfile delivers floats that are already scaled, 16-bit samples by 1/32768, so scale_ is not
// applied. The same WAV file therefore reads very slightly smaller here than through readWav.
int SoundFileReader::readSndfile(float* left, float* right, int frames) {
    if (channels_ == 1) {
        // Mono goes straight into the caller's buffer without passing through scratch_.
        const sf_count_t got = sf_readf_float(sndfile_, left, frames);
        const int n = got > 0 ? static_cast<int>(got) : 0;
        std::copy(left, left + n, right);
        return n;
    }
    const sf_count_t got = sf_readf_float(sndfile_, scratch_.data(), frames);
    const int n = got > 0 ? static_cast<int>(got) : 0;
    // Only the first two of the interleaved channels are kept.
    for (int i = 0; i < n; ++i) {
        left[i] = scratch_[static_cast<size_t>(i) * channels_];
        right[i] = scratch_[static_cast<size_t>(i) * channels_ + 1];
    }
    return n;
}

// ---- WAV read by the reader itself --------------------------------------------

bool SoundFileReader::openWav(const std::string& path) {
    FILE* file = platform::openRegularStream(path, "rb");
    if (!file) return false;
    auto refuse = [&] {
        std::fclose(file);
        return false;
    };
    unsigned char b[20];
    // The four size bytes between the two tags are not checked.
    if (!readExactly(file, b, 12) || std::memcmp(b, "RIFF", 4) != 0 || std::memcmp(b + 8, "WAVE", 4) != 0) return refuse();
    unsigned char window[4];
    if (!readExactly(file, window, 4) || !slideTo(file, window, "fmt ")) return refuse();
    // Chunk length, format tag, channels, rate, byte rate, block align, bits.
    if (!readExactly(file, b, 20)) return refuse();
    // Offsets count from the chunk length at 0: tag at 4, channels at 6, rate at 8, bits at 18.
    const int tag = little16(b + 4);
    const int channels = little16(b + 6);
    const uint32_t rate = little32(b + 8);
    const int bits = little16(b + 18);
    // Tag 1 is plain PCM. The upper limit on the rate keeps it within the int that rate_ is.
    if (tag != 1 || channels < 1 || channels > 1000 || rate < 1 || rate > 0x7FFFFFFF || (bits != 8 && bits != 16))
        return refuse();
    // The search starts right after the 16 standard format bytes, so any extension of the format
    // chunk is passed over on the way to the data tag.
    if (!readExactly(file, window, 4) || !slideTo(file, window, "data") || !readExactly(file, b, 4)) return refuse();
    const int64_t length = little32(b);

    struct stat info;
    const int64_t start = ftello(file);
    // If fstat fails, this is 0 and the file opens with no frames. Otherwise the smaller of
    // claimed and present bytes counts: 8 claimed and 6 present in 16-bit stereo give 6 / 2 / 2 =
    // 1 frame.
    const int64_t available = fstat(fileno(file), &info) == 0 ? std::max<int64_t>(0, info.st_size - start) : 0;
    wav_ = file;
    width_ = bits / 8;
    channels_ = channels;
    rate_ = static_cast<int>(rate);
    bits_ = bits;
    dataStart_ = start;
    // A file cut short holds fewer frames than its header claims.
    total_ = std::min(length, available) / width_ / channels;
    wavDelivered_ = 0;
    // Holds at least one whole frame, so perChunk in readWav cannot be 0. The widest accepted
    // frame, 1000 channels of 16 bits, takes 2000 bytes, two to a chunk.
    wavBytes_.resize(std::max<size_t>(kWavChunk, static_cast<size_t>(width_) * channels));
    scale_ = bits == 8 ? kScale8 : kScale16;
    // 8-bit WAV samples are unsigned around 128, so 1 is taken off after scaling: 0 gives -1, 128
    // gives 0 and 255 gives 0.9921875.
    offset_ = bits == 8 ? 1.0f : 0.0f;
    kind_ = kWav;
    return true;
}

int SoundFileReader::readWav(float* left, float* right, int frames) {
    const int frameBytes = width_ * channels_;
    const int perChunk = static_cast<int>(wavBytes_.size()) / frameBytes;
    int done = 0;
    // Stops at the end of the data chunk; chunks that follow it in the file must not be read as
    // samples.
    frames = static_cast<int>(std::min<int64_t>(frames, total_ - wavDelivered_));
    while (done < frames) {
        const int want = std::min(perChunk, frames - done);
        const int got = static_cast<int>(std::fread(wavBytes_.data(), static_cast<size_t>(frameBytes), static_cast<size_t>(want), wav_));
        for (int i = 0; i < got; ++i) {
            const unsigned char* frame = wavBytes_.data() + static_cast<size_t>(i) * frameBytes;
            float l, r;
            if (width_ == 1) {
                l = frame[0] * scale_ - offset_;
                r = channels_ > 1 ? frame[1] * scale_ - offset_ : l;
            } else {
                l = static_cast<int16_t>(little16(frame)) * scale_ - offset_;
                r = channels_ > 1 ? static_cast<int16_t>(little16(frame + 2)) * scale_ - offset_ : l;
            }
            left[done + i] = l;
            right[done + i] = r;
        }
        done += got;
        // A short fread means the file gave out earlier than total_ promised; the frames already
        // converted still count.
        if (got < want) break;
    }
    wavDelivered_ += done;
    return done;
}

// ---- reading and positioning ---------------------------------------------------

int SoundFileReader::readBlock(float* left, float* right) {
    const int frames = block_;
    int got = 0;
    if (kind_ != kNone) platform::noteFileAccess();
    switch (kind_) {
    case kWav: got = readWav(left, right, frames); break;
    case kMpeg: got = readMpeg(left, right, frames); break;
    case kSndfile: got = readSndfile(left, right, frames); break;
    case kVorbis: got = readVorbis(left, right, frames); break;
    case kNone: break;
    }
    // Clears the part that was not filled, so the caller can use the whole block whatever the
    // count; with no file open that is all of it.
    std::fill(left + got, left + frames, 0.0f);
    std::fill(right + got, right + frames, 0.0f);
    position_ += got;
    // A short block is taken as the end of the file. After the close further calls return 0 and
    // silence, and position_ keeps the frame count reached.
    if (kind_ != kNone && got < frames && !keepOpenAtEnd_) close();
    return got;
}

// Moves so that the next readBlock starts at `frame`. What happens past the end depends on the
// kind: WAV clamps to its end, MPEG returns false, and the other two leave it to their library.
bool SoundFileReader::seekFrame(int64_t frame) {
    if (frame < 0) return false;
    if (kind_ != kNone) platform::noteFileAccess();
    switch (kind_) {
    case kWav: {
        frame = std::min(frame, total_);
        if (fseeko(wav_, static_cast<off_t>(dataStart_ + frame * width_ * channels_), SEEK_SET) != 0) return false;
        // Both counters move together: readWav works out the frames left from wavDelivered_, not
        // from position_.
        wavDelivered_ = position_ = frame;
        return true;
    }
    case kSndfile: {
        const sf_count_t at = sf_seek(sndfile_, frame, SEEK_SET);
        if (at < 0) return false;
        position_ = at;
        return true;
    }
    case kVorbis: {
        if (ov_pcm_seek(vorbis_.get(), frame) != 0) return false;
        // The buffered samples belong to the old place and must go.
        pcmFill_ = pcmRead_ = 0;
        position_ = ov_pcm_tell(vorbis_.get());
        return true;
    }
    case kMpeg: {
        const mp3::Mp3FrameIndex::Entry* target = index_.find(frame);
        if (!target) return false;
        const mp3::Mp3FrameIndex::Entry* first = index_.entries().data();
        const mp3::Mp3FrameIndex::Entry* start = target;
        // Walks back until both the frame and the byte minimum are met, or the limit or the first
        // entry is reached. With 417-byte frames, entry 100 goes to 97 (1251 bytes); with 144-byte
        // frames it takes eight steps, to 92 (1152 bytes).
        for (int back = 0; start > first && back < kMpegPrerollLimit &&
                           (back < kMpegPrerollFrames || target->offset - start->offset < kMpegPrerollBytes);
             ++back)
            --start;
        // Rounds down to a multiple of 8 entries from the first: 97 becomes 96, and 92 becomes 88.
        start -= (start - first) % kMpegSynthPeriod;
        const mp3::Mp3FrameIndex::Entry& from = *start;
        if (!startMpegAt(from.offset)) {
            close();
            return true;  // the file is gone; the caller sees it closed
        }
        position_ = from.firstSample;
        // Decode and drop the samples before the target.
        for (int64_t skip = frame - from.firstSample; skip > 0;) {
            const int frameBytes = 2 * std::clamp(channels_, 1, 2);
            if (mpegRead_ + frameBytes > mpegDecoded_ && !refillMpeg()) {
                close();
                return true;
            }
            // Only whole frames already decoded can be dropped in one round; a full stereo buffer
            // holds 8192 / 4 = 2048 of them, so longer skips take several refills.
            const int64_t available = (mpegDecoded_ - mpegRead_) / frameBytes;
            const int64_t dropped = std::min(skip, available);
            mpegRead_ += static_cast<int>(dropped) * frameBytes;
            skip -= dropped;
            position_ += dropped;
        }
        return true;
    }
    case kNone: break;
    }
    return false;
}

bool SoundFileReader::seekSeconds(double seconds) {
    // Written as a negated comparison so that NaN is refused along with negative times.
    if (!(seconds >= 0.0)) return false;
    if (kind_ == kVorbis) {
        platform::noteFileAccess();
        if (ov_time_seek(vorbis_.get(), seconds) != 0) return false;
        pcmFill_ = pcmRead_ = 0;
        position_ = static_cast<int64_t>(ov_time_tell(vorbis_.get()) * rate_);
        return true;
    }
    // The fraction is cut off: 0.5 s at 44100 Hz is frame 22050, and a time between two frames
    // goes to the earlier one.
    return seekFrame(static_cast<int64_t>(seconds * rate_));
}

}  // namespace tables
