// The SMF access library and MidiFileWriter against mido: files mido makes are
// read event for event, files we write are read back by mido event for event,
// and damaged files end their tracks with a reason instead of a crash or a loop.
#include <cstring>

#include "io/midi/smf/midi_file_writer.h"
#include "io/midi/smf/qelsmf.h"
#include "io/midi/smf/smf_test_support.h"

using smftest::python;
using smftest::smfFile;

namespace {

// mido's reading of a file in our event model, one line per event:
// "delta status data1 data2 data3"; skipped meta events carry their time.
const char* kMidoDump = R"(
import sys, mido
f = mido.MidiFile(sys.argv[1])
print('format', f.type, 'division', f.ticks_per_beat)
for i, t in enumerate(f.tracks):
    print('track', i)
    carried = 0
    for m in t:
        d = m.time + carried
        carried = 0
        if m.is_meta:
            if m.type == 'end_of_track':
                break
            if m.type == 'set_tempo':
                print(d, 0, m.tempo >> 16, (m.tempo >> 8) & 255, m.tempo & 255)
            else:
                carried = d
            continue
        b = m.bytes()
        if m.type == 'sysex':
            print(d, 240, 240, 0, 0)
            for x in b[1:-1]:
                print(0, 240, x, 0, 0)
            print(0, 240, 247, 0, 0)
            continue
        b = b + [0, 0]
        print(d, b[0], b[1], b[2], 0)
)";

// One event as the five decimal numbers and single spaces that Python's print gives, so that whole
// dumps compare as strings. std::to_string takes the uint8_t fields as integers, so 0x90 comes out
// as 144 and not as a character.
std::string line(const SmfEvent& e) {
    return std::to_string(e.delta) + " " + std::to_string(e.status) + " " + std::to_string(e.data1) + " " +
           std::to_string(e.data2) + " " + std::to_string(e.data3) + "\n";
}

// Our reading in the same form; `batch` events per ReadSMF call.
std::string ourDump(const std::string& path, int batch = 7) {
    // Both start at -1, so a value OpenSMF did not fill in would show in the dump instead of
    // passing for format 0.
    int32_t format = -1, tracks = -1;
    SmfHandle* h = OpenSMF(path.c_str(), &format, 'r', &tracks);
    if (!h) return "no file";
    std::string out = "format " + std::to_string(format) + " division " + std::to_string(GetSMFResolution(h)) + "\n";
    std::vector<SmfEvent> events(static_cast<size_t>(batch));
    for (int t = 0; t < tracks; ++t) {
        out += "track " + std::to_string(t) + "\n";
        for (;;) {
            const int32_t n = ReadSMF(h, t, events.data(), batch);
            for (int i = 0; i < n; ++i) out += line(events[static_cast<size_t>(i)]);
            // A short count is the sign that the track has ended. A track whose length is an exact
            // multiple of `batch` takes one more call, which answers 0.
            if (n < batch) break;
        }
    }
    CloseSMF(h);
    return out;
}

// All events of one track and the track's fault ("" for none).
struct TrackRead {
    std::string events;
    std::string fault;
};
// Unlike ourDump, this keeps the events and the reason for the ending apart, so a damaged file can
// be checked for both. A file that does not open gives no events and the fault "no file".
TrackRead readTrack(const std::string& path, int track = 0) {
    TrackRead r;
    int32_t format = 0, tracks = 0;
    SmfHandle* h = OpenSMF(path.c_str(), &format, 'r', &tracks);
    if (!h) {
        r.fault = "no file";
        return r;
    }
    SmfEvent e[16];
    // The bound makes a reader that keeps answering full batches on a damaged track fail the
    // comparison instead of hanging the test.
    for (int guard = 0; guard < 100000; ++guard) {
        const int32_t n = ReadSMF(h, track, e, 16);
        for (int i = 0; i < n; ++i) r.events += line(e[i]);
        if (n < 16) break;
    }
    // Asked only after the last read, because the fault is known once the reading has ended, and
    // before CloseSMF, which frees the handle. Null becomes "" so that the cases can compare plain
    // strings.
    const char* fault = SMFTrackFault(h, track);
    r.fault = fault ? fault : "";
    CloseSMF(h);
    return r;
}

