// The MIDI file family: playing a track of a Standard MIDI File and recording
// messages into one (both made with the engine's services and the new id).
#include "io/midi/files/midi_from_disk.h"
#include "io/midi/files/midi_to_disk.h"
#include "objects/core/object_registry.h"

namespace {

std::unique_ptr<PatchObject> makeMidiFromDisk(const ObjectContext& context) {
    return std::make_unique<midifiles::MidiFromDisk>(context.engine, context.id);
}

std::unique_ptr<PatchObject> makeMidiToDisk(const ObjectContext& context) {
    return std::make_unique<midifiles::MidiToDisk>(context.engine, context.id);
}

const ObjectType kTypes[] = {
    {"midiFromDisk", makeMidiFromDisk},
    {"midiToDisk", makeMidiToDisk},
};

}  // namespace

QEL_REGISTER_FAMILY(midifiles) { ObjectRegistry::add(kTypes); }
