// Shared by the file-object tests: making objects through the registry and
// driving their text commands and blocks.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "objects/core/object_registry.h"
#include "objects/core/qel_error.h"
#include "objects/core/testing/object_harness.h"
#include "objects/core/testing/recording_services.h"
#include "objects/core/text.h"

void qelRegisterFamily_files();

namespace filestest {

inline std::unique_ptr<PatchObject> make(const char* type, RecordingServices* services = nullptr, int id = 7) {
    qelRegisterFamily_files();
    ObjectContext context;
    context.engine = services;
    context.id = id;
    return ObjectRegistry::create(type, context);
}

// The reply, "" for none, or "_" and the thrown text.
inline std::string send(PatchObject& object, const std::string& command) {
    char buffer[text::kBufferSize] = {};
    std::snprintf(buffer, sizeof buffer, "%s", command.c_str());
    try {
        return object.conversate(buffer) ? std::string(buffer) : std::string();
    } catch (const QelError& e) {
        return std::string("_") + e.text();
    }
}

using harness::control;

// Runs `blocks` blocks and appends both outputs.
struct Played {
    std::vector<float> left, right;
};
inline void play(PatchObject& object, int blocks, Played& out) {
    std::vector<float> l(static_cast<size_t>(object.buffersize)), r(l.size());
    float* outs[2] = {l.data(), r.data()};
    for (int b = 0; b < blocks; ++b) {
        object.process(nullptr, outs);
        out.left.insert(out.left.end(), l.begin(), l.end());
        out.right.insert(out.right.end(), r.begin(), r.end());
    }
}

}  // namespace filestest
