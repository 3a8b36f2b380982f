/*
 * Writes a MIDI file track by track. MidiFileWriter builds each item out of small writes, which
 * BufferedFile gathers in its window and sends out when a write falls outside it. header comes
 * first, then startTrack, then pairs of addTime and an event; the time is kept in pending_ until
 * the next status byte or meta event writes it as a delta. Lengths and the track count are known
 * only afterwards, so endTrack and finish seek back to patch them in.
 */
#include "io/midi/smf/midi_file_writer.h"

#include <algorithm>
#include <cstring>

#include "io/midi/smf/smf_format.h"

BufferedFile::~BufferedFile() { closeFile(); }

// Closes a file that is still open first, so its window is written out before the counters are
// reset for the new one.
bool BufferedFile::openForWriting(const char* path) {
    closeFile();
    file_ = std::fopen(path, "wb");
    if (!file_) return false;
    path_ = path;
    size_ = position_ = windowAt_ = windowFill_ = 0;
    failed_ = false;
    return true;
}

void BufferedFile::write(const void* bytes, int64_t length) {
    if (!file_ || length <= 0) return;
    // A position just behind the filled part counts as inside, which lets consecutive writes
    // append. With 1000 bytes in the window, 100 more would reach 1100, above 1024, so the window
    // is flushed and starts again at the position.
    const bool inside = position_ >= windowAt_ && position_ <= windowAt_ + windowFill_;
    if (!inside || position_ + length > windowAt_ + kWindow) {
        flush();
        windowAt_ = position_;
        windowFill_ = 0;
    }
    if (length > kWindow) {  // too big for the window: straight to the file
        if (std::fseek(file_, static_cast<long>(position_), SEEK_SET) != 0 ||
            std::fwrite(bytes, 1, static_cast<size_t>(length), file_) != static_cast<size_t>(length)) {
            failed_ = true;
            error("write error (maybe disk full)");
        }
        windowAt_ = position_ + length;
    } else {
        std::memcpy(window_ + (position_ - windowAt_), bytes, static_cast<size_t>(length));
        // Patching earlier bytes inside the window must not shorten it, hence the maximum; size_
        // below follows the same rule.
        windowFill_ = std::max(windowFill_, position_ - windowAt_ + length);
    }
    position_ += length;
    size_ = std::max(size_, position_);
}

bool BufferedFile::flush() {
    if (!file_ || windowFill_ == 0) return !failed_;
    if (std::fseek(file_, static_cast<long>(windowAt_), SEEK_SET) != 0 ||
        std::fwrite(window_, 1, static_cast<size_t>(windowFill_), file_) != static_cast<size_t>(windowFill_) ||
        std::fflush(file_) != 0) {
        failed_ = true;
        error("write error (maybe disk full)");
    }
    // The window moves on even after a failure; failed_ keeps the error for the return values of
    // later calls.
    windowAt_ += windowFill_;
    windowFill_ = 0;
    return !failed_;
}

bool BufferedFile::closeFile() {
    if (!file_) return !failed_;
    flush();
    if (std::fclose(file_) != 0) failed_ = true;
    file_ = nullptr;
    return !failed_;
}

// Finishing has to happen here: the base destructor only closes the file and knows nothing of
// tracks.
MidiFileWriter::~MidiFileWriter() { finish(); }

bool MidiFileWriter::finish() {
    if (!isOpen()) return closeFile();
    if (tracks_ > 0) {
        const int64_t at = position();
        // Bytes 10 and 11 of the header hold the track count, so the real count replaces whatever
        // header was given.
        seek(10);
        const uint8_t count[2] = {static_cast<uint8_t>(tracks_ >> 8), static_cast<uint8_t>(tracks_)};
        write(count, 2);
        seek(at);
    }
    endTrack();
    return closeFile();
}

void MidiFileWriter::writeNumber(uint32_t value) {
    uint8_t bytes[4];
    write(bytes, static_cast<int64_t>(smf::encodeNumber(value & smf::kMaxNumber, bytes)));
}

void MidiFileWriter::header(int format, int tracks, int division) {
    const int64_t at = position();
    seek(0);
    const uint8_t bytes[14] = {'M', 'T', 'h', 'd', 0, 0, 0, 6,
                               static_cast<uint8_t>(format >> 8), static_cast<uint8_t>(format),
                               static_cast<uint8_t>(tracks >> 8), static_cast<uint8_t>(tracks),
                               static_cast<uint8_t>(division >> 8), static_cast<uint8_t>(division)};
    write(bytes, 14);
    // A header rewritten later returns to the old position; on a new file the position stays at
    // 14, right behind the header.
    if (at > 14) seek(at);
}

