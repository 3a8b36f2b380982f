// The requests that build a patch in an engine child, each checked to succeed.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/engine_process.h"

class PatchRequests {
public:
    explicit PatchRequests(EngineProcess& engine) : engine_(engine) {}

    // A new object of `type`; its id.
    int make(const std::string& type) {
        const std::string reply = engine_.request("_newobj=" + type);
        EXPECT_EQ(reply.rfind("ok:", 0), 0u) << reply;
        return std::stoi(reply.substr(3));
    }
    void wire(int from, int fromPort, int to, int toPort) {
        EXPECT_EQ(engine_.request("_newwire=" + std::to_string(from) + "," + std::to_string(fromPort) + "," +
                                  std::to_string(to) + "," + std::to_string(toPort)),
                  "ok");
    }
    void kon(int id, float value, int input) {
        EXPECT_EQ(engine_.request("_kon=" + std::to_string(id) + "," + bits(value) + "," + std::to_string(input)), "ok");
    }

protected:
    EngineProcess& engine_;
};
