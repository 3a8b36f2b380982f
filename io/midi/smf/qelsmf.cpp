// The SMF access library. Reading keeps one 8192-byte buffer per track, so a
// player that reads many tracks in turn seeks only when a buffer runs out.
// Every read is bounded by the track's chunk and the file: a damaged file
// ends its track early (SMFTrackFault says why) and never makes a loop.
#include "io/midi/smf/qelsmf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "io/midi/smf/smf_format.h"

namespace {

using smf::dataBytes;

// Also the size of the pieces in which findChunk scans the file.
constexpr int kBufferSize = 8192;
// ReadMetaEvent refuses types outside 0 ... 127, so a type can index the MetaSearch arrays
// directly.
constexpr int kMetaTypes = 128;

constexpr const char* kFaultLongNumber =
    "a variable-length number is longer than the four bytes the file format allows; the track ends there.";
constexpr const char* kFaultCut = "the track is cut short in the middle of an event; it ends there.";
constexpr const char* kFaultNoEnd = "the track has no end-of-track event; it ends with its chunk.";
constexpr const char* kFaultNoStatus = "a data byte comes before any status byte; the track ends there.";

// How far findMeta has come in one track, kept per meta type. The types advance independently, so
// a caller can fetch all events of one type and then all of another without a rewind.
struct MetaSearch {
    int64_t position[kMetaTypes];  // where the next search begins, -1 when none is left
    // Absolute tick of the last event found; the deltas up to the next one are added to it.
    int64_t lastTime[kMetaTypes];
    uint8_t running[kMetaTypes];   // running status in effect at that position
};

// Reading state of one chunk. start and limit stay fixed after the open. The event reader advances
// position, findMeta keeps positions of its own, and both read through the same buffer.
struct Track {
    int64_t start = 0;  // first data byte
    int64_t limit = 0;  // end of the chunk, never beyond the file
    int64_t position = 0;
    uint8_t running = 0;
    std::vector<uint8_t> buffer;
    // File offset of the first byte in the buffer; bufferFill bytes from there are valid.
    int64_t bufferAt = 0;
    int64_t bufferFill = 0;
    int64_t announced = 0;  // system-exclusive bytes still to come in this packet
    bool inSysex = false;
    bool ended = false;
    int64_t carried = 0;  // ticks of skipped events
    const char* fault = nullptr;
    std::unique_ptr<MetaSearch> meta;
};

}  // namespace

// State of one open file. mode is 'r' or 'w' and decides which group of fields below is in use;
// functions that serve one mode refuse a handle of the other.
struct SmfHandle {
    char mode = 0;
    int32_t format = 0;
    int32_t tracks = 0;
    int32_t division = 480;
    // In write mode, the caller's number for the track being written, -1 before the first.
    int32_t current = -1;

    // read mode
    int fd = -1;
    int64_t fileSize = 0;
    std::vector<Track> table;
    std::vector<uint8_t> metaData;

    // write mode
    FILE* out = nullptr;
    long chunkAt = 0;
    // Bytes written to the open track after its 8-byte chunk header; finishTrack stores this as
    // the chunk length.
    int64_t byteCount = 0;
    // The status byte a following event may leave out, -1 when the next one must be written.
    int running = -1;
    bool endWritten = false;  // the caller wrote the track's end-of-track event
    bool collecting = false;
    // The message without its 0xF0 and 0xF7, held back because its length comes before it in the
    // file.
    std::vector<uint8_t> sysex;
    bool failed = false;
};

