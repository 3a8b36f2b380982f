// The MIDI message family: composing and taking apart packed messages, and
// allocating voices to notes.
#include "io/midi/messages/midi_message.h"
#include "io/midi/messages/voice_allocator.h"
#include "objects/core/object_registry.h"

namespace {

const ObjectType kTypes[] = {
    {"midiMessage", makeObject<midimessages::MidiMessage>},
    {"voiceAllocator", makeObject<midimessages::VoiceAllocator>},
};

}  // namespace

QEL_REGISTER_FAMILY(midimessages) { ObjectRegistry::add(kTypes); }
