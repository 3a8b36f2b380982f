/*
 * Maps type names to factories in one table that add() fills and the lookups read. It has no lock,
 * so registration must not overlap with lookups.
 */
#include "objects/core/object_registry.h"

#include <algorithm>
#include <unordered_map>

namespace ObjectRegistry {
namespace {

// Built on first use, so it exists however early add() is called.
std::unordered_map<std::string, ObjectFactory>& table() {
    static std::unordered_map<std::string, ObjectFactory> types;
    return types;
}

}  // namespace

void add(std::span<const ObjectType> types) {
    for (const ObjectType& type : types) table().emplace(type.name, type.make);
}

std::unique_ptr<PatchObject> create(const std::string& name, const ObjectContext& context) {
    auto found = table().find(name);
    if (found == table().end()) return nullptr;
    return found->second(context);
}

bool knows(const std::string& name) { return table().count(name) != 0; }

std::vector<std::string> names() {
    std::vector<std::string> all;
    all.reserve(table().size());
    for (const auto& [name, make] : table()) all.push_back(name);
    // The hash table's order is unspecified; sorting makes the result repeatable.
    std::sort(all.begin(), all.end());
    return all;
}

}  // namespace ObjectRegistry
