// The files family: sound-file playback (made by the engine, which hands over
// its services and the new id) and recording.
#include "io/files/audio_from_disk.h"
#include "io/files/audio_to_disk.h"
#include "objects/core/object_registry.h"

namespace {

std::unique_ptr<PatchObject> makeAudioFromDisk(const ObjectContext& context) {
    return std::make_unique<files::AudioFromDisk>(context.engine, context.id);
}

std::unique_ptr<PatchObject> makeAudioToDisk(const ObjectContext& context) {
    return std::make_unique<files::AudioToDisk>(context.engine, context.id);
}

const ObjectType kTypes[] = {
    {"audioFromDisk", makeAudioFromDisk},
    {"audioToDisk", makeAudioToDisk},
};

}  // namespace

QEL_REGISTER_FAMILY(files) { ObjectRegistry::add(kTypes); }
