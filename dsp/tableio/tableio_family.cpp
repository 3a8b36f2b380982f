#include "dsp/tableio/table_to_disk.h"
#include "dsp/tableio/tableread.h"
#include "dsp/tableio/tablewrite.h"
#include "objects/core/object_registry.h"

namespace {

const ObjectType kTypes[] = {
    {"tableToDisk", makeObject<tableio::TableToDisk>},
    {"tableread", makeObject<tableio::TableRead>},
    {"tablewrite", makeObject<tableio::TableWrite>},
};

}  // namespace

QEL_REGISTER_FAMILY(tableio) { ObjectRegistry::add(kTypes); }
