/*
 * Registers three table object types by name; tableToDisk needs its own factory because its
 * constructor takes the context's engine and id, while makeObject serves the other two.
 */
#include "dsp/tableio/table_to_disk.h"
#include "dsp/tableio/tableread.h"
#include "dsp/tableio/tablewrite.h"
#include "objects/core/object_registry.h"

namespace {

std::unique_ptr<PatchObject> makeTableToDisk(const ObjectContext& context) {
    return std::make_unique<tableio::TableToDisk>(context.engine, context.id);
}

const ObjectType kTypes[] = {
    {"tableToDisk", makeTableToDisk},
    {"tableread", makeObject<tableio::TableRead>},
    {"tablewrite", makeObject<tableio::TableWrite>},
};

}  // namespace

QEL_REGISTER_FAMILY(tableio) { ObjectRegistry::add(kTypes); }
