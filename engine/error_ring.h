// Errors raised away from a request (on the worker threads, in the engine's
// walks over all objects) wait here until the front end asks with "_geterror".
// Sixteen texts; a second error of an object whose error is still pending is
// dropped, and a full ring overwrites its newest entry.
#pragma once

#include <cstdint>
#include <mutex>

class ErrorRing {
public:
    static constexpr int kSlots = 16;
    static constexpr int kTextBytes = 255;

    void append(const char* text, int id);

    // Writes "text,id" (newlines of the text as blanks) or nothing when empty.
    void take(char* reply, int replyCapacity);

    void clear();

private:
    char texts_[kSlots][kTextBytes] = {};
    uint16_t ids_[kSlots] = {};
    int write_ = 0;
    int read_ = 0;
    std::mutex lock_;
};
