#include "dsp/dynamics/compressor.h"
#include "dsp/dynamics/gain_balance.h"
#include "dsp/dynamics/rms.h"
#include "objects/core/object_registry.h"

namespace {

// The engine makes `rms` with its services and the new id in the context.
std::unique_ptr<PatchObject> makeRms(const ObjectContext& context) {
    return std::make_unique<dynamics::Rms>(context.engine, context.id);
}

const ObjectType kTypes[] = {
    {"gain", makeObject<dynamics::Gain>},
    {"balance", makeObject<dynamics::Balance>},
    {"compressor", makeObject<dynamics::Compressor>},
    {"rms", makeRms},
};

}  // namespace

QEL_REGISTER_FAMILY(dynamics) { ObjectRegistry::add(kTypes); }
