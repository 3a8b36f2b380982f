// Arbitrary request buffers into the dispatcher while the audio runs: an
// input holds one or more requests separated by newlines, and after each the
// harness waits for an audio block, so form changes, wires and deletes meet
// the schedule. Every request must get exactly one reply that fits its
// buffer, and the objects the harness made itself must still answer
// afterwards. Runs inside a temporary folder and leaves out what would reach
// the network, files elsewhere or child processes.
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace {

Engine* engine = nullptr;
int harnessObject = -1;
std::vector<int> protectedObjects;  // the harness object and a chain that keeps the audio flowing

constexpr size_t kRequestBytes = 2048;
constexpr size_t kSlack = 6144;

const char* const kRefused[] = {
    "(exit)", "_cleanAll", "_xdcache", "tableToDisk", "audioToDisk", "midiToDisk", "scoreToDisk",
    "application", "mailQel", "OSCparam", "HTTParam", "serialPort", "audioFromDisk", "midiFromDisk",
    "videoMessage", "joystick", "odmxusb", "cd",
    // Video objects start the video program (a Java runtime here).
    "scene", "movie", "image", "=text", "effectLayer", "effectFilter",
};

bool allowed(const std::string& request) {
    for (const char* word : kRefused)
        if (request.find(word) != std::string::npos) return false;
    if (request.rfind("_delobj=", 0) == 0)
        for (int id : protectedObjects)
            if (std::atoi(request.c_str() + 8) == id) return false;
    if (request.rfind("_loadon", 0) == 0) return false;  // would park the workers for every later input
    return true;
}

std::string ask(const char* request) {
    std::vector<char> buffer(kRequestBytes + kSlack, '\0');
    std::snprintf(buffer.data(), kRequestBytes, "%s", request);
    engine->Qelxtra(buffer.data());
    return buffer.data();
}

int made(const char* type) {
    const std::string reply = ask(type);
    if (reply.rfind("ok:", 0) != 0) std::abort();
    protectedObjects.push_back(std::atoi(reply.c_str() + 3));
    return protectedObjects.back();
}

// Lets the audio thread run at least one block after the last request; a
// request may have stopped the audio, which then starts again.
void awaitAudioBlock() {
    if (!engine->audioRunning()) ask("_open");
    const uint64_t target = engine->cyclesRun() + 1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (engine->cyclesRun() < target && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
}

// One request as the front end sends it, with the checks every reply must pass.
void runRequest(const char* data, size_t size) {
    std::vector<char> buffer(kRequestBytes + kSlack, '\0');
    std::memcpy(buffer.data(), data, size);
    const std::string request(buffer.data());
    if (!allowed(request)) return;
    // Bytes after the slack mark must stay untouched by any reply.
    std::memset(buffer.data() + kRequestBytes, 0x5A, kSlack);
    engine->Qelxtra(buffer.data());
    if (std::memchr(buffer.data(), '\0', kRequestBytes) == nullptr) std::abort();  // reply overflows
    for (size_t i = kRequestBytes; i < kRequestBytes + kSlack; ++i)
        if (buffer[i] != 0x5A) std::abort();
    if (engine->exitRequested()) std::abort();
    awaitAudioBlock();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char folder[] = "/tmp/qel-fuzz-XXXXXX";
    if (!mkdtemp(folder) || chdir(folder) != 0) std::abort();
    setenv("QEL_NO_REALTIME", "1", 1);
    setenv("QEL_TIMESCALE", "0", 1);
    engine = new Engine();
    harnessObject = made("_newobj=+");
    const int source = made("_newobj=sinus");
    const int sink = made("_newobj=gain");
    if (ask(("_newwire=" + std::to_string(source) + ",30," + std::to_string(sink) + ",10").c_str()) != "ok")
        std::abort();
    if (ask("_open") != "ok") std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= kRequestBytes) return 0;
    const char* at = reinterpret_cast<const char*>(data);
    const char* end = at + size;
    while (at < end) {
        const char* newline = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)));
        const char* stop = newline ? newline : end;
        runRequest(at, size_t(stop - at));
        at = stop + 1;
    }
    for (int id : protectedObjects) {
        const std::string specs = ask(("_specs=" + std::to_string(id)).c_str());
        if (specs.size() != 4 || specs[0] == '_') std::abort();
    }
    return 0;
}
