// The score family: recording control values as a Structured Audio score.
#include "io/score/score_to_disk.h"
#include "objects/core/object_registry.h"

namespace {

const ObjectType kTypes[] = {
    {"scoreToDisk", makeObject<score::ScoreToDisk>},
};

}  // namespace

QEL_REGISTER_FAMILY(score) { ObjectRegistry::add(kTypes); }