// Arguments are the output path and the file type; type 0 merges the three tracks into one. The
// figures reach the edges of the number format: a delta of 16384 is the smallest that needs three
// bytes, and the long sysex has 2 * 126 = 252 data bytes, so its length needs two. Markers follow
// notes 3, 10, 17, 24, 31 and 38. The tests below rely on these counts and times, so a change here
// must be carried over to them.
const char* kMidoMake = R"(
import sys, mido
from mido import Message, MetaMessage, MidiFile, MidiTrack
out = sys.argv[1]
kind = int(sys.argv[2])
conductor = MidiTrack([
    MetaMessage('track_name', name='conductor', time=0),
    MetaMessage('time_signature', numerator=3, denominator=4, time=0),
    MetaMessage('set_tempo', tempo=500000, time=0),
    MetaMessage('set_tempo', tempo=400001, time=960),
    MetaMessage('key_signature', key='E', time=10),
    MetaMessage('set_tempo', tempo=1250000, time=200000),
])
notes = MidiTrack([Message('program_change', channel=2, program=17, time=0)])
for i in range(40):
    notes.append(Message('note_on', channel=2, note=40 + i, velocity=90, time=0 if i == 0 else 120))
    notes.append(Message('note_on', channel=2, note=40 + i, velocity=0, time=60))
    if i % 7 == 3:
        notes.append(MetaMessage('text', text='marker %d' % i, time=5))
        notes.append(Message('control_change', channel=2, control=7, value=i, time=3))
notes.append(Message('pitchwheel', channel=2, pitch=-5000, time=17))
notes.append(Message('sysex', data=[0x7E, 0x7F, 0x09, 0x01], time=30))
notes.append(Message('aftertouch', channel=2, value=33, time=1))
notes.append(Message('note_on', channel=2, note=70, velocity=5, time=2))
extra = MidiTrack([Message('sysex', data=list(range(1, 127)) * 2, time=100000),
                   Message('polytouch', channel=9, note=38, value=64, time=0),
                   Message('note_off', channel=9, note=38, velocity=64, time=16384)])
f = MidiFile(type=kind, ticks_per_beat=96)
if kind == 0:
    merged = mido.merge_tracks([conductor, notes, extra])
    f.tracks.append(merged)
else:
    f.tracks.extend([conductor, notes, extra])
f.save(out)
)";

}  // namespace

// googletest builds a new fixture object for each test, so each has its own `folder`. Within one
// test, python() writes its script to the same script.py there on each call.
class SmfFiles : public ::testing::Test {
protected:
    smftest::TempFolder folder;
};

// Type 0 and type 1 files with running status, tempo changes, sysex, text and
// other meta events, long deltas, and reads in batches that split messages.
TEST_F(SmfFiles, ReadsMidoFilesEventForEvent) {
    for (const char* kind : {"0", "1"}) {
        const std::string path = folder.file(std::string("mido") + kind + ".mid");
        python(folder, kMidoMake, {path, kind});
        const std::string mido = python(folder, kMidoDump, {path});
        // Guards the comparison below against two dumps that agree only because both are nearly
        // empty; python() returns "" when it cannot start.
        ASSERT_GT(mido.size(), 500u) << kind;
        // With 7 events per call the long sysex, 254 events with its opening and closing bytes, is
        // spread over at least 37 calls, so the reader has to resume in the middle of a message.
        EXPECT_EQ(ourDump(path), mido) << "type " << kind;
        // 512 is more than the longest track holds (355 events when merged), so here one call
        // fetches a whole track.
        EXPECT_EQ(ourDump(path, 512), mido) << "type " << kind;
        // Running status is really in the file: fewer 0x92 bytes than note events.
        const auto bytes = smftest::readBytes(path);
        // In type 1 the status is needed about eight times: for the first note, after each of the
        // six control changes that follow a marker, and after the aftertouch. Without this check
        // the test could pass on a file that never exercises running status.
        EXPECT_LT(std::count(bytes.begin(), bytes.end(), 0x92), 20) << kind;  // of 81
    }
}

