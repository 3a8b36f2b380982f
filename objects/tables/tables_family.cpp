// The tables family: the `table` object.
#include "objects/core/object_registry.h"
#include "objects/tables/table_object.h"

namespace {
const ObjectType kTypes[] = {{"table", &tables::makeTable}};
}

QEL_REGISTER_FAMILY(tables) { ObjectRegistry::add(kTypes); }
