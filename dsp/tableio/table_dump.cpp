/*
 * Turns a run of float values into a WAV or text file that appears under its final name in one
 * step. writeDump refuses oversized WAV data and folder names first, then opens a uniquely named
 * temporary file beside the target and sends the formatted content through a buffered writer. The
 * rename comes only after finish has confirmed the writes and the close; if the writing or the
 * rename fails, the temporary file is removed before the error is thrown.
 */
#include "dsp/tableio/table_dump.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "objects/core/qel_error.h"
#include "platform/thread.h"

namespace tableio {
namespace {

constexpr const char* kCannotCreate = "tableToDisk: 2st controlinput:: could not create a new file.";

// Shifts instead of a memory copy keep the byte order the same on any host: 22050 (0x5622) at
// width 4 becomes 22 56 00 00.
void putLittleEndian(std::string& bytes, uint32_t value, int width) {
    for (int i = 0; i < width; ++i) bytes.push_back(char((value >> (8 * i)) & 0xFF));
}

std::string wavHeader(uint32_t dataBytes, uint32_t sampleRate) {
    std::string header;
    header.reserve(44);
    header += "RIFF";
    // The RIFF size leaves out its own tag and size field, so it is 44 - 8 = 36 header bytes plus
    // the data.
    putLittleEndian(header, 36 + dataBytes, 4);
    header += "WAVEfmt ";
    putLittleEndian(header, 16, 4);              // format chunk size
    putLittleEndian(header, 1, 2);               // PCM
    putLittleEndian(header, 1, 2);               // one channel
    putLittleEndian(header, sampleRate, 4);
    putLittleEndian(header, sampleRate * 2, 4);  // bytes per second
    putLittleEndian(header, 2, 2);               // block alignment
    putLittleEndian(header, 16, 2);              // bits per sample
    header += "data";
    putLittleEndian(header, dataBytes, 4);
    return header;
}

// A file of our own in the folder of `path`, so that the rename stays within one
// file system; its name is short, so a long final name cannot make it too long.
int createTemporary(const std::string& path, std::string& temporary) {
    static std::atomic<unsigned> counter{0};
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[64];
        std::snprintf(name, sizeof name, ".tableToDisk-%ld-%u.part", long(getpid()), counter.fetch_add(1));
        temporary = folder + name;
        // O_EXCL makes an existing file fail with EEXIST instead of being overwritten; the loop
        // then takes the next counter value, while any other error ends it at once.
        const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

class BufferedFile {
public:
    // The spare 64 bytes hold the append that crosses kChunk: the longest value line is 63
    // characters, with a sign, 39 digits, the point and six decimals.
    explicit BufferedFile(int fd) : fd_(fd) { buffer_.reserve(kChunk + 64); }

    void append(const char* bytes, size_t count) {
        buffer_.append(bytes, count);
        if (buffer_.size() >= kChunk) flush();
    }
    void append(const std::string& bytes) { append(bytes.data(), bytes.size()); }

    // False when any write failed (disk full, file too large, I/O error).
    bool finish() {
        flush();
        // The close runs even after a failed write, so the descriptor is released either way.
        const bool closed = close(fd_) == 0;
        return ok_ && closed;
    }

private:
    static constexpr size_t kChunk = 1 << 16;

    // A write may take only part of the buffer, so the loop resumes at `done`. After a failure,
    // later content is dropped and finish reports it.
    void flush() {
        size_t done = 0;
        while (ok_ && done < buffer_.size()) {
            const ssize_t n = write(fd_, buffer_.data() + done, buffer_.size() - done);
            if (n > 0) done += size_t(n);
            else if (n < 0 && errno == EINTR) continue;
            else ok_ = false;
        }
        buffer_.clear();
    }

    int fd_;
    bool ok_ = true;
    std::string buffer_;
};

void writeContent(BufferedFile& file, DumpFormat format, std::span<const float> values, uint32_t sampleRate) {
    char line[512];
    switch (format) {
    case kWavDump:
        file.append(wavHeader(uint32_t(values.size() * 2), sampleRate));
        for (float value : values) {
            // The unsigned form gives a defined bit pattern to split: -32767 becomes 0x8001,
            // stored as 01 80.
            const uint16_t sample = uint16_t(pcmSample(value));
            const char bytes[2] = {char(sample & 0xFF), char(sample >> 8)};
            file.append(bytes, 2);
        }
        break;
    case kValueLines:
        for (float value : values) {
            const int n = std::snprintf(line, sizeof line, "<value>%f</value>\n", double(value));
            file.append(line, size_t(n < int(sizeof line) ? n : int(sizeof line) - 1));
        }
        break;
    case kIndexedLines:
        for (size_t i = 0; i < values.size(); ++i) {
            const int n = std::snprintf(line, sizeof line, "%i,%f\n", int(i), double(values[i]));
            file.append(line, size_t(n < int(sizeof line) ? n : int(sizeof line) - 1));
        }
        break;
    }
}

}  // namespace

int16_t pcmSample(float value) {
    if (value > 1.0f) return 32767;
    if (value < -1.0f) return -32767;
    // NaN is false in both comparisons above, and converting it to an integer would be undefined.
    if (std::isnan(value)) return 0;
    return int16_t(value * 32767.0f);
}

void writeDump(const std::string& path, DumpFormat format, std::span<const float> values, int32_t sampleRate) {
    platform::noteFileAccess();
    // The largest WAV whose sizes fit the header's 32-bit fields.
    if (format == kWavDump && values.size() > (0xFFFFFFFFull - 36) / 2)
        throw QelError("tableToDisk:: the table is too long for a WAV file.");
    struct stat existing;
    if (stat(path.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode))
        throw QelError::format("tableToDisk:: the file name names a folder, not a file: %s", path.c_str());

    std::string temporary;
    const int fd = createTemporary(path, temporary);
    if (fd < 0) throw QelError(kCannotCreate);
    BufferedFile file(fd);
    writeContent(file, format, values, uint32_t(sampleRate));
    if (!file.finish()) {
        unlink(temporary.c_str());
        throw QelError("tableToDisk: 2st controlinput:: could not write the whole file (is the disk full?); "
                       "nothing was saved.");
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        throw QelError(kCannotCreate);
    }
}

}  // namespace tableio
