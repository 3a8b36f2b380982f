/*
 * Records one or two channels of audio into a sound file, keeping disk work off the audio thread.
 * process() pushes interleaved samples into ring_, and pumpLocked(), run under fileLock_, moves
 * them to the file through libsndfile when it is available, or else through the WAV writer here.
 * Starts and stops at audio time travel through commands_, each stamped with the count of samples
 * queued before it, so each file begins and ends at an exact sample. Elsewhere start() and stop()
 * open and close the file directly, after first running whatever is pending.
 */
#include "io/files/audio_to_disk.h"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <thread>

#include "objects/core/engine_services.h"
#include "objects/core/file_names.h"
#include "objects/core/qel_error.h"
#include "objects/tables/sound_libraries.h"
#include "platform/thread.h"
#include "platform/regular_file.h"

namespace files {

namespace {

constexpr const char* kRunning =
    "audioToDisk:: it is not possible to change the number of in- and outputs because the audio is running.";

// Low byte first, as WAV requires, whatever the byte order of the machine: 300 becomes 44, then 1.
void put16(std::string& out, int v) {
    out += static_cast<char>(v & 255);
    out += static_cast<char>((v >> 8) & 255);
}
void put32(std::string& out, uint32_t v) {
    put16(out, static_cast<int>(v & 0xFFFF));
    put16(out, static_cast<int>(v >> 16));
}

// The range checks come before the cast because converting an out-of-range float to an integer is
// undefined. NaN fails both comparisons and so needs its own test. The result is symmetric, from
// -32767 to 32767, and truncates toward zero: 0.5 gives 16383.
int16_t toPcm(float v) {
    if (v > 1.0f) return 32767;
    if (v < -1.0f) return -32767;
    if (!(v == v)) return 0;  // NaN
    return static_cast<int16_t>(v * 32767.0f);
}

// How many bytes reached the file; less than `length` when a write failed.
size_t writeSome(int file, const void* bytes, size_t length) {
    const char* at = static_cast<const char*>(bytes);
    size_t done = 0;
    while (done < length) {
        const ssize_t written = ::write(file, at + done, length - done);
        // A signal that interrupts the call before anything is written is no failure, so the same
        // bytes are tried again.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        done += static_cast<size_t>(written);
    }
    return done;
}

bool writeAll(int file, const void* bytes, size_t length) { return writeSome(file, bytes, length) == length; }

// NaN, infinity and values too large for an int become -1000000, which the range checks in kin()
// reject. Ordinary values lose their fraction, so 2.9 selects 2.
int truncated(float value) { return std::isfinite(value) && std::fabs(value) < 2e9f ? static_cast<int>(value) : -1000000; }

}  // namespace

// Builds the 44-byte header of a 16-bit PCM file. The RIFF length leaves out its own first 8
// bytes, hence 36 plus the data: 1000 stereo frames give 4000 data bytes and a RIFF length of
// 4036.
std::string wavHeader(int channels, int rate, int64_t frames) {
    const uint32_t data = static_cast<uint32_t>(frames * channels * 2);
    std::string h = "RIFF";
    put32(h, data + 36);
    h += "WAVEfmt ";
    put32(h, 16);
    put16(h, 1);
    put16(h, channels);
    put32(h, static_cast<uint32_t>(rate));
    // Bytes per second: 2 channels at 48000 Hz give 192000.
    put32(h, static_cast<uint32_t>(channels * 16 * rate / 8));
    put16(h, channels * 2);
    put16(h, 16);
    h += "data";
    put32(h, data);
    return h;
}

AudioToDisk::AudioToDisk(EngineServices* engine, int id)
    : engine_(engine), id_(id), sndfileAvailable_(soundlib::current().libsnd) {
    ains = 1;
    kins = 3;
    kouts = 0;
    names_.emplace_back(kDefaultName);
    // Both scratch buffers hold a full chunk of two channels, the largest piece drainLocked()
    // takes at once.
    diskFrames_.assign(static_cast<size_t>(kDiskChunkFrames) * 2, 0.0f);
    pcm_.assign(static_cast<size_t>(kDiskChunkFrames) * 2, 0);
    // Sizes the ring before disk::add(), since the disk thread may service this object as soon as
    // it is listed.
    setbuffersize(buffersize);
    // Listed for its whole life, so a start at audio time takes no lock.
    diskThread_ = disk::add(this);
    recorders::add(this);
}

AudioToDisk::~AudioToDisk() {
    // Out of both lists first: their threads take fileLock_ while they hold their own lock.
    recorders::remove(this);
    if (diskThread_) disk::remove(this);
    diskThread_ = false;
    stop();
}

void AudioToDisk::setbuffersize(int samples) {
    buffersize = samples;
    interleaved_.assign(static_cast<size_t>(samples) * 2, 0.0f);
    // Room for a few hundred milliseconds, and for a few blocks however large.
    const size_t wanted = std::max<size_t>(kRingFrames, static_cast<size_t>(samples) * 4) * 2;
    std::lock_guard<std::mutex> guard(fileLock_);
    // Queued samples and pending commands must be dealt with first, because replacing the ring
    // discards its contents.
    pumpLocked();
    if (stopped_ && ring_.capacity() != wanted) {
        ring_.reset(wanted);
        // Both counters restart together: command positions are compared with samplesTaken_, so
        // the two must share one origin.
        samplesQueued_ = samplesTaken_ = 0;
    }
}

// The previous file must already be closed, as kin() ensures by calling stop(). If opening throws,
// the lines after it do not run, so accepting_ stays off and process() queues nothing.
void AudioToDisk::start(const std::string& path) {
    {
        std::lock_guard<std::mutex> guard(fileLock_);
        pumpLocked();
        openFileLocked(path, ains);
    }
    channels_ = ains;
    overrunReported_ = false;
    stopped_ = false;
    // Set last: the release store pairs with the acquire load in process(), which then sees the
    // new channels_.
    accepting_.store(true, std::memory_order_release);
}

void AudioToDisk::openFileLocked(const std::string& path, int channels) {
    failed_.store(false, std::memory_order_relaxed);
    frames_ = 0;
    framesInHeader_ = 0;
    fileChannels_ = channels;
    platform::noteFileAccess();
    if (sndfileAvailable_) {
        SF_INFO info{};
        info.samplerate = rate_;
        info.channels = channels;
        // Save formats 1 and 2 both give WAV here; only 3 gives AIFF.
        info.format = (saveFormat_ == 3 ? SF_FORMAT_AIFF : SF_FORMAT_WAV) | depthCode_;
        const int descriptor = platform::openRegularFile(path, O_RDWR | O_CREAT | O_TRUNC);
        // SF_TRUE hands the descriptor over, so sf_close() closes it too.
        sndfile_ = descriptor < 0 ? nullptr : sf_open_fd(descriptor, SFM_WRITE, &info, SF_TRUE);
        if (!sndfile_ && descriptor >= 0) ::close(descriptor);
        if (!sndfile_) throw QelError("audioToDisk: 1st controlinput:: can't make your output file.");
        // Without this libsndfile wraps samples beyond ±1 around.
        sf_command(sndfile_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    } else {
        file_ = platform::openRegularFile(path, O_WRONLY | O_CREAT | O_TRUNC);
        // A header for zero frames holds the first 44 bytes, so samples land after it. Later
        // headers go over it with pwrite(), which leaves the append position alone. This path
        // writes 16-bit WAV whatever saveFormat_ and depthCode_ say.
        const std::string header = wavHeader(channels, rate_, 0);
        if (file_ < 0 || !writeAll(file_, header.data(), header.size())) {
            if (file_ >= 0) ::close(file_);
            file_ = -1;
            throw QelError("audioToDisk: 1st controlinput:: can't make your .wav output file.");
        }
    }
    headerRefreshed_ = Clock::now();
}

bool AudioToDisk::stop() {
    std::lock_guard<std::mutex> guard(fileLock_);
    pumpLocked();  // a start or stop at audio time may still be pending
    // Also reached after a stop at audio time: the pump has just run that close and reported any
    // failure itself, so there is nothing left to tell the caller.
    if (stopped_) return true;
    stopped_ = true;
    accepting_.store(false, std::memory_order_release);
    // With accepting_ cleared, later process() calls add nothing, and what remains in the ring
    // belongs to this file.
    drainLocked(ring_.readable());
    return closeLocked();
}

// Audio thread: no file work and no lock here; the disk thread does it in order.
void AudioToDisk::stopAtAudioTime() {
    if (stopped_) return;
    // The stamp marks the end of the file: samples queued before this point still go into it.
    DiskCommand command{DiskCommand::kClose, samplesQueued_, 0, {}};
    if (!commands_.push(&command, 1)) {
        if (!commandsFullReported_ && engine_) engine_->appendError(kTooManyCommands, id_);
        commandsFullReported_ = true;
        // With no room for the command the state is left as it was, so the recording continues.
        return;
    }
    stopped_ = true;
    accepting_.store(false, std::memory_order_release);
}

// Expects a number from 1 to names_.size(), which kin() has checked.
void AudioToDisk::startAtAudioTime(int number) {
    DiskCommand command{DiskCommand::kOpen, samplesQueued_, ains, {}};
    const std::string& name = names_[static_cast<size_t>(number - 1)];
    // The braces above zeroed path, so copying at most one byte less than its size keeps it
    // terminated.
    std::memcpy(command.path, name.data(), std::min(name.size(), sizeof command.path - 1));
    if (!commands_.push(&command, 1)) {
        if (!commandsFullReported_ && engine_) engine_->appendError(kTooManyCommands, id_);
        commandsFullReported_ = true;
        return;
    }
    channels_ = ains;
    overrunReported_ = false;
    stopped_ = false;
    accepting_.store(true, std::memory_order_release);
    disk::wake();
}

// Leaves stopped_ alone. A later stop() therefore reaches closeLocked() again, which finds no open
// handle and merely returns the failure state.
void AudioToDisk::finishRecording() {
    accepting_.store(false, std::memory_order_release);
    std::lock_guard<std::mutex> guard(fileLock_);
    pumpLocked();
    closeLocked();
}

void AudioToDisk::serviceDisk() {
    std::lock_guard<std::mutex> guard(fileLock_);
    pumpLocked();
    // A regular refresh means that a file whose recording is cut off still has a header covering
    // most of its samples.
    if ((sndfile_ || file_ >= 0) && Clock::now() - headerRefreshed_ >= std::chrono::seconds(1)) refreshHeaderLocked();
}

void AudioToDisk::drainNow() {
    std::lock_guard<std::mutex> guard(fileLock_);
    pumpLocked();
}

// Merges samples and commands by position. With samplesTaken_ at 600, 900 samples in the ring and
// a command at 1000, it drains 400, runs the command, then drains the other 500 into whatever file
// is open by then.
void AudioToDisk::pumpLocked() {
    for (;;) {
        // The samples first, then the commands: a command queued after samples is then seen too.
        const size_t available = ring_.readable();
        const DiskCommand* next = commands_.front();
        if (!next) {
            drainLocked(available);
            return;
        }
        drainLocked(static_cast<size_t>(std::max<int64_t>(0, next->atSample - samplesTaken_)));
        if (samplesTaken_ < next->atSample) return;  // its samples are not all queued yet
        DiskCommand command;
        commands_.pop(&command, 1);
        if (command.kind == DiskCommand::kClose) {
            if (!closeLocked() && engine_) engine_->appendError(kWriteFailed, id_);
        } else {
            // No caller is waiting for this result, so an open failure goes to the engine's error
            // list. With no file open, drainLocked() then discards the samples that follow.
            try {
                // Harmless when a close command came just before; otherwise it keeps the earlier
                // handle from being overwritten while still open.
                closeLocked();
                openFileLocked(command.path, command.channels);
            } catch (const QelError& error) {
                if (engine_) engine_->appendError(error.text(), id_);
            }
        }
    }
}

// May be called with nothing open. Each step is written with ok last, so an earlier failure never
// skips a close.
bool AudioToDisk::closeLocked() {
    bool ok = !failed_.load(std::memory_order_relaxed);
    if (sndfile_) {
        ok = sf_close(sndfile_) == 0 && ok;
        sndfile_ = nullptr;
    }
    if (file_ >= 0) {
        // Only whole frames that were written count; the header says exactly that.
        const off_t end = 44 + static_cast<off_t>(frames_) * fileChannels_ * 2;
        const std::string header = wavHeader(fileChannels_, rate_, frames_);
        // Cuts off a partial frame left by a short write: 1000 stereo frames end at byte 4044.
        ok = ftruncate(file_, end) == 0 && ok;
        ok = pwrite(file_, header.data(), header.size(), 0) == static_cast<ssize_t>(header.size()) && ok;
        ok = ::close(file_) == 0 && ok;
        file_ = -1;
    }
    return ok;
}

void AudioToDisk::refreshHeaderLocked() {
    // Stamped before the early return, so an idle file is also looked at just once per interval.
    headerRefreshed_ = Clock::now();
    if (frames_ == framesInHeader_ || failed_.load(std::memory_order_relaxed)) return;
    framesInHeader_ = frames_;
    platform::noteFileAccess();
    if (sndfile_) {
        sf_command(sndfile_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    } else if (file_ >= 0) {
        const std::string header = wavHeader(fileChannels_, rate_, frames_);
        if (pwrite(file_, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size())) noteFailure();
    }
}

void AudioToDisk::drainLocked(size_t samples) {
    // At least 1, so the division below is defined before any file has set the channel count.
    const size_t perFrame = static_cast<size_t>(std::max(fileChannels_, 1));
    samples = std::min(samples, ring_.readable());
    while (samples > 0) {
        // Whole frames, except a stray remainder with no file to take it.
        size_t frames = std::min(samples / perFrame, static_cast<size_t>(kDiskChunkFrames));
        // Seven samples at two per frame give three frames, so six are taken; the last one makes
        // no frame and is taken alone and dropped.
        const size_t taken = frames ? frames * perFrame : samples;
        ring_.pop(diskFrames_.data(), taken);
        samples -= taken;
        // Dropped samples count as well, or the position would never reach the stamp of the next
        // command.
        samplesTaken_ += static_cast<int64_t>(taken);
        // After a failed write the rest is dropped, as the file holds what came before.
        if (frames == 0 || failed_.load(std::memory_order_relaxed) || (!sndfile_ && file_ < 0)) continue;
        platform::noteFileAccess();
        if (sndfile_) writeSndfile(diskFrames_.data(), static_cast<int>(frames));
        else writeOwn(diskFrames_.data(), static_cast<int>(frames));
    }
}

void AudioToDisk::noteFailure() {
    // The exchange lets only the first failure report; openFileLocked() clears the flag for the
    // next file.
    if (failed_.exchange(true, std::memory_order_relaxed)) return;
    if (engine_) engine_->appendError(kWriteFailed, id_);
}

void AudioToDisk::writeOwn(const float* frames, int count) {
    int16_t* out = pcm_.data();
    const int samples = count * fileChannels_;
    for (int i = 0; i < samples; ++i) out[i] = toPcm(frames[i]);
    const size_t bytes = static_cast<size_t>(samples) * sizeof(int16_t);
    // The header's 32-bit lengths end a WAV file just below 4 GiB.
    const bool fits = 36 + static_cast<uint64_t>(frames_) * fileChannels_ * 2 + bytes <= 0xFFFFFFFFu;
    if (!fits) {
        noteFailure();
        return;
    }
    // The frames that reached the file whole count, however the disk cut the write short.
    const size_t written = writeSome(file_, out, bytes);
    // The division drops a partial frame: 4098 bytes of stereo count as 1024 frames.
    frames_ += static_cast<int64_t>(written / (static_cast<size_t>(fileChannels_) * sizeof(int16_t)));
    if (written != bytes) noteFailure();
}

void AudioToDisk::writeSndfile(const float* frames, int count) {
    // Counts in frames, not samples, so the result compares directly with count.
    const sf_count_t written = sf_writef_float(sndfile_, frames, count);
    if (written > 0) frames_ += written;
    if (written != count) noteFailure();
}

// Mono passes the input buffer straight to the ring; stereo is interleaved first as left, right,
// left, right.
void AudioToDisk::process(float** ins, float** /*outs*/) {
    if (stopped_ || !accepting_.load(std::memory_order_acquire) || failed_.load(std::memory_order_relaxed)) return;
    const int n = buffersize;
    const float* frames = ins[0];
    if (channels_ == 2) {
        float* out = interleaved_.data();
        for (int i = 0; i < n; ++i) {
            out[2 * i] = ins[0][i];
            out[2 * i + 1] = ins[1][i];
        }
        frames = out;
    }
    const size_t count = static_cast<size_t>(n) * channels_;
    if (!diskThread_) {
        // No disk thread could be made: write here rather than lose the recording.
        if (ring_.push(frames, count)) samplesQueued_ += static_cast<int64_t>(count);
        drainNow();
        return;
    }
    while (!ring_.push(frames, count)) {
        if (!disk::unpaced()) {
            // A paced cycle never waits for the disk: the block is lost, and said so once.
            if (!overrunReported_ && engine_) engine_->appendError(kOverrun, id_);
            overrunReported_ = true;
            return;
        }
        disk::wake();  // an offline render waits, so the file stays exact
        std::this_thread::yield();
    }
    // Counted only once the push has succeeded, so command stamps match what the draining side
    // will take.
    samplesQueued_ += static_cast<int64_t>(count);
    // Wakes the disk thread once the ring is over half full, while there is still room for further
    // blocks.
    if (ring_.readable() * 2 > ring_.capacity()) disk::wake();
}

bool AudioToDisk::kin(float value, int index) {
    const int number = truncated(value);
    switch (index) {
    case 0: {
        // Checked before anything is stopped, so a bad number leaves the current recording
        // running. Zero is allowed and only stops.
        if (number != 0 && (number < 1 || number > static_cast<int>(names_.size())))
            throw QelError("audioToDisk:: that file number does not have a name.");
        if (platform::onAudioThread()) {
            // At audio time the disk thread closes and opens the files; its failures
            // reach the front end through the error list.
            stopAtAudioTime();
            if (number != 0) startAtAudioTime(number);
            break;
        }
        // The old file's failure is held back until the new recording has started, so a write
        // error there does not prevent the next start.
        const bool complete = stop();
        if (number != 0) start(names_[static_cast<size_t>(number - 1)]);
        if (!complete) throw QelError(kWriteFailed);  // of the recording that just ended
        break;
    }
    case 1:
        if (number < 1 || number > 3) throw QelError("audioToDisk: this save-format does not exist.");
        // Read when a file is opened, so a change of format or depth applies from the next
        // recording.
        saveFormat_ = number;
        break;
    case 2:
        if (number == 16) depthCode_ = SF_FORMAT_PCM_16;
        else if (number == 24) depthCode_ = SF_FORMAT_PCM_24;
        else if (number == 32) depthCode_ = SF_FORMAT_PCM_32;
        else throw QelError("This bitdepth is not supported.");
        break;
    default: break;
    }
    return false;
}

bool AudioToDisk::conversate(char* text) {
    if (text[0] == '_') {
        // The channel count is fixed for a recording when it starts, so any message with a leading
        // underscore is refused until it stops.
        if (!stopped_) throw QelError(kRunning);
        if (std::strcmp(text, "_UP") == 0) ains = 2;
        else if (std::strcmp(text, "_DWN") == 0) ains = 1;
        return false;
    }
    file_names::take(names_, placeholder_, text, kMaxNames, "audioToDisk: can't handle more than 128 files.");
    return false;
}

}  // namespace files
