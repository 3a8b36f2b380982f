// The MIDI device family: one input port and one output port per object,
// through the platform's MIDI layer.
#include "io/midi/devices/midi_in.h"
#include "io/midi/devices/midi_out.h"
#include "objects/core/object_registry.h"

namespace {

std::unique_ptr<PatchObject> makeMidiIn(const ObjectContext& context) {
    return std::make_unique<mididevices::MidiIn>(context.engine, context.id);
}

std::unique_ptr<PatchObject> makeMidiOut(const ObjectContext& context) {
    return std::make_unique<mididevices::MidiOut>(context.engine, context.id);
}

const ObjectType kTypes[] = {
    {"midiIn", makeMidiIn},
    {"midiOut", makeMidiOut},
};

}  // namespace

QEL_REGISTER_FAMILY(mididevices) { ObjectRegistry::add(kTypes); }
