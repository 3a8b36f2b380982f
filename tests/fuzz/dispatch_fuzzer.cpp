// Arbitrary request buffers into the dispatcher: every request must get
// exactly one reply that fits its buffer, and an object the harness made
// itself must still answer afterwards. Runs inside a temporary folder and
// leaves out what would reach the network, files elsewhere or child processes.
#include <unistd.h>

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

constexpr size_t kRequestBytes = 2048;
constexpr size_t kSlack = 6144;

const char* const kRefused[] = {
    "(exit)", "_cleanAll", "_xdcache", "tableToDisk", "audioToDisk", "midiToDisk", "scoreToDisk",
    "application", "mailQel", "OSCparam", "HTTParam", "serialPort", "audioFromDisk", "midiFromDisk",
    "videoMessage", "joystick", "odmxusb", "cd",
};

bool allowed(const std::string& request) {
    for (const char* word : kRefused)
        if (request.find(word) != std::string::npos) return false;
    if (request.rfind("_delobj=", 0) == 0 && std::atoi(request.c_str() + 8) == harnessObject) return false;
    if (request.rfind("_loadon", 0) == 0) return false;  // would park the workers for every later input
    return true;
}

std::string ask(const char* request) {
    std::vector<char> buffer(kRequestBytes + kSlack, '\0');
    std::snprintf(buffer.data(), kRequestBytes, "%s", request);
    engine->Qelxtra(buffer.data());
    return buffer.data();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char folder[] = "/tmp/qel-fuzz-XXXXXX";
    if (!mkdtemp(folder) || chdir(folder) != 0) std::abort();
    setenv("QEL_NO_REALTIME", "1", 1);
    setenv("QEL_TIMESCALE", "0", 1);
    engine = new Engine();
    const std::string reply = ask("_newobj=+");
    if (reply.rfind("ok:", 0) != 0) std::abort();
    harnessObject = std::atoi(reply.c_str() + 3);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= kRequestBytes) return 0;
    std::vector<char> buffer(kRequestBytes + kSlack, '\0');
    std::memcpy(buffer.data(), data, size);
    const std::string request(buffer.data());
    if (!allowed(request)) return 0;
    // Bytes after the slack mark must stay untouched by any reply.
    std::memset(buffer.data() + kRequestBytes, 0x5A, kSlack);
    engine->Qelxtra(buffer.data());
    if (std::memchr(buffer.data(), '\0', kRequestBytes) == nullptr) std::abort();  // reply overflows
    for (size_t i = kRequestBytes; i < kRequestBytes + kSlack; ++i)
        if (buffer[i] != 0x5A) std::abort();
    if (engine->exitRequested()) std::abort();
    const std::string specs = ask(("_specs=" + std::to_string(harnessObject)).c_str());
    if (specs.size() != 4 || specs[0] == '_') std::abort();
    return 0;
}