namespace {

// ---- reading ---------------------------------------------------------------

int64_t readAt(int fd, int64_t position, void* into, int64_t length) {
    // pread may deliver less than asked for, so the loop goes on until everything is there, the
    // file ends or an error comes. The result is the number of bytes really read.
    int64_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(fd, static_cast<char*>(into) + done, static_cast<size_t>(length - done),
                                    static_cast<off_t>(position + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += got;
    }
    return done;
}

uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The position after the tag and its length field, or -1. Pieces overlap by
// three bytes so that a tag across two pieces is found too.
int64_t findChunk(const SmfHandle& h, int64_t from, const char* tag, uint32_t* length) {
    std::vector<uint8_t> piece(kBufferSize);
    // Steps are 8189 bytes long: a tag at byte 8190 runs past the first piece and is found at byte
    // 1 of the second.
    for (int64_t at = from; at + 8 <= h.fileSize; at += kBufferSize - 3) {
        const int64_t got = readAt(h.fd, at, piece.data(), kBufferSize);
        if (got < 4) return -1;
        for (int64_t i = 0; i + 4 <= got; ++i) {
            if (piece[static_cast<size_t>(i)] != static_cast<uint8_t>(tag[0]) ||
                std::memcmp(&piece[static_cast<size_t>(i)], tag, 4) != 0)
                continue;
            uint8_t field[4];
            // The length field is read separately, since it may lie beyond the piece.
            if (readAt(h.fd, at + i + 4, field, 4) != 4) return -1;
            *length = be32(field);
            return at + i + 8;
        }
        if (got < kBufferSize) return -1;
    }
    return -1;
}

// The byte at `position` (which then advances), or -1 at the end of the chunk.
int nextByte(const SmfHandle& h, Track& t, int64_t& position) {
    if (position >= t.limit) return -1;
    // Any position outside the buffer refills it from exactly there, so stepping back to reread an
    // event or switching to a meta search works, at the price of another read.
    if (position < t.bufferAt || position >= t.bufferAt + t.bufferFill) {
        if (t.buffer.empty()) t.buffer.resize(static_cast<size_t>(std::min<int64_t>(kBufferSize, t.limit - t.start)));
        t.bufferAt = position;
        t.bufferFill = readAt(h.fd, position, t.buffer.data(),
                              std::min<int64_t>(static_cast<int64_t>(t.buffer.size()), t.limit - position));
        if (t.bufferFill <= 0) {
            t.bufferFill = 0;
            return -1;
        }
    }
    return t.buffer[static_cast<size_t>(position++ - t.bufferAt)];
}

enum class Got { ok, end, tooLong };

// A variable-length number of at most four bytes.
Got readNumber(const SmfHandle& h, Track& t, int64_t& position, int64_t* value) {
    int64_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const int b = nextByte(h, t, position);
        if (b < 0) return Got::end;
        // Seven bits per byte, high part first: 0x81 0x48 gives 1 * 128 + 72 = 200.
        v = (v << 7) | (b & 0x7F);
        if (!(b & 0x80)) {
            *value = v;
            return Got::ok;
        }
    }
    // The fourth byte still announced another one.
    return Got::tooLong;
}

bool skip(Track& t, int64_t& position, int64_t count) {
    // Comparing with the room left avoids overflow in position + count. Landing exactly on the
    // limit is allowed, and a refusal leaves the position unchanged.
    if (count > t.limit - position) return false;
    position += count;
    return true;
}

void endTrack(Track& t, const char* fault) {
    t.ended = true;
    // The first fault is the one reported.
    if (!t.fault) t.fault = fault;
}

// Carried ticks can push a delta beyond 32 bits; it is then held at INT32_MAX instead of wrapping.
int32_t clampTicks(int64_t v) { return static_cast<int32_t>(std::min<int64_t>(v, INT32_MAX)); }

// One event of the track into *e; false once the track has ended.
bool readEvent(const SmfHandle& h, Track& t, SmfEvent* e) {
    *e = SmfEvent{};
    // Each pass returns an event or goes round again, either because something was skipped or
    // because endTrack was called. In the latter case the test at the top closes an open message
    // first and reports the end on the following call.
    for (;;) {
        if (t.ended) {
            if (!t.inSysex) return false;
            t.inSysex = false;  // close a message the track left open
            e->status = 0xF0;
            e->data1 = 0xF7;
            return true;
        }
        int64_t& at = t.position;
        // A system-exclusive message comes out one byte per event, with status 0xF0 and the byte
        // in data1, starting with 0xF0 and ending with 0xF7. When a packet is used up without
        // 0xF7, inSysex stays set and the next event is expected to be a continuation.
        if (t.inSysex && t.announced > 0) {
            const int b = nextByte(h, t, at);
            if (b < 0) {
                endTrack(t, kFaultCut);
                continue;
            }
            --t.announced;
            e->status = 0xF0;
            e->data1 = static_cast<uint8_t>(b);
            if (b == 0xF7) {
                t.inSysex = false;
                // The end byte came before the announced length was used up; the rest of the
                // packet is jumped over so that the next read starts at a delta.
                if (!skip(t, at, t.announced)) endTrack(t, kFaultCut);
                t.announced = 0;
            }
            return true;
        }
        const int64_t eventAt = at;
        int64_t delta = 0;
        const Got number = readNumber(h, t, at, &delta);
        if (number != Got::ok) {
            // If not even one byte of the delta could be read, the chunk stopped between two
            // events, which is a missing end rather than a cut event.
            endTrack(t, number == Got::tooLong ? kFaultLongNumber : at == eventAt ? kFaultNoEnd : kFaultCut);
            continue;
        }
        delta += t.carried;
        const int b = nextByte(h, t, at);
        if (b < 0) {
            endTrack(t, kFaultCut);
            continue;
        }
        if (t.inSysex && b != 0xF7) {
            // A message without its end byte: close it, then read this event again.
            t.inSysex = false;
            // carried is cleared only after this branch, so the second reading arrives at the same
            // delta.
            at = eventAt;
            e->status = 0xF0;
            e->data1 = 0xF7;
            return true;
        }
        t.carried = 0;
        e->delta = clampTicks(delta);
        if (b == 0xFF) {
            const int type = nextByte(h, t, at);
            int64_t length = 0;
            const Got got = type < 0 ? Got::end : readNumber(h, t, at, &length);
            if (got != Got::ok) {
                endTrack(t, got == Got::tooLong ? kFaultLongNumber : kFaultCut);
                continue;
            }
            if (type == 0x2F) {
                // A proper end sets no fault, which is how SMFTrackFault tells it from a damaged
                // track.
                t.ended = true;
                continue;
            }
            // Tempo is the one meta event passed on, as status 0 with its three bytes, high byte
            // first. Bytes beyond the third are skipped, and a tempo event shorter than three
            // bytes is skipped like other meta events.
            if (type == 0x51 && length >= 3) {
                e->status = 0;
                const int t1 = nextByte(h, t, at), t2 = nextByte(h, t, at), t3 = nextByte(h, t, at);
                if (t3 < 0 || !skip(t, at, length - 3)) {
                    endTrack(t, kFaultCut);
                    continue;
                }
                e->data1 = static_cast<uint8_t>(t1);
                e->data2 = static_cast<uint8_t>(t2);
                e->data3 = static_cast<uint8_t>(t3);
                return true;
            }
            if (!skip(t, at, length)) {
                endTrack(t, kFaultCut);
                continue;
            }
            // The ticks of a skipped event go to the next one: a text event at delta 10 followed
            // by a note at delta 5 returns the note with delta 15.
            t.carried = delta;
            continue;
        }
        if (b == 0xF0 || b == 0xF7) {
            int64_t length = 0;
            const Got got = readNumber(h, t, at, &length);
            if (got != Got::ok) {
                endTrack(t, got == Got::tooLong ? kFaultLongNumber : kFaultCut);
                continue;
            }
            e->status = 0xF0;
            if (b == 0xF0) {
                t.inSysex = true;
                // The length is not compared with the chunk here; the bytes are read one at a
                // time, and nextByte stops at the limit.
                t.announced = length;
                e->data1 = 0xF0;
                return true;
            }
            // A continuation packet (or an escape packet outside a message).
            if (length == 0) {
                t.carried = delta;
                continue;
            }
            const int first = nextByte(h, t, at);
            if (first < 0) {
                endTrack(t, kFaultCut);
                continue;
            }
            t.inSysex = first != 0xF7;
            // The byte just read was part of the packet's length.
            t.announced = length - 1;
            if (!t.inSysex) {
                if (!skip(t, at, t.announced)) endTrack(t, kFaultCut);
                t.announced = 0;
            }
            e->data1 = static_cast<uint8_t>(first);
            return true;
        }
        int status = b;
        int first = -1;
        // A byte with the high bit clear is already the first data byte of an event that reuses
        // the running status. Meta events and system-exclusive packets leave that status as it is
        // when reading.
        if (b & 0x80) {
            t.running = static_cast<uint8_t>(b);
        } else {
            if (t.running == 0) {
                endTrack(t, kFaultNoStatus);
                continue;
            }
            status = t.running;
            first = b;
        }
        const int count = dataBytes(status);
        e->status = static_cast<uint8_t>(status);
        if (count >= 1 && first < 0) first = nextByte(h, t, at);
        // 0 stands for a second byte the event does not have, so a negative value below can only
        // mean a missing one.
        const int second = count >= 2 ? nextByte(h, t, at) : 0;
        if ((count >= 1 && first < 0) || second < 0) {
            endTrack(t, kFaultCut);
            continue;
        }
        if (count >= 1) e->data1 = static_cast<uint8_t>(first);
        e->data2 = static_cast<uint8_t>(second);
        return true;
    }
}

// Returns both the event reader and the meta searches to the start of the track and forgets its
// fault. The buffer may stay, since it still matches the file bytes at bufferAt.
void rewindTrack(Track& t) {
    t.position = t.start;
    t.running = 0;
    t.announced = 0;
    t.inSysex = false;
    t.ended = false;
    t.carried = 0;
    t.fault = nullptr;
    if (t.meta) {
        std::fill(std::begin(t.meta->position), std::end(t.meta->position), t.start);
        std::fill(std::begin(t.meta->lastTime), std::end(t.meta->lastTime), 0);
        std::fill(std::begin(t.meta->running), std::end(t.meta->running), 0);
    }
}

SmfHandle* openForReading(const char* fileName, int32_t* format, int32_t* trackCount) {
    std::unique_ptr<SmfHandle> h(new SmfHandle);
    h->mode = 'r';
    h->fd = ::open(fileName, O_RDONLY | O_CLOEXEC);
    if (h->fd < 0) return nullptr;
    struct stat info {};
    uint8_t head[14];
    // Deleting the handle does not close the descriptor, so the refusals below go through here.
    auto fail = [&]() -> SmfHandle* {
        ::close(h->fd);
        return nullptr;
    };
    if (fstat(h->fd, &info) != 0 || !S_ISREG(info.st_mode)) return fail();
    h->fileSize = info.st_size;
    // A header longer than six bytes is accepted; the search for tracks starts after its stated
    // length.
    if (readAt(h->fd, 0, head, 14) != 14 || std::memcmp(head, "MThd", 4) != 0 || be32(head + 4) < 6) return fail();
    const int format16 = (head[8] << 8) | head[9];
    const int declared = (head[10] << 8) | head[11];
    // Format 2 is reported to the caller as format 1.
    h->format = format16 == 2 ? 1 : format16;
    h->division = (head[12] << 8) | head[13];
    // Tracks are the "MTrk" chunks found, at most as many as the header
    // declares. The next search begins after the previous chunk when its
    // length lies within the file, else at its data.
    int64_t from = 8 + be32(head + 4);
    while (static_cast<int>(h->table.size()) < declared) {
        uint32_t length = 0;
        const int64_t data = findChunk(*h, from, "MTrk", &length);
        if (data < 0) break;
        Track t;
        t.start = data;
        t.limit = std::min<int64_t>(data + length, h->fileSize);
        h->table.push_back(std::move(t));
        // A chunk with data at 22 and length 100 sends the search on to 122. If the file is
        // shorter than that, the length cannot be trusted, and searching from 22 still finds a
        // later tag.
        from = data + length <= h->fileSize ? data + length : data;
    }
    h->tracks = static_cast<int32_t>(h->table.size());
    // Sets every track's position to its start; until this call the positions are 0.
    RewindSMF(h.get());
    if (format) *format = h->format;
    if (trackCount) *trackCount = h->tracks;
    return h.release();
}

Track* trackOf(SmfHandle* h, int32_t track) {
    if (!h || h->mode != 'r' || track < 0 || track >= h->tracks) return nullptr;
    return &h->table[static_cast<size_t>(track)];
}

// Finds the next event of one meta type and returns its absolute time in ticks, or -1. It walks
// the track from where the last search for this type stopped, without touching the event reader's
// position. The data pointer refers to a buffer shared by the whole handle, so it holds only until
// the next successful search on any track; an event without data gives null.
int32_t findMeta(SmfHandle* h, Track& t, int type, const uint8_t** data, int32_t* length) {
    if (!t.meta) {
        t.meta.reset(new MetaSearch);
        std::fill(std::begin(t.meta->position), std::end(t.meta->position), t.start);
        std::fill(std::begin(t.meta->lastTime), std::end(t.meta->lastTime), 0);
        std::fill(std::begin(t.meta->running), std::end(t.meta->running), 0);
    }
    MetaSearch& m = *t.meta;
    int64_t at = m.position[type];
    if (at < 0) return -1;
    int running = m.running[type];
    int64_t sum = 0;
    auto none = [&]() {
        // Once a search has run out, the type stays exhausted until the track is rewound.
        m.position[type] = -1;
        return -1;
    };
    for (;;) {
        int64_t delta = 0, size = 0;
        if (readNumber(*h, t, at, &delta) != Got::ok) return none();
        sum += delta;
        const int b = nextByte(*h, t, at);
        if (b < 0) return none();
        if (b == 0xFF) {
            const int found = nextByte(*h, t, at);
            if (found < 0 || readNumber(*h, t, at, &size) != Got::ok) return none();
            if (found == 0x2F) return none();
            if (found == type) {
                // Checked before the resize, so a false length cannot ask for more memory than the
                // chunk has bytes.
                if (size > t.limit - at) return none();
                h->metaData.resize(static_cast<size_t>(size));
                for (int64_t i = 0; i < size; ++i) h->metaData[static_cast<size_t>(i)] =
                    static_cast<uint8_t>(nextByte(*h, t, at));
                m.position[type] = at;
                // The next search starts in the middle of the track, where an event may rely on a
                // status byte seen before this point.
                m.running[type] = static_cast<uint8_t>(running);
                m.lastTime[type] += sum;
                if (data) *data = size ? h->metaData.data() : nullptr;
                if (length) *length = static_cast<int32_t>(size);
                return clampTicks(m.lastTime[type]);
            }
            if (!skip(t, at, size)) return none();
        } else if (b == 0xF0 || b == 0xF7) {
            if (readNumber(*h, t, at, &size) != Got::ok || !skip(t, at, size)) return none();
        } else if (b & 0x80) {
            running = b;
            if (!skip(t, at, dataBytes(b))) return none();
        } else {
            // The byte read as b was already the first data byte, so one less is skipped.
            if (running == 0 || !skip(t, at, dataBytes(running) - 1)) return none();
        }
    }
}

// ---- writing ---------------------------------------------------------------

void put(SmfHandle* h, const void* bytes, size_t length, bool counted = true) {
    // There is no return value; trouble is noted in failed, which callers look at when they need
    // it.
    if (length && std::fwrite(bytes, 1, length, h->out) != length) h->failed = true;
    // Only bytes that belong to a track's content count towards its chunk length; header fields
    // pass false.
    if (counted) h->byteCount += static_cast<int64_t>(length);
}

void putByte(SmfHandle* h, int b) {
    const uint8_t v = static_cast<uint8_t>(b);
    put(h, &v, 1);
}

void putNumber(SmfHandle* h, int64_t value) {
    uint8_t bytes[4];
    const size_t n = smf::encodeNumber(value, bytes);
    put(h, bytes, n);
}

void putBigEndian(SmfHandle* h, uint32_t value, int width) {
    uint8_t bytes[4];
    // For 480 in two bytes, the shifts by 8 and 0 give 01 and E0.
    for (int i = 0; i < width; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
    put(h, bytes, static_cast<size_t>(width), false);
}

// Runs once at the open, with no tracks yet, and again from CloseSMF, when format, track count and
// division are final. It overwrites the same 14 bytes and returns to the end of the file.
void writeHeader(SmfHandle* h) {
    std::fseek(h->out, 0, SEEK_SET);
    put(h, "MThd", 4, false);
    putBigEndian(h, 6, 4);
    putBigEndian(h, static_cast<uint32_t>(h->format), 2);
    putBigEndian(h, static_cast<uint32_t>(h->tracks), 2);
    putBigEndian(h, static_cast<uint32_t>(h->division), 2);
    std::fseek(h->out, 0, SEEK_END);
}

// Writes the collected message as a single packet, now that its length is known. Does nothing when
// no message is open, so callers need not check.
void finishSysex(SmfHandle* h) {
    if (!h->collecting) return;
    h->collecting = false;
    // The length includes the closing 0xF7: three collected bytes give 4.
    putNumber(h, static_cast<int64_t>(h->sysex.size()) + 1);
    put(h, h->sysex.data(), h->sysex.size());
    putByte(h, 0xF7);
    h->sysex.clear();
    h->running = -1;
}

// Completes the open chunk. The message and the end-of-track event must go out first, because both
// add to the byteCount that is then patched into the length field.
void finishTrack(SmfHandle* h) {
    finishSysex(h);
    if (!h->endWritten) {
        const uint8_t end[4] = {0x00, 0xFF, 0x2F, 0x00};
        put(h, end, 4);
    }
    std::fseek(h->out, h->chunkAt + 4, SEEK_SET);
    putBigEndian(h, static_cast<uint32_t>(h->byteCount), 4);
    std::fseek(h->out, 0, SEEK_END);
}

// Makes the given track the one being written. The number is only compared with the current one,
// and chunks lie in the file in the order of the switches, so a track has to be written completely
// before the next: returning to an earlier number starts another chunk.
bool switchTrack(SmfHandle* h, int32_t track) {
    if (!h || h->mode != 'w' || track < 0) return false;
    if (track == h->current) return true;
    // The header has 16 bits for the track count.
    if (h->tracks >= 0xFFFF) return false;
    if (h->current != -1) {
        finishTrack(h);
        // A second track rules out format 0, whatever the caller asked for.
        h->format = 1;
    }
    std::fseek(h->out, 0, SEEK_END);
    h->chunkAt = std::ftell(h->out);
    put(h, "MTrk\0\0\0\0", 8, false);
    ++h->tracks;
    h->current = track;
    h->running = -1;
    h->byteCount = 0;
    h->endWritten = false;
    return true;
}

// Takes events in the form readEvent produces: status 0 is a tempo, and status 0xF0 carries one
// byte of a message, where 0xF0 opens it and 0xF7 closes it. Status values 0x01 ... 0x7F are
// ignored.
void writeEvent(SmfHandle* h, const SmfEvent& e) {
    const int status = e.status;
    if (status >= 0x01 && status <= 0x7F) return;
    if (status == 0xF0) {
        if (e.data1 == 0xF0) {
            finishSysex(h);
            // Delta and 0xF0 go out at once; length and data follow from finishSysex.
            putNumber(h, e.delta);
            putByte(h, 0xF0);
            h->collecting = true;
            h->sysex.reserve(1024);
        } else if (e.data1 == 0xF7) {
            finishSysex(h);
        } else if (h->collecting && h->sysex.size() < smf::kMaxNumber - 1) {
            // The high bit is cleared so that a data byte cannot look like a status byte. Bytes
            // outside an open message are dropped.
            h->sysex.push_back(e.data1 & 0x7F);
        }
        return;
    }
    finishSysex(h);  // an event inside a message closes it
    if (status == 0) {
        putNumber(h, e.delta);
        const uint8_t tempo[6] = {0xFF, 0x51, 0x03, e.data1, e.data2, e.data3};
        put(h, tempo, 6);
        // A meta event ends running status, so the next event writes its status byte.
        h->running = -1;
        return;
    }
    if (status == 0xF7 || status == 0xFF) return;  // would read back as a packet or a meta event
    putNumber(h, e.delta);
    if (status != h->running) putByte(h, status);
    if (status < 0xF8) h->running = status;
    const int count = dataBytes(status);
    if (count >= 1) putByte(h, e.data1 & 0x7F);
    if (count >= 2) putByte(h, e.data2 & 0x7F);
}

SmfHandle* openForWriting(const char* fileName, int32_t* format, int32_t* trackCount) {
    std::unique_ptr<SmfHandle> h(new SmfHandle);
    h->mode = 'w';
    h->format = format ? (*format & 0xFFFF) : 0;
    h->out = std::fopen(fileName, "wb");
    if (!h->out) return nullptr;
    // A first header reserves the space and shows early whether the file can be written.
    writeHeader(h.get());
    if (h->failed) {
        std::fclose(h->out);
        return nullptr;
    }
    if (trackCount) *trackCount = 0;
    return h.release();
}

}  // namespace

extern "C" {

// With 'r', format and trackCount receive what the file holds. With 'w', format is read as the
// wanted format, 0 when null, and trackCount is set to 0.
SmfHandle* OpenSMF(const char* fileName, int32_t* format, char mode, int32_t* trackCount) {
    if (!fileName) return nullptr;
    try {
        if (mode == 'r') return openForReading(fileName, format, trackCount);
        if (mode == 'w') return openForWriting(fileName, format, trackCount);
    } catch (...) {  // allocation failure: everything is freed on the way out
    }
    return nullptr;
}

// In write mode the last track is completed before the header is written again with the final
// values. The result is null in every case, so a caller can assign it back to its handle.
SmfHandle* CloseSMF(SmfHandle* h) {
    if (!h) return nullptr;
    if (h->mode == 'w') {
        if (h->current != -1) {
            finishTrack(h);
            writeHeader(h);
        }
        std::fclose(h->out);
    } else if (h->fd >= 0) {
        ::close(h->fd);
    }
    delete h;
    return nullptr;
}

int32_t RewindSMF(SmfHandle* h) {
    if (!h || h->mode != 'r') return 0;
    for (Track& t : h->table) rewindTrack(t);
    h->current = 0;
    return 1;
}

// Returns the number of events stored. Fewer than maxCount means that the track has ended, and
// SMFTrackFault can then tell whether it ended early.
int32_t ReadSMF(SmfHandle* h, int32_t track, SmfEvent* events, int32_t maxCount) {
    Track* t = trackOf(h, track);
    if (!t || !events || maxCount <= 0) return 0;
    h->current = track;
    try {
        int32_t stored = 0;
        while (stored < maxCount && readEvent(*h, *t, &events[stored])) ++stored;
        return stored;
    } catch (...) {  // the track buffer could not be had
        endTrack(*t, kFaultCut);
        return 0;
    }
}

// The result is the number of events taken, including those writeEvent ignores; 0 means that the
// arguments or the track were refused or memory ran out.
int32_t WriteSMF(SmfHandle* h, int32_t track, const SmfEvent* events, int32_t count) {
    if (!h || h->mode != 'w' || !events || count <= 0) return 0;
    try {
        if (!switchTrack(h, track)) return 0;
        for (int32_t i = 0; i < count; ++i) writeEvent(h, events[i]);
    } catch (...) {
        return 0;
    }
    return count;
}

int32_t ReadMetaEvent(SmfHandle* h, int32_t track, int32_t type, const uint8_t** data, int32_t* length) {
    Track* t = trackOf(h, track);
    if (!t || type < 0 || type >= kMetaTypes) return -1;
    try {
        return findMeta(h, *t, type, data, length);
    } catch (...) {
        return -1;
    }
}

// Writes one meta event, ending an open system-exclusive message first. The length is worked out
// from type and data, and the result is 0 or -1.
int32_t WriteMetaEvent(SmfHandle* h, int32_t track, int32_t type, const void* data, int32_t delta) {
    if (!h || h->mode != 'w' || type < 0 || type > 0xFF) return -1;
    const int64_t length = smf::metaLength(type, data);
    if (length > 0 && !data) return -1;
    try {
        if (!switchTrack(h, track)) return -1;
        finishSysex(h);
        // Cleared so that the result speaks for the bytes of this event alone.
        h->failed = false;
        putNumber(h, delta);
        putByte(h, 0xFF);
        putByte(h, type);
        putNumber(h, length);
        put(h, data, static_cast<size_t>(length));
        h->running = -1;
        // Keeps finishTrack from adding a second end-of-track event.
        if (type == 0x2F) h->endWritten = true;
        return h->failed ? -1 : 0;
    } catch (...) {
        return -1;
    }
}

int32_t GetSMFResolution(SmfHandle* h) { return h && h->mode == 'r' ? h->division : 0; }

int32_t SetSMFResolution(SmfHandle* h, int32_t division) {
    if (!h || h->mode != 'w') return 0;
    // The value is only stored here; it reaches the file when CloseSMF rewrites the header after
    // at least one track.
    h->division = division & 0xFFFF;
    return h->division;
}

const char* SMFTrackFault(SmfHandle* h, int32_t track) {
    Track* t = trackOf(h, track);
    // Null while the track can still be read and also after a regular end.
    return t && t->ended ? t->fault : nullptr;
}

}  // extern "C"
