// Turns a type name into a new object. Each object family registers its own
// names from its own directory with QEL_REGISTER_FAMILY; the build collects
// the families, so adding one touches nothing central.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "objects/core/patch_object.h"

class EngineServices;

// What a constructor may need besides its type name.
struct ObjectContext {
    const char* workingFolder = ".";   // no trailing separator
    EngineServices* engine = nullptr;  // null in tests that make objects alone
    int id = -1;                       // the id the new object will have
};

using ObjectFactory = std::unique_ptr<PatchObject> (*)(const ObjectContext&);

struct ObjectType {
    const char* name;  // exact, case-sensitive
    ObjectFactory make;
};

namespace ObjectRegistry {

// Adds a family's types; a name already present keeps its first entry.
void add(std::span<const ObjectType> types);

// A new object, or null when no family has that name. Constructors throw
// their texts (QelError or const char*) and leave nothing behind.
std::unique_ptr<PatchObject> create(const std::string& name, const ObjectContext& context);

bool knows(const std::string& name);

// Every registered name, sorted (sweeps over all types in tests and tools).
std::vector<std::string> names();

// Registers every family of the build (once; later calls do nothing).
void registerAllFamilies();

}  // namespace ObjectRegistry

// A family's registration function, called once by registerAllFamilies():
//   QEL_REGISTER_FAMILY(math) { ObjectRegistry::add(kMathTypes); }
#define QEL_REGISTER_FAMILY(family) void qelRegisterFamily_##family()

template <class T>
std::unique_ptr<PatchObject> makeObject(const ObjectContext&) {
    return std::make_unique<T>();
}
