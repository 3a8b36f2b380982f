// midiFromDisk and midiToDisk with files made and read by mido: playback times
// against exact times over thousands of events with tempo changes, recordings
// read back event for event, and the texts of the objects.
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

#include "io/midi/common/packed_message.h"
#include "io/midi/files/midi_from_disk.h"
#include "io/midi/files/midi_to_disk.h"
#include "io/midi/smf/smf_test_support.h"
#include "objects/core/disk_thread.h"
#include "objects/core/prepared_input.h"
#include "objects/core/qel_error.h"
#include "objects/core/testing/stalled_disk.h"
#include "objects/core/testing/object_harness.h"
#include "objects/core/testing/thread_heap.h"
#include "platform/thread.h"

// Declared by hand so that `make` can run the registration itself before it creates an object.
void qelRegisterFamily_midifiles();

using smftest::python;

namespace {

// Runs for each object made, so the registration has to bear repetition. The id 7 is what the
// tests expect to find on reported errors.
std::unique_ptr<PatchObject> make(const char* type, RecordingServices* services) {
    qelRegisterFamily_midifiles();
    return harness::create(type, services, 7);
}

// A type 0 file of a few thousand events: short deltas at a division where a
// tick is not a whole number of milliseconds, tempo changes (one of them 0,
// which keeps the tempo), sysex and text between the notes. Prints each
// channel message as "packed exact-milliseconds".
const char* kTimedFile = R"(
import sys, mido
from mido import Message, MetaMessage, MidiFile, MidiTrack
t = MidiTrack()
tempi = [500000, 400001, 0, 731234, 250000]
for i in range(3000):
    if i % 600 == 5:
        t.append(MetaMessage('set_tempo', tempo=tempi[(i // 600) % 5], time=i % 3))
    if i % 97 == 11:
        t.append(Message('sysex', data=[1, 2, 3], time=2))
        t.append(MetaMessage('text', text='x', time=1))
    t.append(Message('note_on', channel=i % 16, note=i % 128, velocity=(i * 7) % 128, time=1 + i % 4))
f = MidiFile(type=0, ticks_per_beat=96)
f.tracks.append(t)
f.save(sys.argv[1])
tempo, ms = 500000, 0.0
for m in t:
    ms += m.time * tempo / 1000.0 / 96
    if m.type == 'set_tempo':
        if m.tempo > 0:
            tempo = m.tempo
    elif not m.is_meta and m.type != 'sysex':
        b = m.bytes() + [0, 0]
        print(b[0] | (b[1] << 8) | (b[2] << 16), repr(ms))
)";

// One channel message and its time in milliseconds since the start, used both for what mido
// computes and for what the player puts out.
struct Due {
    uint32_t packed;
    double ms;
};

// Reads pairs until one does not parse: "6569104 250.0" becomes 0x643C90 at 250 ms. Output that
// breaks off gives a short list, which the count in the test catches.
std::vector<Due> parseDue(const std::string& text) {
    std::vector<Due> out;
    std::istringstream in(text);
    Due d;
    while (in >> d.packed >> d.ms) out.push_back(d);
    return out;
}

using harness::control;

}  // namespace

// `now` stands in for the clock, in milliseconds, and moves when a test moves it, so timing does
// not depend on the machine's speed. It begins at 1000 rather than 0, so a time not taken relative
// to the start would show.
class MidiFiles : public ::testing::Test {
protected:
    smftest::TempFolder folder;
    RecordingServices services;
    double now = 1000.0;
};

// Every event within a millisecond of its exact time, however far into the file.
TEST_F(MidiFiles, PlaysEveryEventAtItsExactTime) {
    const std::string path = folder.file("timed.mid");
    const std::vector<Due> expected = parseDue(python(folder, kTimedFile, {path}));
    ASSERT_EQ(expected.size(), 3000u);
    auto player = make("midiFromDisk", &services);
    ASSERT_TRUE(player->isPolled());
    static_cast<midifiles::MidiFromDisk&>(*player).clock = [this] { return now; };
    harness::say(*player, path);
    // The arguments are the value and then the input: 1 into input 0 opens the first file named,
    // and 0 into input 1 starts track 0. Files count from 1, tracks from 0.
    control(*player, 1, 0);
    control(*player, 0, 1);
    const double start = now;
    std::vector<Due> played;
    float value = 0;
    // Polls every quarter of a millisecond, which by itself may add up to 0.25 ms of delay. The
    // limit of 400000 steps is 100 seconds of file time, so a player that stops early ends the
    // loop instead of hanging it.
    for (int step = 0; step < 400000 && played.size() < expected.size(); ++step) {
        while (player->kout(&value, 0)) played.push_back({midi::bitsOf(value), now - start});
        now += 0.25;
    }
    ASSERT_EQ(played.size(), expected.size());
    // The largest error over the whole file is kept, so drift shows as well as a single late
    // event. At 500000 microseconds a beat and 96 ticks a beat, a tick is 5.208 ms; rounding each
    // delta to whole milliseconds would soon exceed the limit.
    double worst = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(played[i].packed, expected[i].packed) << i;
        worst = std::max(worst, std::fabs(played[i].ms - expected[i].ms));
    }
    EXPECT_LT(worst, 1.0) << "the last event is due at " << expected.back().ms << " ms";
    // Makes sure the file is long enough for accumulated error to matter.
    EXPECT_GT(expected.back().ms, 20000.0);
    EXPECT_FALSE(player->kout(&value, 0));
    EXPECT_TRUE(services.errors.empty());
}

// Events at the same moment come out one per poll; a track can be started
// again; a type 1 file plays the chosen track.
TEST_F(MidiFiles, TracksOfATypeOneFile) {
    const std::string path = folder.file("two.mid");
    // Two notes share tick 480, since the second has a delta of 0, and a release follows 480 ticks
    // later. The second track holds one program change at tick 0.
    python(folder, R"(
import sys
from mido import Message, MidiFile, MidiTrack
f = MidiFile(type=1, ticks_per_beat=480)
f.tracks.append(MidiTrack([Message('note_on', note=60, velocity=1, time=480), Message('note_on', note=61, velocity=1, time=0),
                           Message('note_off', note=60, time=480)]))
f.tracks.append(MidiTrack([Message('program_change', program=3, channel=1, time=0)]))
f.save(sys.argv[1])
)", {path});
    auto player = make("midiFromDisk", &services);
    static_cast<midifiles::MidiFromDisk&>(*player).clock = [this] { return now; };
    // A line that begins with an underscore is not taken as a file name, so the path below is
    // still number 1.
    harness::say(*player, "_ignored");
    harness::say(*player, path);
    control(*player, 1, 0);
    float v = 0;
    // The second round starts the same track without reopening the file and must give the same
    // events at the same distances.
    for (int round = 0; round < 2; ++round) {
        control(*player, 0, 1);
        EXPECT_FALSE(player->kout(&v, 0));
        now += 499.9;
        EXPECT_FALSE(player->kout(&v, 0));
        now += 0.1;  // 480 ticks at 120 beats per minute without a tempo event: 500 ms
        ASSERT_TRUE(player->kout(&v, 0));
        // Status 0x90, note 0x3C (60) and velocity 1, with the status in the lowest byte.
        EXPECT_EQ(midi::bitsOf(v), 0x013C90u);
        ASSERT_TRUE(player->kout(&v, 0));
        EXPECT_EQ(midi::bitsOf(v), 0x013D90u);
        EXPECT_FALSE(player->kout(&v, 0));
        now += 500;
        ASSERT_TRUE(player->kout(&v, 0));
        // The script gives this note_off no velocity, so mido writes its default of 64, which is
        // 0x40.
        EXPECT_EQ(midi::bitsOf(v), 0x403C80u);
        EXPECT_FALSE(player->kout(&v, 0));
    }
    // Choosing a track starts it at once, and its event at tick 0 is due without moving the clock.
    control(*player, 1, 1);
    ASSERT_TRUE(player->kout(&v, 0));
    EXPECT_EQ(midi::bitsOf(v), 0x03C1u);
    control(*player, 0, 0);  // closing stops the output
    control(*player, 0, 1 - 1);
    // With the file closed, a track cannot be chosen, even one that played before.
    EXPECT_EQ(control(*player, 1, 1),
              "midiFromDisk:: sorry, you must first enter a midifile name (doubleclick on the object) and open the file (a number in the first input).");
}

TEST_F(MidiFiles, PlayerTexts) {
    auto player = make("midiFromDisk", &services);
    const std::string text = folder.file("text.mid");
    // Five bytes of plain text: the file exists but has no MIDI header, and the error text covers
    // both cases.
    smftest::writeBytes(text, {'h', 'e', 'l', 'l', 'o'});
    harness::say(*player, text);
    // One name is known, so 2 lies past the end and -1 before the beginning.
    EXPECT_EQ(control(*player, 2, 0), "midiFromDisk: this filename number does not exist.");
    EXPECT_EQ(control(*player, -1, 0), "midiFromDisk: this filename number does not exist.");
    EXPECT_EQ(control(*player, 1, 0),
              "midiFromDisk:: sorry, the file '" + text + "' does not exist or is not a MIDI file.");
    // A track that is cut short plays what it has and says why.
    const std::string cut = folder.file("cut.mid");
    // The second note_on has its note number but no velocity, so the track ends inside an event.
    smftest::writeBytes(cut, smftest::smfFile(0, 96, {{0x00, 0x90, 60, 100, 0x00, 0x90, 61}}));
    // Clears the names, so that the next one becomes number 1 again.
    harness::say(*player, "reset");
    harness::say(*player, cut);
    control(*player, 1, 0);
    EXPECT_EQ(control(*player, 1, 1), "midiFromDisk:: this tracknumber does not exist.");
    control(*player, 0, 1);
    float v = 0;
    // The complete first note still comes out; the next poll meets the cut, yields nothing and
    // lists the reason.
    EXPECT_TRUE(player->kout(&v, 0));
    EXPECT_FALSE(player->kout(&v, 0));
    ASSERT_EQ(services.errors.size(), 1u);
    EXPECT_EQ(services.errors[0].text,
              "midiFromDisk:: track 0: the track is cut short in the middle of an event; it ends there.");
    // With the cut file's name this makes 128, the limit. The entries are equal and name no
    // existing file, so neither repetition nor a missing file is refused at this stage.
    for (int i = 1; i < 128; ++i) harness::say(*player, "name");
    EXPECT_EQ(harness::thrownText([&] { harness::say(*player, "one more"); }),
              "midiFromDisk: can't handle more than 128 files.");
}

// Starts sent from inside a block hand the open and the track start to the
// disk thread: the audio thread touches no file, an unpaced poll waits for
// them, and the events are those of a start from the front end. A start that
// fails there reports the same text to the error list.
TEST_F(MidiFiles, StartsAtAudioTimeLeaveTheFileToTheDiskThreadAndPlayTheSameEvents) {
    const std::string path = folder.file("timed.mid");
    python(folder, kTimedFile, {path});
    // Never created; it becomes file number 2, so opening it has to fail.
    const std::string missing = folder.file("missing.mid");
    // Runs the same sequence both ways and returns the events with their times, so the two lists
    // can be compared directly.
    auto played = [&](bool atAudioTime) {
        now = 1000.0;  // both runs poll at the same clock readings
        auto player = make("midiFromDisk", &services);
        static_cast<midifiles::MidiFromDisk&>(*player).clock = [this] { return now; };
        harness::say(*player, path);
        harness::say(*player, missing);
        // The counter is compared with its earlier value, as other tests may have raised it.
        const unsigned long before = platform::audioThreadFileAccesses();
        if (atAudioTime) {
            platform::markAudioThread(true);
            // The failing file comes first, so the good open and the start must still work after
            // an error. None of these may throw, because the outcome is not known when they
            // return.
            for (const auto& [value, input] : {std::pair{2, 0}, std::pair{1, 0}, std::pair{0, 1}})
                EXPECT_EQ(harness::thrownText([&] { player->kin(value, input); }), "") << value << " into " << input;
            // The mark is taken off before polling, so the loop below runs as an ordinary thread.
            platform::markAudioThread(false);
        } else {
            // Away from the audio thread the same failure comes back as the reply and does not
            // reach the error list, which is why that list is empty after the first run.
            EXPECT_EQ(control(*player, 2, 0), "midiFromDisk:: sorry, the file '" + missing + "' does not exist or is not a MIDI file.");
            EXPECT_EQ(control(*player, 1, 0), "");
            EXPECT_EQ(control(*player, 0, 1), "");
        }
        EXPECT_EQ(platform::audioThreadFileAccesses(), before);
        std::vector<Due> out;
        const double start = now;
        float value = 0;
        for (int step = 0; step < 400000 && out.size() < 3000; ++step) {
            while (player->kout(&value, 0)) out.push_back({midi::bitsOf(value), now - start});
            now += 0.25;
        }
        return out;
    };
    const std::vector<Due> fromFrontEnd = played(false);
    EXPECT_TRUE(services.errors.empty());
    const std::vector<Due> fromBlock = played(true);
    ASSERT_EQ(fromFrontEnd.size(), 3000u);
    ASSERT_EQ(fromBlock.size(), fromFrontEnd.size());
    for (size_t i = 0; i < fromBlock.size(); ++i) {
        ASSERT_EQ(fromBlock[i].packed, fromFrontEnd[i].packed) << i;
        // Exact equality is fair here: both runs begin at 1000 and add 0.25, which binary floating
        // point holds exactly.
        ASSERT_EQ(fromBlock[i].ms, fromFrontEnd[i].ms) << i;
    }
    // One entry, from the missing file in the second run.
    ASSERT_EQ(services.errors.size(), 1u);
    EXPECT_EQ(services.errors[0].text, "midiFromDisk:: sorry, the file '" + missing + "' does not exist or is not a MIDI file.");
    EXPECT_EQ(services.errors[0].id, 7);
}

// While the front end's open is held, polls and commands return at once
// (nothing is due yet); the file then plays from its first event.
TEST_F(MidiFiles, PollsAndCommandsRunWhileAFileOpensForTheFrontEnd) {
    // Static, so the hook can use it without capturing anything.
    static std::atomic<int> opening{0};  // 1 held in the open, 2 let go, 3 gave up waiting
    opening = 0;
    midifiles::MidiFromDisk::setOperationHook([] {
        // Holds the first operation only; later ones find a value other than 0 and pass.
        if (opening != 0) return;
        opening = 1;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (opening == 1 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
        // Giving up is marked apart from being released, so the check below for 1 fails if the
        // main thread was the one that waited.
        if (opening == 1) opening = 3;
    });
    const std::string path = folder.file("one.mid");
    // A note at tick 0 followed by the end-of-track event.
    smftest::writeBytes(path, smftest::smfFile(0, 480, {{0x00, 0x90, 60, 100, 0x00, 0xFF, 0x2F, 0x00}}));
    auto player = make("midiFromDisk", &services);
    static_cast<midifiles::MidiFromDisk&>(*player).clock = [this] { return now; };
    harness::say(*player, path);
    // An unpaced poll waits for the disk thread, which would hang on the held open; a paced one
    // has to return at once.
    disk::setUnpaced(false);
    std::string reply = "not yet";
    // The open needs a thread of its own, because it stays in the hook until this test lets it go.
    std::thread frontEnd([&] { reply = control(*player, 1, 0); });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (opening == 0 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    // Confirms that the open is really being held; otherwise the polls below would prove nothing.
    ASSERT_EQ(opening, 1);
    float v = 0;
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(player->kout(&v, 0));
    harness::say(*player, "_anything");
    EXPECT_EQ(opening, 1) << "the poll or the command waited for the open";
    opening = 2;
    frontEnd.join();
    // The hook belongs to the class and not to this player, so left in place it would also run for
    // other tests.
    midifiles::MidiFromDisk::setOperationHook(nullptr);
    disk::setUnpaced(true);
    EXPECT_EQ(reply, "");
    EXPECT_EQ(control(*player, 0, 1), "");
    // The clock has not moved since the start, so this is the event at tick 0.
    ASSERT_TRUE(player->kout(&v, 0));
    EXPECT_EQ(midi::bitsOf(v), 0x643C90u);
    EXPECT_TRUE(services.errors.empty());
}

// Adds a recorder to the fixture. Tests replace it with a new one where its state, such as the
// names or the one-time warning, has to begin afresh.
class Recording : public MidiFiles {
protected:
    std::unique_ptr<PatchObject> recorder = make("midiToDisk", &services);
    // Sets the clock on whichever recorder is current, so a test that makes a new one and needs
    // the clock calls this again.
    void SetUp() override { static_cast<midifiles::MidiToDisk&>(*recorder).clock = [this] { return now; }; }
    // Lets mido, an independent reader, judge the file: the first line has the type, the number of
    // tracks and the ticks per beat, then comes one line for each message of the first track.
    std::string midoMessages(const std::string& path) {
        return python(folder, R"(
import sys, mido
f = mido.MidiFile(sys.argv[1])
print(f.type, len(f.tracks), f.ticks_per_beat)
for m in f.tracks[0]:
    print(m)
)", {path});
    }
};

TEST_F(Recording, WritesWhatMidoReadsEventForEvent) {
    const std::string path = folder.file("take.mid");
    harness::say(*recorder, path);
    EXPECT_EQ(harness::thrownText([&] { recorder->kin(2, 0); }), "midiToDisk:: that file number does not have a name.");
    recorder->kin(1, 0);
    ASSERT_TRUE(static_cast<midifiles::MidiToDisk&>(*recorder).recording());
    recorder->kin(midi::pack(0x90, 60, 100), 1);
    // The recorded tempo of 480000 microseconds a beat at 480 ticks a beat makes a tick exactly 1
    // ms, so 250.7 ms is written as 250 and the rest must carry over.
    now += 250.7;
    recorder->kin(midi::pack(0x90, 60, 0), 1);
    // 1000 messages 0.6 ms apart: 600 ticks, not the 0 that whole-millisecond deltas would give.
    for (int i = 0; i < 1000; ++i) {
        now += 0.6;
        recorder->kin(midi::pack(0xB1, 7, i % 128), 1);
    }
    now += 3;
    // A program change has one data byte, so the 99 must not reach the file.
    recorder->kin(midi::pack(0xC2, 5, 99), 1);
    recorder->kin(midi::pack(0xF8, 0, 0), 1);
    // A table handle at the message input records the table's bytes as one system-exclusive
    // message.
    harness::Table sysex({0xF0, 0x7E, 0x01, 0xF7});
    recorder->kin(sysex.handle(), 1);
    // 0x3C is below 0x80 and so no status at all; 0xF4 is a status that MIDI leaves undefined.
    // Both are refused, and the recording goes on.
    EXPECT_EQ(harness::thrownText([&] { recorder->kin(midi::pack(0x3C, 1, 1), 1); }), "Error: this isn't a valid midiMessage.");
    EXPECT_EQ(harness::thrownText([&] { recorder->kin(midi::pack(0xF4, 0, 0), 1); }), "Error: this isn't a valid midiMessage.");
    recorder->kin(1, 0);  // a second start while recording changes nothing
    recorder->kin(0, 0);
    EXPECT_FALSE(static_cast<midifiles::MidiToDisk&>(*recorder).recording());

    const std::string mido = midoMessages(path);
    std::istringstream lines(mido);
    std::vector<std::string> all;
    for (std::string l; std::getline(lines, l);) all.push_back(l);
    // The header line, the tempo, two notes, 1000 controllers, and then the program change, the
    // sysex and the end of the track.
    ASSERT_EQ(all.size(), 1u + 1 + 2 + 1000 + 3);
    EXPECT_EQ(all[0], "0 1 480");
    EXPECT_EQ(all[1], "MetaMessage('set_tempo', tempo=480000, time=0)");
    EXPECT_EQ(all[2], "note_on channel=0 note=60 velocity=100 time=0");
    EXPECT_EQ(all[3], "note_on channel=0 note=60 velocity=0 time=250");
    // With 0.6 ms between messages the single deltas vary between 0 and 1, so their sum is
    // checked: the clock goes from 250.7 to 850.7 ms, tick 250 to tick 850.
    int ticks = 0;
    for (int i = 0; i < 1000; ++i) {
        const std::string& l = all[4 + static_cast<size_t>(i)];
        const std::string prefix = "control_change channel=1 control=7 value=" + std::to_string(i % 128) + " time=";
        ASSERT_EQ(l.substr(0, prefix.size()), prefix) << l;
        ticks += std::stoi(l.substr(prefix.size()));
    }
    EXPECT_EQ(ticks, 600);
    EXPECT_EQ(all[1004], "program_change channel=2 program=5 time=3");
    // mido shows the data without the framing 0xF0 and 0xF7: 126 is 0x7E.
    EXPECT_EQ(all[1005], "sysex data=(126,1) time=0");  // the clock is left out
    EXPECT_EQ(all[1006], "MetaMessage('end_of_track', time=0)");
}

TEST_F(Recording, DefaultNameWarningAndDestruction) {
    // The default name is one folder up.
    const std::string inner = folder.file("inner");
    ASSERT_EQ(mkdir(inner.c_str(), 0700), 0);
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    // From inside this folder, one folder up is the test's own temporary folder, so the default
    // file lands where it is cleaned away.
    ASSERT_EQ(chdir(inner.c_str()), 0);
    recorder->kin(midi::pack(0x90, 1, 1), 1);  // before any start: no warning
    recorder->kin(1, 0);
    recorder->kin(midi::pack(0x90, 1, 1), 1);
    recorder.reset();  // destruction ends the recording
    // The working directory belongs to the whole process, so it is put back before anything else
    // runs.
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_EQ(midoMessages(folder.file("noname.mid")),
              "0 1 480\nMetaMessage('set_tempo', tempo=480000, time=0)\nnote_on channel=0 note=1 velocity=1 time=0\n"
              "MetaMessage('end_of_track', time=0)\n");

    recorder = make("midiToDisk", &services);
    const std::string path = folder.file("second.mid");
    harness::say(*recorder, "reset");
    // The reset removed the default name too, so number 1 no longer exists.
    EXPECT_EQ(harness::thrownText([&] { recorder->kin(1, 0); }), "midiToDisk:: that file number does not have a name.");
    harness::say(*recorder, path);
    harness::say(*recorder, "_ignored");
    recorder->kin(1, 0);
    recorder->kin(0, 0);
    // After a start and a stop, a message is warned about once; the second one passes in silence.
    EXPECT_EQ(harness::thrownText([&] { recorder->kin(midi::pack(0x90, 1, 1), 1); }),
              "midiMessage:: 1st input: one time warning: writing is not started (use the 1st input to do so).");
    EXPECT_EQ(harness::thrownText([&] { recorder->kin(midi::pack(0x90, 1, 1), 1); }), "");
    harness::say(*recorder, "reset");
    harness::say(*recorder, folder.file("no/such/folder.mid"));
    EXPECT_EQ(harness::thrownText([&] { recorder->kin(1, 0); }), "midiToDisk:: 1st input: error creating the midi file.");
}

// Starts, messages and stops sent from inside a block are queued; the disk
// thread writes the same file a command-time take of the same events gives.
TEST_F(Recording, ATakeAtAudioTimeLeavesTheFileToTheDiskThreadAndWritesTheSameBytes) {
    harness::Table sysex({0xF0, 0x43, 0x12, 0x00, 0x7F, 0xF7});
    // Begins with 0x90 instead of 0xF0, so as a table it is refused.
    harness::Table notSysex({0x90, 1, 1});
    // Returns the texts the take raised, thrown or listed.
    auto take = [&](const std::string& path, bool audioTime) {
        std::vector<std::string> texts;
        // Collects a thrown text and carries on, so one refused message does not end the take.
        auto deliver = [&](float value, int input) {
            std::string thrown = harness::thrownText([&] { recorder->kin(value, input); });
            if (!thrown.empty()) texts.push_back(thrown);
        };
        auto body = [&] {
            deliver(midi::pack(0x90, 1, 1), 1);  // before any start: no warning
            deliver(1, 0);
            deliver(1, 0);  // a second start while recording changes nothing
            for (int i = 0; i < 3000; ++i) {
                // Steps of 0.7 ms fall between ticks, so the queued events have to keep their
                // exact times for both files to round alike.
                now += 0.7;
                deliver(midi::pack(0x90 | (i % 16), i % 128, (i * 7) % 128), 1);
                if (i % 500 == 3) deliver(sysex.handle(), 1);
            }
            deliver(notSysex.handle(), 1);
            deliver(midi::pack(0x3C, 1, 1), 1);
            now += 12.3;
            deliver(midi::pack(0xF8, 0, 0), 1);
            now += 5;
            deliver(midi::pack(0xC3, 9, 0), 1);
            deliver(0, 0);
            deliver(midi::pack(0x90, 1, 1), 1);  // after the stop: warned once
            deliver(midi::pack(0x90, 1, 1), 1);
        };
        harness::say(*recorder, path);
        if (audioTime) {
            // The take runs on a thread marked as the audio thread and is joined first; the drain
            // then lets the disk work finish before texts and file are looked at.
            std::thread([&] {
                platform::markAudioThread(true);
                body();
                platform::markAudioThread(false);
            }).join();
            static_cast<midifiles::MidiToDisk&>(*recorder).drainNow();
        } else {
            body();
        }
        // Errors listed by the disk thread join the thrown ones, so the comparison does not depend
        // on which way a text arrived.
        for (const auto& error : services.errors) {
            EXPECT_EQ(error.id, 7);
            texts.push_back(error.text);
        }
        services.errors.clear();
        return texts;
    };
    const std::vector<std::string> commandTexts = take(folder.file("command.mid"), false);
    // A new recorder has its one-time warning unspent and has not been started. With the clock set
    // back to 1000 as well, both takes see identical conditions.
    recorder = make("midiToDisk", &services);
    SetUp();
    now = 1000.0;
    const unsigned long before = platform::audioThreadFileAccesses();
    const std::vector<std::string> audioTexts = take(folder.file("audio.mid"), true);
    EXPECT_EQ(platform::audioThreadFileAccesses(), before) << "file work on the audio thread";
    EXPECT_EQ(audioTexts, commandTexts);
    // The table that is not system-exclusive, the value without a status, and the single warning
    // after the stop.
    EXPECT_EQ(commandTexts.size(), 3u);
    auto bytesOf = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string expected = bytesOf(folder.file("command.mid"));
    // Guards against two files that agree just because both are nearly empty.
    EXPECT_GT(expected.size(), 9000u);
    EXPECT_EQ(bytesOf(folder.file("audio.mid")), expected);
}

TEST_F(Recording, AStartThatFailsAtAudioTimeReachesTheErrorList) {
    harness::say(*recorder, "reset");
    // The folder does not exist, so creating the file fails; the reset before made this name
    // number 1.
    harness::say(*recorder, folder.file("no/such/folder.mid"));
    const unsigned long before = platform::audioThreadFileAccesses();
    std::thread([&] {
        platform::markAudioThread(true);
        recorder->kin(1, 0);
        platform::markAudioThread(false);
    }).join();
    auto& midiRecorder = static_cast<midifiles::MidiToDisk&>(*recorder);
    // The start is still queued when the thread ends, so its failure can be checked after this
    // drain.
    midiRecorder.drainNow();
    EXPECT_EQ(platform::audioThreadFileAccesses(), before);
    EXPECT_FALSE(midiRecorder.recording());
    ASSERT_EQ(services.errors.size(), 1u);
    EXPECT_EQ(services.errors[0].text, "midiToDisk:: 1st input: error creating the midi file.");
    EXPECT_EQ(services.errors[0].id, 7);
    // The failed start is forgotten: a start from the front end tries again and says why.
    EXPECT_EQ(harness::thrownText([&] { recorder->kin(1, 0); }), "midiToDisk:: 1st input: error creating the midi file.");
}

// Inside a block a take neither allocates nor waits: a stalled disk costs the
// messages beyond the queue, said once, and the file keeps all the others.
TEST_F(Recording, AtAudioTimeNothingIsAllocatedAndAStalledDiskCostsOnlyWhatDoesNotFit) {
    const std::string path = folder.file("stalled.mid");
    harness::say(*recorder, path);
    harness::Table sysex({0xF0, 0x7E, 0x01, 0xF7});
    auto& midiRecorder = static_cast<midifiles::MidiToDisk&>(*recorder);
    // Covers the start, ordinary messages and a table, as each takes its own way into the queue.
    const size_t heapCalls = harness::heapCallsAtAudioTime([&] {
        recorder->kin(1, 0);
        for (int i = 0; i < 100; ++i) {
            now += 1;
            recorder->kin(midi::pack(0x90, 60, i % 128), 1);
        }
        recorder->kin(sysex.handle(), 1);
    });
    EXPECT_EQ(heapCalls, 0u) << "heap calls on the audio thread";
    // Empties the queue before the stall, so exactly `queueRoom` further messages fit.
    midiRecorder.drainNow();
    ASSERT_TRUE(midiRecorder.recording());
    const int queueRoom = midifiles::MidiToDisk::kQueuedEvents;
    disk::setUnpaced(false);  // a paced cycle: nothing waits for the disk
    {
        // Holds the disk until the end of this block, so nothing leaves the queue while the loop
        // fills it.
        harness::StalledDisk stalled;
        EXPECT_TRUE(stalled.holding());
        std::thread([&] {
            harness::AsAudioThread audio;
            // 500 more than fit. They are note_offs, so they can be told from the notes recorded
            // before the stall.
            for (int i = 0; i < queueRoom + 500; ++i) {
                now += 1;
                recorder->kin(midi::pack(0x80, 60, i % 128), 1);
            }
        }).join();
    }
    disk::setUnpaced(true);
    recorder->kin(0, 0);
    // 500 lost messages, one report.
    ASSERT_EQ(services.errors.size(), 1u);
    EXPECT_EQ(services.errors[0].text, "midiToDisk:: the disk did not keep up; the recording misses some messages.");
    std::istringstream lines(midoMessages(path));
    int on = 0, off = 0, sysexes = 0;
    for (std::string l; std::getline(lines, l);) {
        // `rfind` with position 0 matches at the beginning of the line only, and the comparison
        // adds 1 or 0.
        on += l.rfind("note_on", 0) == 0;
        off += l.rfind("note_off", 0) == 0;
        sysexes += l.rfind("sysex data=(126,1)", 0) == 0;
    }
    EXPECT_EQ(on, 100);
    EXPECT_EQ(sysexes, 1);
    // Exactly the queue's size: what fitted was kept to the last message, and what did not was
    // dropped.
    EXPECT_EQ(off, queueRoom);
}