// Shows that the tracks keep separate reading positions, that ReadMetaEvent does not move them,
// and that RewindSMF sets them back.
TEST_F(SmfFiles, RewindAndInterleavedTracksAndMetaSearch) {
    const std::string path = folder.file("mido1.mid");
    python(folder, kMidoMake, {path, "1"});
    int32_t format = 0, tracks = 0;
    SmfHandle* h = OpenSMF(path.c_str(), &format, 'r', &tracks);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(tracks, 3);
    // Reading the tracks in turn, a few events at a time, gives each track whole.
    std::string interleaved[3];
    // Goes round until no track fills its batch of 3. The tracks differ in length, so a track that
    // has ended is still asked in later rounds and must go on answering 0.
    for (bool more = true; more;) {
        more = false;
        for (int t = 0; t < 3; ++t) {
            SmfEvent e[3];
            const int32_t n = ReadSMF(h, t, e, 3);
            for (int i = 0; i < n; ++i) interleaved[t] += line(e[i]);
            more = more || n == 3;
            // The meta search in between leaves the reading where it was.
            const uint8_t* data = nullptr;
            int32_t length = 0;
            // The result is dropped on purpose: only the effect on the next ReadSMF matters. The
            // calls also run on long after the texts are used up, so the -1 case is covered in
            // between too.
            ReadMetaEvent(h, t, 0x01, &data, &length);
        }
    }
    EXPECT_EQ(RewindSMF(h), 1);
    SmfEvent first;
    // The program change opens track 1, so getting it again shows that the track restarted: 0xC2
    // is a program change on channel 2, and 17 is its program.
    ASSERT_EQ(ReadSMF(h, 1, &first, 1), 1);
    EXPECT_EQ(first.status, 0xC2);
    EXPECT_EQ(first.data1, 17);
    CloseSMF(h);
    const std::string whole = ourDump(path, 512);
    EXPECT_EQ("format 1 division 96\ntrack 0\n" + interleaved[0] + "track 1\n" + interleaved[1] + "track 2\n" +
                  interleaved[2],
              whole);

    // Text events of track 1: marker 3 at 3 * 180 + 60 + 5 ticks, then every 7 notes.
    h = OpenSMF(path.c_str(), &format, 'r', &tracks);
    ASSERT_NE(h, nullptr);
    std::vector<int32_t> times;
    std::vector<std::string> texts;
    // Six texts are expected, so the seventh call should answer -1 and leave the loop; the bound
    // of 20 only stops a search that repeats itself.
    for (int guard = 0; guard < 20; ++guard) {
        const uint8_t* data = nullptr;
        int32_t length = 0;
        const int32_t at = ReadMetaEvent(h, 1, 0x01, &data, &length);
        if (at < 0) break;
        times.push_back(at);
        // Copied at once, because the data is valid only until the next call. The length, not a
        // terminating zero, marks the end of the text.
        texts.emplace_back(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    }
    ASSERT_EQ(times.size(), 6u);
    EXPECT_EQ(texts[0], "marker 3");
    EXPECT_EQ(texts[5], "marker 38");
    EXPECT_EQ(times[0], 3 * 180 + 60 + 5);
    // Marker 3 is at 605, its control change at 608 and note 4 at 728. Note 10 then starts at 1808
    // and ends at 1868, which puts marker 10 at 1873, and 1873 - 605 = 1268 = 7 * 180 + 8.
    EXPECT_EQ(times[1] - times[0], 7 * 180 + 8);  // seven notes and the control change's 3 ticks
    // The six texts are used up, so this answers -1; it also shows that both output pointers may
    // be null.
    EXPECT_EQ(ReadMetaEvent(h, 1, 0x01, nullptr, nullptr), -1);
    const uint8_t* name = nullptr;
    int32_t length = 0;
    EXPECT_EQ(ReadMetaEvent(h, 0, 0x03, &name, &length), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(name), static_cast<size_t>(length)), "conductor");
    // The time is absolute and counts the events in between, also those of other types: the tempo
    // at 960 plus the key signature's delta of 10.
    EXPECT_EQ(ReadMetaEvent(h, 0, 0x59, nullptr, nullptr), 970);
    // 200 lies above 0x7F, the highest meta type, and track 7 does not exist; both answer -1 like
    // a search that finds nothing.
    EXPECT_EQ(ReadMetaEvent(h, 0, 200, nullptr, nullptr), -1);
    EXPECT_EQ(ReadMetaEvent(h, 7, 0x01, nullptr, nullptr), -1);
    CloseSMF(h);
}

