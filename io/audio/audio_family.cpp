#include "io/audio/audio_device_manager.h"
#include "io/audio/audio_in.h"
#include "io/audio/audio_out.h"
#include "io/audio/audio_out_extra.h"
#include "objects/core/object_registry.h"

namespace {

const ObjectType kTypes[] = {
    {"audioIn", makeObject<audio::AudioIn>},
    {"audioOut", makeObject<audio::AudioOut>},
    {"audioOutExtra", makeObject<audio::AudioOutExtra>},
};

}  // namespace

QEL_REGISTER_FAMILY(audio) {
    ObjectRegistry::add(kTypes);
    // The manager exists from program start, before any other thread runs.
    audio::AudioDeviceManager::instance();
}
