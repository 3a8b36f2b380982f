// A small Standard MIDI File writer: a file written through one 1024-byte
// window that seeks back only to fill in chunk lengths. Part of libqelsmf.so.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "io/midi/smf/qelsmf.h"

class QELSMF_API BufferedFile {
public:
    static constexpr int kWindow = 1024;

    BufferedFile() = default;
    virtual ~BufferedFile();
    BufferedFile(const BufferedFile&) = delete;
    BufferedFile& operator=(const BufferedFile&) = delete;

    bool openForWriting(const char* path);  // creates or truncates
    bool isOpen() const { return file_ != nullptr; }
    int64_t size() const { return size_; }
    int64_t position() const { return position_; }
    void seek(int64_t position) { position_ = position; }
    void write(const void* bytes, int64_t length);  // at the position, which advances
    bool flush();
    bool closeFile();  // flushes; false when any write failed

    // Reporting hooks; silent unless a user of the class provides its own.
    virtual void error(const char* text) { (void)text; }
    virtual void warning(const char* text) { (void)text; }

private:
    FILE* file_ = nullptr;
    std::string path_;
    int64_t size_ = 0;
    int64_t position_ = 0;
    uint8_t window_[kWindow] = {};
    int64_t windowAt_ = 0;
    int64_t windowFill_ = 0;
    bool failed_ = false;
};

class QELSMF_API MidiFileWriter : public BufferedFile {
public:
    ~MidiFileWriter() override;

    bool open(const char* path) { return openForWriting(path); }
    void header(int format, int tracks, int division);
    void startTrack();
    void endTrack();
    void addTime(uint32_t delta);
    void writePendingDelta();
    void writeStatus(uint8_t status);  // after the pending delta; running status for 0x80 ... 0x9F
    void writeData(uint8_t data);
    void metaEvent(uint8_t type, uint32_t length, const uint8_t* data);

    void channelPrefix(uint8_t channel);
    void port(uint8_t port);
    void endOfTrack();
    void sequenceNumber(uint16_t number);
    void smpteOffset(int rateCode, int hours, int minutes, int seconds, int frames, int fractions);
    void keySignature(int8_t sharps, uint8_t minor);
    void tempo(uint32_t microsecondsPerQuarter);

    // Ends the open track, fills in the number of tracks and closes the file
    // (what destruction does); false when a write failed.
    bool finish();

    int tracksStarted() const { return tracks_; }
    int64_t absoluteTime() const { return absolute_; }

private:
    void writeNumber(uint32_t value);

    int tracks_ = 0;
    int64_t chunkAt_ = 0;  // 0: no track open
    uint32_t pending_ = 0;
    int64_t absolute_ = 0;
    int running_ = -1;
    bool ended_ = false;
};