// Ends a track still open, then places the new chunk at the end of the file with a zero length
// that endTrack fills in. The header must already be there, because a chunk offset of 0 means that
// no track is open.
void MidiFileWriter::startTrack() {
    endTrack();
    pending_ = 0;
    absolute_ = 0;
    ended_ = false;
    running_ = -1;
    chunkAt_ = size();
    seek(chunkAt_);
    write("MTrk\0\0\0\0", 8);
    ++tracks_;
}

void MidiFileWriter::endTrack() {
    if (chunkAt_ == 0) return;
    seek(size());
    if (!ended_) endOfTrack();
    const int64_t end = size();
    // The length leaves out the 8 bytes of tag and length field: a chunk at 14 in a file ending at
    // 26 gets 4.
    const uint32_t length = static_cast<uint32_t>(end - chunkAt_ - 8);
    const uint8_t bytes[4] = {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                              static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    seek(chunkAt_ + 4);
    write(bytes, 4);
    seek(end);
    chunkAt_ = 0;
}

void MidiFileWriter::addTime(uint32_t delta) {
    if (delta >= 16777216u) warning("generating unrealistic large pause");
    pending_ += delta;
    absolute_ += delta;
}

void MidiFileWriter::writePendingDelta() {
    // A pause beyond what four bytes hold goes out as empty pieces of it.
    while (pending_ > smf::kMaxNumber) {
        writeNumber(static_cast<uint32_t>(smf::kMaxNumber));
        const uint8_t marker[3] = {0xFF, 0x7F, 0x00};  // an empty sequencer-specific meta event
        write(marker, 3);
        // The marker is a meta event, so the next status byte must be written in full.
        running_ = 0xFF;
        pending_ -= static_cast<uint32_t>(smf::kMaxNumber);
    }
    writeNumber(pending_);
    pending_ = 0;
}

void MidiFileWriter::writeStatus(uint8_t status) {
    writePendingDelta();
    // A second 0x90 in a row is left out, while a repeated 0xB0 is written again.
    if (status != running_ || status > 0x9F) write(&status, 1);
    running_ = status;
}

void MidiFileWriter::writeData(uint8_t data) { write(&data, 1); }

void MidiFileWriter::metaEvent(uint8_t type, uint32_t length, const uint8_t* data) {
    writeStatus(0xFF);
    write(&type, 1);
    writeNumber(length);
    if (data) write(data, length);
}

void MidiFileWriter::channelPrefix(uint8_t channel) { metaEvent(0x20, 1, &channel); }
void MidiFileWriter::port(uint8_t number) { metaEvent(0x21, 1, &number); }

// The meta event also writes any pending time, so silence after the last note is kept. endTrack
// calls this unless it was done already.
void MidiFileWriter::endOfTrack() {
    if (ended_ || chunkAt_ == 0) return;
    metaEvent(0x2F, 0, nullptr);
    ended_ = true;
}

void MidiFileWriter::sequenceNumber(uint16_t number) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number)};
    metaEvent(0x00, 2, bytes);
}

void MidiFileWriter::smpteOffset(int rateCode, int hours, int minutes, int seconds, int frames, int fractions) {
    // The rate code sits above the five bits of the hour: code 1 with hour 10 gives 42.
    const uint8_t bytes[5] = {static_cast<uint8_t>(rateCode * 32 + hours % 32), static_cast<uint8_t>(minutes),
                              static_cast<uint8_t>(seconds), static_cast<uint8_t>(frames),
                              static_cast<uint8_t>(fractions)};
    metaEvent(0x54, 5, bytes);
}

void MidiFileWriter::keySignature(int8_t sharps, uint8_t minor) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(sharps), minor};
    metaEvent(0x59, 2, bytes);
}

void MidiFileWriter::tempo(uint32_t microsecondsPerQuarter) {
    // 500000 microseconds goes out as 07 A1 20, high byte first.
    const uint8_t bytes[3] = {static_cast<uint8_t>(microsecondsPerQuarter >> 16),
                              static_cast<uint8_t>(microsecondsPerQuarter >> 8),
                              static_cast<uint8_t>(microsecondsPerQuarter)};
    metaEvent(0x51, 3, bytes);
}
