// Shared by the sound-file tests: a temporary folder, the command-line tools
// that make and decode reference files, and reading those files back.
#pragma once

#include <fcntl.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

extern char** environ;

namespace soundtest {

class TempFolder {
public:
    TempFolder() {
        char pattern[] = "/tmp/qel_sound_test_XXXXXX";
        path_ = mkdtemp(pattern) ? pattern : "/tmp";
    }
    ~TempFolder() {
        const char* argv[] = {"rm", "-rf", path_.c_str(), nullptr};
        pid_t pid;
        if (posix_spawnp(&pid, "rm", nullptr, nullptr, const_cast<char**>(argv), environ) == 0) waitpid(pid, nullptr, 0);
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Runs a tool quietly; true when it exits with 0.
inline bool run(std::initializer_list<std::string> arguments) {
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const bool started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!started) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Decoded {
    int channels = 0;
    int rate = 0;
    std::vector<float> samples;  // interleaved
    int64_t frames() const { return channels ? static_cast<int64_t>(samples.size()) / channels : 0; }
    float at(int64_t frame, int channel) const { return samples[static_cast<size_t>(frame * channels + channel)]; }
};

// A file read with libsndfile: 16-bit files as their integers ÷ `divisor`
// (so a reference decoded to 16 bits compares exactly), others as floats.
inline Decoded readBack(const std::string& path, float divisor = 0.0f) {
    Decoded d;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return d;
    d.channels = info.channels;
    d.rate = info.samplerate;
    d.samples.resize(static_cast<size_t>(info.frames * info.channels));
    if (divisor > 0.0f) {
        std::vector<short> shorts(d.samples.size());
        sf_readf_short(file, shorts.data(), info.frames);
        for (size_t i = 0; i < shorts.size(); ++i) d.samples[i] = shorts[i] * (1.0f / divisor);
    } else {
        sf_readf_float(file, d.samples.data(), info.frames);
    }
    sf_close(file);
    return d;
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string le16(int v) { return {static_cast<char>(v & 255), static_cast<char>((v >> 8) & 255)}; }
inline std::string le32(uint32_t v) { return le16(static_cast<int>(v & 0xFFFF)) + le16(static_cast<int>(v >> 16)); }

// A canonical PCM WAV file around the given data bytes.
inline std::string wavBytes(int channels, int rate, int bits, const std::string& data, int tag = 1) {
    return "RIFF" + le32(static_cast<uint32_t>(36 + data.size())) + "WAVE" + "fmt " + le32(16) + le16(tag) + le16(channels) +
           le32(static_cast<uint32_t>(rate)) + le32(static_cast<uint32_t>(rate * channels * bits / 8)) +
           le16(channels * bits / 8) + le16(bits) + "data" + le32(static_cast<uint32_t>(data.size())) + data;
}

// Sets QEL_DISABLE_LIBS for one scope; readers made meanwhile see it.
class DisabledLibraries {
public:
    explicit DisabledLibraries(const char* names) { setenv("QEL_DISABLE_LIBS", names, 1); }
    ~DisabledLibraries() { unsetenv("QEL_DISABLE_LIBS"); }
};

}  // namespace soundtest
