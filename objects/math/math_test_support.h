// Helpers for the operator family's tests: objects made through the registry,
// variant commands, audio blocks with optional in-place outputs, and tables.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "objects/core/testing/object_harness.h"

void qelRegisterFamily_math();

namespace mathtest {

inline std::unique_ptr<PatchObject> make(const std::string& name) {
    static const bool registered = [] {
        qelRegisterFamily_math();
        return true;
    }();
    (void)registered;
    auto object = harness::create(name);
    EXPECT_NE(object, nullptr) << name;
    return object;
}

inline bool send(PatchObject& object, const char* command) { return harness::say(object, command); }

inline void up(PatchObject& object, int times = 1) {
    for (int i = 0; i < times; ++i) EXPECT_FALSE(send(object, "_UP"));
}

inline std::unique_ptr<PatchObject> makeInForm(const std::string& name, int ups, int block = 8) {
    auto object = make(name);
    up(*object, ups);
    object->setbuffersize(block);
    return object;
}

using harness::Ports;
using harness::portsOf;

// The text thrown by `action`, or "" when it throws nothing.
using harness::thrownText;

// One block: the output goes into its own buffer, or into input `inPlace`.
inline std::vector<float> runBlock(PatchObject& object, std::vector<std::vector<float>> ins, int inPlace = -1) {
    const size_t n = size_t(object.buffersize);
    std::vector<float*> inPointers;
    for (auto& in : ins) {
        EXPECT_EQ(in.size(), n);
        inPointers.push_back(in.data());
    }
    std::vector<float> own(n, -12345.0f);
    float* out = inPlace >= 0 ? ins[size_t(inPlace)].data() : own.data();
    object.process(inPointers.data(), &out);
    return std::vector<float>(out, out + n);
}

// The value at control output `index`, if the object offers one.
inline bool koutValue(PatchObject& object, int index, float& value) {
    value = -12345.0f;
    return object.kout(&value, index);
}

// A registered table that leaves the registry when it goes.
using Table = harness::Table;

}  // namespace mathtest
