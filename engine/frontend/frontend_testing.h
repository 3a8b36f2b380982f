// Shared by the front-end object tests: objects made through the registry the
// way the engine makes them, with recording services and a given id.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "objects/core/testing/object_harness.h"
#include "objects/core/testing/recording_services.h"

void qelRegisterFamily_frontend();

inline std::unique_ptr<PatchObject> makeFrontEnd(const std::string& type, EngineServices* engine, int id) {
    qelRegisterFamily_frontend();
    return harness::create(type, engine, id);
}

// Appended (unmerged) reports are recorded apart from merged ones.
using AppendingServices = RecordingServices;

using harness::ask;

// The values one control-thread poll collects: kout of every output in order.
struct Poll {
    std::vector<bool> has;
    std::vector<float> values;
};

inline Poll poll(PatchObject& object) {
    Poll result;
    for (int f = 0; f < object.kouts; ++f) {
        float value = 12345.0f;
        result.has.push_back(object.kout(&value, f));
        result.values.push_back(result.has.back() ? value : 0.0f);
    }
    return result;
}
