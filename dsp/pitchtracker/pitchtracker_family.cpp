// Pitch tracking: Apollo, the autocorrelation pitch follower.
#include "dsp/pitchtracker/apollo.h"
#include "objects/core/object_registry.h"

namespace {

const ObjectType kTypes[] = {
    {"Apollo", makeObject<Apollo>},
};

}  // namespace

QEL_REGISTER_FAMILY(pitchtracker) { ObjectRegistry::add(kTypes); }
