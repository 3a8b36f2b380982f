#include "io/score/score_to_disk.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "objects/core/qel_error.h"

#ifndef QEL_MAKER_URL
#define QEL_MAKER_URL "https://example.org/qel"
#endif

namespace score {

namespace {

double nowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string makerAddress() {
    const char* set = std::getenv("QEL_MAKER_URL");
    return set && *set ? set : QEL_MAKER_URL;
}

ScoreToDisk::ScoreToDisk() : clock(nowMs) {
    kins = 2;
    kouts = 0;
    for (int i = 0; i < kMaxControls; ++i) controls_[i] = "arg" + std::to_string(i);
}

ScoreToDisk::~ScoreToDisk() { finish(); }

void ScoreToDisk::start() {
    finish();
    const std::string path = base_ + ".sasl";
    {
        std::lock_guard<std::mutex> hold(fileLock_);
        file_ = std::fopen(path.c_str(), "w");
        if (!file_) throw QelError("scoreToDisk:: can't make your output file.");
        std::fprintf(file_,
                     "// `scoreToDisk'\n"
                     "// Created with QEL <%s>\n"
                     "// file: %s.sasl\n\n\n"
                     "// Create an instance of the instrument. '-1' is the\n"
                     "// duration, which you may want to adjust.\n"
                     "instance : 0 %s -1 // p1 p2 p3 ...\n\n\n"
                     "// Recorded realtime control events:\n",
                     makerAddress().c_str(), base_.c_str(), base_.c_str());
        startMs_ = clock();
    }
    recorders::add(this);
}

void ScoreToDisk::finish() {
    recorders::remove(this);
    finishRecording();
}

void ScoreToDisk::finishRecording() {
    std::lock_guard<std::mutex> hold(fileLock_);
    if (!file_) return;
    std::fprintf(file_, "\n\n%.6g  end\n\n", (clock() - startMs_) * 0.001);
    std::fclose(file_);
    file_ = nullptr;
}

bool ScoreToDisk::kin(float value, int index) {
    if (index == kins - 1) {
        if (value != 0.0f) start();
        else finish();
    } else if (index >= 0 && index < kins - 1) {
        std::lock_guard<std::mutex> hold(fileLock_);
        if (file_) std::fprintf(file_, "%.6g  instance control %s %.6g\n", (clock() - startMs_) * 0.001,
                     controls_[index].c_str(), static_cast<double>(value));
    }
    return false;
}

bool ScoreToDisk::conversate(char* text) {
    if (std::strcmp(text, "_UP") == 0) {
        if (kins <= 8) ++kins;
    } else if (std::strcmp(text, "_DWN") == 0) {
        if (kins >= 3) --kins;
    } else if (std::strncmp(text, "tip ", 4) == 0) {
        char* end = nullptr;
        const long input = std::strtol(text + 4, &end, 10);
        if (end != text + 4 && input >= 0 && input <= 8) {
            const char* name = *end == ' ' ? end + 1 : end;
            controls_[input] = std::string(name).substr(0, 63);
        }
    } else {
        base_ = std::string(text).substr(0, 127);
    }
    return false;
}

}  // namespace score