// What we write, mido reads back event for event.
TEST_F(SmfFiles, WrittenFilesReadByMido) {
    const std::string path = folder.file("ours.mid");
    int32_t format = 0, tracks = -1;
    // The format passed in is 0, but two tracks get written, and the header expected below says
    // format 1.
    SmfHandle* h = OpenSMF(path.c_str(), &format, 'w', &tracks);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(tracks, 0);
    EXPECT_EQ(SetSMFResolution(h, 240), 240);
    // The name is left out of `expected`: both dumps skip meta events other than the tempo, and
    // its delta of 0 adds nothing to the next event.
    EXPECT_EQ(WriteMetaEvent(h, 0, 0x03, "lead", 0), 0);
    // Tempo bytes 07 A1 20 are 500000 and 03 0D 40 are 200000 microseconds per quarter note. The
    // delta 300000 needs three bytes, 92 A7 60, from its groups 18, 39 and 96. The sysex is handed
    // over one byte per event, with 0xF0 opening and 0xF7 closing it.
    const std::vector<SmfEvent> lead = {
        {0, 0, 0x07, 0xA1, 0x20},     {0, 0xC0, 5, 0, 0},        {10, 0x90, 60, 100, 0}, {240, 0x90, 60, 0, 0},
        {0, 0x90, 62, 100, 0},        {300000, 0x80, 62, 64, 0}, {1, 0, 0x03, 0x0D, 0x40}, {5, 0xF0, 0xF0, 0, 0},
        {0, 0xF0, 0x7E, 0, 0},        {0, 0xF0, 0x01, 0, 0},     {0, 0xF0, 0xF7, 0, 0},  {7, 0xE0, 0x00, 0x40, 0},
        {0, 0x90, 64, 1, 0},          {2, 0xD0, 99, 0, 0},       {2, 0xA0, 64, 3, 0},    {3, 0xB0, 64, 127, 0},
    };
    EXPECT_EQ(WriteSMF(h, 0, lead.data(), static_cast<int32_t>(lead.size())), static_cast<int32_t>(lead.size()));
    const std::vector<SmfEvent> bass = {{0, 0x91, 36, 80, 0}, {96, 0x91, 36, 0, 0}, {96, 0x81, 38, 0, 0}};
    EXPECT_EQ(WriteSMF(h, 1, bass.data(), 3), 3);
    // A count of 0 is accepted and must leave no trace; the dump of track 1 below holds just the
    // three events.
    EXPECT_EQ(WriteSMF(h, 1, bass.data(), 0), 0);
    // In write mode the reading calls answer 0, and the null buffer is not touched.
    EXPECT_EQ(ReadSMF(h, 0, nullptr, 1), 0);
    EXPECT_EQ(GetSMFResolution(h), 0);
    EXPECT_EQ(RewindSMF(h), 0);
    // Has to come before the file is read back, since closing writes what is still pending.
    EXPECT_EQ(CloseSMF(h), nullptr);

    std::string expected = "format 1 division 240\ntrack 0\n";
    for (const SmfEvent& e : lead) expected += line(e);
    expected += "track 1\n";
    for (const SmfEvent& e : bass) expected += line(e);
    EXPECT_EQ(python(folder, kMidoDump, {path}), expected);
    EXPECT_EQ(ourDump(path), expected);

    // Running status: the three note-on events after the first keep out their status.
    const auto bytes = smftest::readBytes(path);
    // The first note-on carries the status and the two right after it share it. The note-off,
    // tempo, sysex and pitch bend that follow break the run, so the last note-on needs it again.
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0x90), 2);  // the second after the sysex
    // The sysex is F0, length 3, 7E 01 F7, counted once in the track's length.
    const uint8_t sysex[] = {0xF0, 0x03, 0x7E, 0x01, 0xF7, 0x07};
    // The length 3 includes the closing F7. The final 07 of the pattern is the delta of the pitch
    // bend, which shows that nothing stands between the two events.
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), std::begin(sysex), std::end(sysex)), bytes.end());
    // The header chunk takes 14 bytes and the track's tag 4, so the length is at 18 to 21, highest
    // byte first, and the data begins at 22. If the length is right, the next tag stands directly
    // behind that data; a length off by one byte would miss it.
    const uint32_t firstLength = (uint32_t{bytes[18]} << 24) | (bytes[19] << 16) | (bytes[20] << 8) | bytes[21];
    EXPECT_EQ(std::string(bytes.begin() + 22 + firstLength, bytes.begin() + 26 + firstLength), "MTrk");
    // The test never writes an end-of-track event, so these bytes must come from the library
    // itself.
    EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 3, bytes.end()), (std::vector<uint8_t>{0xFF, 0x2F, 0x00}));
}

