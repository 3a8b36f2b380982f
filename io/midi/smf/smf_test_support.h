// For the tests of the MIDI file code: a scratch folder, files of bytes, and
// mido under /usr/bin/python3 as the independent reader and writer.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "objects/tables/sound_test_support.h"

namespace smftest {

using soundtest::TempFolder;

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs `script` with /usr/bin/python3 and the arguments; its standard output.
// A failing script fails the test.
inline std::string python(const TempFolder& folder, const std::string& script, const std::vector<std::string>& args = {}) {
    const std::string path = folder.file("script.py");
    std::ofstream(path) << script;
    std::string command = "/usr/bin/python3 '" + path + "'";
    for (const std::string& a : args) command += " '" + a + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run python3";
        return "";
    }
    std::string out;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    const int status = pclose(pipe);
    EXPECT_EQ(status, 0) << "python failed: " << script;
    return out;
}

// A track chunk around the bytes.
inline std::vector<uint8_t> track(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out = {'M', 'T', 'r', 'k'};
    const uint32_t n = static_cast<uint32_t>(data.size());
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(n >> shift));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// A header chunk and the tracks.
inline std::vector<uint8_t> smfFile(int format, int division, const std::vector<std::vector<uint8_t>>& tracks,
                                    int declaredTracks = -1) {
    const int n = declaredTracks >= 0 ? declaredTracks : static_cast<int>(tracks.size());
    std::vector<uint8_t> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, static_cast<uint8_t>(format),
                                static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n),
                                static_cast<uint8_t>(division >> 8), static_cast<uint8_t>(division)};
    for (const auto& t : tracks) {
        const auto chunk = track(t);
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    return out;
}

}  // namespace smftest
