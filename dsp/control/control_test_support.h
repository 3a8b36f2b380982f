// Small helpers for driving control objects the way the engine does.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "objects/core/testing/object_harness.h"

void qelRegisterFamily_control();

namespace control_test {

inline std::unique_ptr<PatchObject> make(const char* type) {
    static const bool registered = (qelRegisterFamily_control(), true);
    (void)registered;
    auto object = harness::create(type);
    EXPECT_NE(object, nullptr) << type;
    return object;
}

inline void command(PatchObject& object, const char* line) { harness::say(object, line); }

using Counts = harness::Ports;
inline Counts counts(const PatchObject& o) { return harness::portsOf(o); }

using harness::outputs;
using Sent = harness::Sent;

// Delivers a value; the outputs are asked only when the input fired.
inline Sent deliver(PatchObject& object, float value, int input) {
    return object.kin(value, input) ? outputs(object) : Sent{};
}

}  // namespace control_test