TEST_F(SmfFiles, WriteMetaEventLengthsAndSingleTrackFormat) {
    const std::string path = folder.file("meta.mid");
    int32_t format = 0, tracks = 0;
    SmfHandle* h = OpenSMF(path.c_str(), &format, 'w', &tracks);
    ASSERT_NE(h, nullptr);
    // The second byte is a power of two: 3 stands for a denominator of 8, which mido prints below.
    const uint8_t timeSignature[4] = {6, 3, 24, 8};
    const uint8_t tempo[3] = {0x07, 0xA1, 0x20};
    EXPECT_EQ(WriteMetaEvent(h, 0, 0x58, timeSignature, 0), 0);
    EXPECT_EQ(WriteMetaEvent(h, 0, 0x51, tempo, 0), 0);
    EXPECT_EQ(WriteMetaEvent(h, 0, 0x05, "la", 10), 0);
    // A time signature needs four bytes, and null supplies none, so the call answers -1, as does
    // the negative track number after it. mido's listing shows that neither call left an event in
    // the file.
    EXPECT_EQ(WriteMetaEvent(h, 0, 0x58, nullptr, 0), -1);
    EXPECT_EQ(WriteMetaEvent(h, -1, 0x05, "x", 0), -1);
    CloseSMF(h);
    const std::string mido = python(folder, R"(
import sys, mido
f = mido.MidiFile(sys.argv[1])
print(f.type, len(f.tracks))
for m in f.tracks[0]:
    print(m)
)", {path});
    EXPECT_EQ(mido,
              "0 1\n"
              "MetaMessage('time_signature', numerator=6, denominator=8, clocks_per_click=24, "
              "notated_32nd_notes_per_beat=8, time=0)\n"
              "MetaMessage('set_tempo', tempo=500000, time=0)\n"
              "MetaMessage('lyrics', text='la', time=10)\n"
              "MetaMessage('end_of_track', time=0)\n");
}

