// For unit tests of objects that the engine makes itself: an EngineServices
// that records what the object asked for. End-to-end tests exercise the real
// engine behind the same interface.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "objects/core/engine_services.h"
#include "objects/core/qel_error.h"

class RecordingServices : public EngineServices {
public:
    struct Sent {
        float value;
        int id;
        int output;
    };
    struct Error {
        std::string text;
        int id;
    };

    std::vector<Sent> sent;          // sendNow and sendSamples (output 0)
    std::vector<int> pushed;         // pushKin ids
    struct Deferred {
        int id;
        int input;
        float value;
    };
    std::vector<Deferred> deferred;  // deliverOnControlThread
    std::vector<Sent> kouts;         // writeKout (output is 0)
    std::vector<Sent> appendedKouts; // appendKout (output is 0)
    std::vector<Error> errors;       // appendError
    std::vector<std::string> dispatched;
    struct Ticket {
        std::shared_ptr<const PresetList> list;
        int managerId;
    };
    std::vector<Ticket> tickets;
    // Replies to dispatched requests, by their first characters ("_prx" ...); unlisted ones echo.
    std::vector<std::pair<std::string, bool>> answers;
    int block = 512;
    int rate = 44100;
    int quality = 0;

    void sendNow(float value, int id, int output) override { sent.push_back({value, id, output}); }
    void sendSamples(const float* samples, int id) override {
        for (int i = 0; i < block; ++i) sent.push_back({samples[i], id, 0});
    }
    bool deliverOnControlThread(int id, int input, float value) override {
        deferred.push_back({id, input, value});
        return true;
    }
    void pushKin(int id) override { pushed.push_back(id); }
    void writeKout(int id, float value) override { kouts.push_back({value, id, 0}); }
    void appendKout(int id, float value) override { appendedKouts.push_back({value, id, 0}); }
    void appendError(const char* text, int id) override { errors.push_back({text, id}); }
    bool dispatch(char* buffer) override {
        dispatched.emplace_back(buffer);
        for (const auto& [prefix, result] : answers)
            if (dispatched.back().compare(0, prefix.size(), prefix) == 0) return result;
        return true;
    }
    // Tickets are 1, 2, ... in order; the lists stay here.
    int32_t issuePresetTicket(std::shared_ptr<const PresetList> list, int managerId) override {
        tickets.push_back({std::move(list), managerId});
        return int32_t(tickets.size());
    }
    int blockSize() const override { return block; }
    int sampleRate() const override { return rate; }
    int interpolationQuality() const override { return quality; }
};
