// The devices family registered for tests that make objects by their type names.
#pragma once

#include "objects/core/testing/object_harness.h"

void qelRegisterFamily_devices();

namespace devices_test {

inline std::unique_ptr<PatchObject> make(const std::string& type) {
    qelRegisterFamily_devices();
    return harness::makeChecked(type);
}

inline std::unique_ptr<PatchObject> create(const std::string& type, const ObjectContext& context) {
    qelRegisterFamily_devices();
    return ObjectRegistry::create(type, context);
}

}  // namespace devices_test