TEST_F(SmfFiles, MidiFileWriterReadByMido) {
    const std::string path = folder.file("writer.mid");
    // Collects the warnings, so the test can check both their text and their number.
    struct Noisy : MidiFileWriter {
        std::vector<std::string> warnings;
        void warning(const char* text) override { warnings.emplace_back(text); }
    };
    {
        Noisy w;
        ASSERT_TRUE(w.open(path.c_str()));
        w.header(0, 0, 480);
        w.startTrack();
        w.tempo(480000);
        w.writeStatus(0x90);  // after the meta event: with its status byte
        w.writeData(60);
        w.writeData(100);
        w.addTime(250);
        w.writeStatus(0x90);  // running status
        w.writeData(60);
        w.writeData(0);
        // 2^24 still fits the four bytes of a variable-length number, whose limit is 2^28 - 1, so
        // the pause is written in full and only brings a warning.
        w.addTime(1 << 24);
        w.writeStatus(0xB0);
        w.writeData(7);
        w.writeData(1);
        w.addTime(3);
        w.writeStatus(0xB0);  // above 0x9F: always with its status
        w.writeData(7);
        w.writeData(2);
        for (int i = 0; i < 600; ++i) {  // more than a window
            w.addTime(1);
            w.writeStatus(0x80);
            // The remainder keeps the data byte below 0x80, where it cannot be taken for a status.
            // The last value, 599 % 128 = 87, is the note mido prints at the end.
            w.writeData(static_cast<uint8_t>(i % 128));
            w.writeData(0);
        }
        // Exactly one warning: the pauses of 250, 3 and 1 ticks must not cause any.
        EXPECT_EQ(w.warnings, std::vector<std::string>{"generating unrealistic large pause"});
        EXPECT_TRUE(w.finish());
    }
    const std::string mido = python(folder, R"(
import sys, mido
f = mido.MidiFile(sys.argv[1])
print(f.type, len(f.tracks), f.ticks_per_beat, len(f.tracks[0]))
for m in f.tracks[0][:6]:
    print(m)
print(f.tracks[0][-2])
)", {path});
    // 606 events are the tempo, the four messages before the loop, its 600 note-offs and the end
    // of track, which mido counts as well.
    EXPECT_EQ(mido,
              "0 1 480 606\n"
              "MetaMessage('set_tempo', tempo=480000, time=0)\n"
              "note_on channel=0 note=60 velocity=100 time=0\n"
              "note_on channel=0 note=60 velocity=0 time=250\n"
              "control_change channel=0 control=7 value=1 time=16777216\n"
              "control_change channel=0 control=7 value=2 time=3\n"
              "note_off channel=0 note=0 velocity=0 time=1\n"
              "note_off channel=0 note=87 velocity=0 time=1\n");
    const auto bytes = smftest::readBytes(path);
    // The track's data from its first byte, after 14 bytes of header chunk and 8 of track header.
    // 07 53 00 is the tempo 480000; 81 7A is the delta 250 = 1 * 128 + 122, and the second note
    // follows it without a status byte.
    const uint8_t start[] = {0x00, 0xFF, 0x51, 0x03, 0x07, 0x53, 0x00, 0x00, 0x90, 60, 100, 0x81, 0x7A, 60, 0};
    EXPECT_TRUE(std::equal(std::begin(start), std::end(start), bytes.begin() + 22));
}

