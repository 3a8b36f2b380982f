// Presets: the engine makes the manager with its services and the new id.
#include "engine/presets/preset_manager.h"
#include "objects/core/object_registry.h"

namespace {

std::unique_ptr<PatchObject> makePresetManager(const ObjectContext& context) {
    return std::make_unique<PresetManager>(context.engine, context.id);
}

const ObjectType kTypes[] = {
    {"presetManager", makePresetManager},
};

}  // namespace

QEL_REGISTER_FAMILY(presets) { ObjectRegistry::add(kTypes); }
