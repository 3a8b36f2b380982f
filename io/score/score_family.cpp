// The score family: recording control values as a Structured Audio score.
#include "io/score/score_to_disk.h"
#include "objects/core/object_registry.h"

namespace {

std::unique_ptr<PatchObject> makeScoreToDisk(const ObjectContext& context) {
    return std::make_unique<score::ScoreToDisk>(context.engine, context.id);
}

const ObjectType kTypes[] = {
    {"scoreToDisk", makeScoreToDisk},
};

}  // namespace

QEL_REGISTER_FAMILY(score) { ObjectRegistry::add(kTypes); }