// Damaged files: each track ends where the damage is, with the events before
// it, and says why; nothing loops or reads beyond the chunk.
TEST_F(SmfFiles, DamagedTracksEndWithAReason) {
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        std::string events;
        const char* fault;
    };
    const std::vector<uint8_t> note = {0x00, 0x90, 60, 100};
    // Puts `rest` after one good note, which must be read in each case whatever follows. The chunk
    // length fits the bytes given, so cases with a wrong length have to alter the finished file.
    auto withNote = [&](std::vector<uint8_t> rest) {
        std::vector<uint8_t> t = note;
        t.insert(t.end(), rest.begin(), rest.end());
        return smfFile(0, 96, {t});
    };
    std::vector<uint8_t> cut = withNote({0x10, 0x90, 62});
    std::vector<uint8_t> pastEnd = withNote({0x00, 0xFF, 0x2F, 0x00});
    // Byte 21 is the lowest byte of the track's length, which now says 127 where 8 bytes follow.
    // The end-of-track event is still found inside the file, so no fault is expected.
    pastEnd[21] = 0x7F;  // a length far beyond the file
    std::vector<uint8_t> truncatedFile = withNote({0x05, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00});
    // Seven of the track's 12 bytes remain, while its length still says 12: the note-off has lost
    // its velocity and the end of track is gone.
    truncatedFile.resize(truncatedFile.size() - 5);
    const std::string noteLine = "0 144 60 100 0\n";
    // Two of the expected results need a calculation. The short tempo is skipped but its time is
    // kept, so the note-off gets 7 + 1 = 8. In the two-packet sysex the second packet's delta of 3
    // goes to its first byte, 2, and not to the message's start. A sysex left open gets a closing
    // 247 with delta 0, so whoever reads the events finds each opened message closed.
    const Case cases[] = {
        {"complete", withNote({0x00, 0xFF, 0x2F, 0x00}), noteLine, ""},
        {"no end of track", withNote({0x10, 0x80, 60, 0}), noteLine + "16 128 60 0 0\n",
         "the track has no end-of-track event; it ends with its chunk."},
        {"cut in an event", cut, noteLine, "the track is cut short in the middle of an event; it ends there."},
        {"file cut short", truncatedFile, noteLine, "the track is cut short in the middle of an event; it ends there."},
        {"chunk past the end", pastEnd, noteLine, ""},
        {"five-byte delta", withNote({0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 62, 1, 0x00, 0xFF, 0x2F, 0x00}), noteLine,
         "a variable-length number is longer than the four bytes the file format allows; the track ends there."},
        {"five-byte meta length", withNote({0x00, 0xFF, 0x01, 0x8F, 0x8F, 0x8F, 0x8F, 0x0F}), noteLine,
         "a variable-length number is longer than the four bytes the file format allows; the track ends there."},
        {"meta past the chunk", withNote({0x00, 0xFF, 0x01, 0x70, 'a'}), noteLine,
         "the track is cut short in the middle of an event; it ends there."},
        {"data before any status", smfFile(0, 96, {{0x00, 60, 100, 0x00, 0xFF, 0x2F, 0x00}}), "",
         "a data byte comes before any status byte; the track ends there."},
        // The message is closed before the next event, whose data bytes then
        // follow running status again.
        {"sysex without end byte", withNote({0x00, 0xF0, 0x02, 0x7E, 0x01, 0x04, 0x90, 62, 1, 0x00, 63, 1, 0x00,
                                             0xFF, 0x2F, 0x00}),
         noteLine + "0 240 240 0 0\n0 240 126 0 0\n0 240 1 0 0\n0 240 247 0 0\n4 144 62 1 0\n0 144 63 1 0\n", ""},
        {"sysex cut by the end", withNote({0x00, 0xF0, 0x05, 0x7E}), noteLine + "0 240 240 0 0\n0 240 126 0 0\n0 240 247 0 0\n",
         "the track is cut short in the middle of an event; it ends there."},
        {"sysex in two packets", withNote({0x00, 0xF0, 0x02, 0x7E, 0x01, 0x03, 0xF7, 0x02, 0x02, 0xF7}),
         noteLine + "0 240 240 0 0\n0 240 126 0 0\n0 240 1 0 0\n3 240 2 0 0\n0 240 247 0 0\n",
         "the track has no end-of-track event; it ends with its chunk."},
        {"tempo 0 is handed on", withNote({0x00, 0xFF, 0x51, 0x03, 0, 0, 0, 0x00, 0xFF, 0x2F, 0x00}),
         noteLine + "0 0 0 0 0\n", ""},
        {"short tempo is skipped", withNote({0x07, 0xFF, 0x51, 0x01, 9, 0x01, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00}),
         noteLine + "8 128 60 0 0\n", ""},
    };
    for (const Case& c : cases) {
        const std::string path = folder.file("damaged.mid");
        smftest::writeBytes(path, c.file);
        const TrackRead r = readTrack(path);
        EXPECT_EQ(r.events, c.events) << c.name;
        EXPECT_EQ(r.fault, c.fault) << c.name;
    }
}

