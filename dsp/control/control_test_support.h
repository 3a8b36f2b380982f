// Small helpers for driving control objects the way the engine does.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "objects/core/object_registry.h"
#include "objects/core/text.h"

void qelRegisterFamily_control();

namespace control_test {

inline std::unique_ptr<PatchObject> make(const char* type) {
    static const bool registered = (qelRegisterFamily_control(), true);
    (void)registered;
    auto object = ObjectRegistry::create(type, ObjectContext{});
    EXPECT_NE(object, nullptr) << type;
    return object;
}

inline void command(PatchObject& object, const char* line) {
    char buffer[text::kBufferSize];
    std::snprintf(buffer, sizeof buffer, "%s", line);
    object.conversate(buffer);
}

struct Counts {
    int ains, aouts, kins, kouts;
    bool operator==(const Counts&) const = default;
};
inline Counts counts(const PatchObject& o) { return {o.ains, o.aouts, o.kins, o.kouts}; }
inline std::ostream& operator<<(std::ostream& out, const Counts& c) {
    return out << "{" << c.ains << "," << c.aouts << "," << c.kins << "," << c.kouts << "}";
}

// What the engine does after a fired input: ask every output in order.
using Sent = std::vector<std::pair<int, float>>;
inline Sent outputs(PatchObject& object) {
    Sent sent;
    for (int f = 0; f < object.kouts; ++f) {
        float value = 0.0f;
        if (object.kout(&value, f)) sent.emplace_back(f, value);
    }
    return sent;
}

// Delivers a value; the outputs are asked only when the input fired.
inline Sent deliver(PatchObject& object, float value, int input) {
    return object.kin(value, input) ? outputs(object) : Sent{};
}

}  // namespace control_test