TEST_F(SmfFiles, HeadersAndTrackChunks) {
    const std::string path = folder.file("h.mid");
    int32_t format = -1, tracks = -1;
    const std::vector<uint8_t> t = {0x00, 0x90, 60, 100, 0x00, 0xFF, 0x2F, 0x00};

    smftest::writeBytes(path, smfFile(2, 96, {t, t}));
    SmfHandle* h = OpenSMF(path.c_str(), &format, 'r', &tracks);
    ASSERT_NE(h, nullptr);
    // Format 2 in the file is reported as 1.
    EXPECT_EQ(format, 1);
    EXPECT_EQ(tracks, 2);
    CloseSMF(h);

    // More tracks declared than there are: the ones found.
    smftest::writeBytes(path, smfFile(1, 96, {t}, 65535));
    h = OpenSMF(path.c_str(), &format, 'r', &tracks);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(tracks, 1);
    CloseSMF(h);

    // A track tag across the 8192-byte pieces of the search, after a junk chunk.
    std::vector<uint8_t> file = smfFile(1, 96, {}, 1);
    // The header is 14 bytes and the junk chunk's own header 8, so 8168 bytes of filler end at
    // 8190. The track's tag then has "MT" in the first 8192-byte piece and "rk" in the second.
    const std::vector<uint8_t> junk(8190 - file.size() - 8, 0x55);
    std::vector<uint8_t> junkChunk = {'X', 'Y', 'Z', 'W', 0, 0, static_cast<uint8_t>(junk.size() >> 8),
                                      static_cast<uint8_t>(junk.size())};
    file.insert(file.end(), junkChunk.begin(), junkChunk.end());
    file.insert(file.end(), junk.begin(), junk.end());
    const auto chunk = smftest::track(t);
    file.insert(file.end(), chunk.begin(), chunk.end());
    // Makes sure the tag really lies across the boundary; if the helpers' layout changed, the test
    // would otherwise pass without testing it.
    ASSERT_EQ(file.size(), 8190u + chunk.size());
    smftest::writeBytes(path, file);
    EXPECT_EQ(readTrack(path).events, "0 144 60 100 0\n");

    // In turn: a file that ends inside the header, a wrong tag, and a header length of 2, too
    // short for format, track count and division.
    for (const std::vector<uint8_t>& bad : {std::vector<uint8_t>{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1},
                                            std::vector<uint8_t>{'R', 'I', 'F', 'F', 0, 0, 0, 6, 0, 1, 0, 1, 0, 96},
                                            std::vector<uint8_t>{'M', 'T', 'h', 'd', 0, 0, 0, 2, 0, 1, 0, 1, 0, 96}}) {
        smftest::writeBytes(path, bad);
        EXPECT_EQ(OpenSMF(path.c_str(), &format, 'r', &tracks), nullptr);
    }
    EXPECT_EQ(OpenSMF(folder.file("none.mid").c_str(), &format, 'r', &tracks), nullptr);
    EXPECT_EQ(OpenSMF(path.c_str(), &format, 'x', &tracks), nullptr);
    EXPECT_EQ(OpenSMF(folder.file("").c_str(), &format, 'r', &tracks), nullptr);  // a folder
    EXPECT_EQ(OpenSMF(folder.file("no/such/folder.mid").c_str(), &format, 'w', &tracks), nullptr);
    // A null handle is accepted, so a caller may close the result of a failed OpenSMF without
    // checking it.
    EXPECT_EQ(CloseSMF(nullptr), nullptr);
    EXPECT_EQ(ReadSMF(nullptr, 0, nullptr, 1), 0);
}
