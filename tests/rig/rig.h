// The real components device tests run against: a private dummy JACK server
// (started and stopped by process id through jack-up.sh and jack-down.sh),
// a per-run ALSA configuration (alsa-config.sh), a scratch folder and a
// reader for the 16-bit WAV files the ALSA tee writes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace rig {

// A scratch folder under $TMPDIR, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A dummy JACK server with a name of its own, stopped when this goes (the
// server also stops when the test program dies). ok() is false when it did
// not come up; error() then says why.
class JackServer {
public:
    explicit JackServer(int loopbackChannels = 2);
    ~JackServer();
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    bool ok() const { return pid_ > 0; }
    const std::string& error() const { return error_; }
    const std::string& name() const { return name_; }
    pid_t pid() const { return pid_; }
    void stop();  // stops it now (a test of a vanished server)

private:
    std::string name_;
    std::string error_;
    pid_t pid_ = -1;
};

enum class DefaultPcm { Paced, Tee, Broken };

// Writes the configuration; returns its path (inside `dir`).
std::string writeAlsaConfig(const TempDir& dir, const std::string& teeWav, const std::string& captureRaw = "",
                            DefaultPcm defaultPcm = DefaultPcm::Paced);

// What a process started for a test needs in its environment.
std::vector<std::string> environment(const std::string& server, const std::string& alsaConfig);

// Sets the same in this process (before the device layers are first used).
void useInThisProcess(const std::string& server, const std::string& alsaConfig);

struct Wav {
    int channels = 0;
    int rate = 0;
    int bits = 0;
    std::vector<int16_t> samples;  // interleaved
    size_t frames() const { return channels ? samples.size() / size_t(channels) : 0; }
};

// Reads a PCM WAV file of 16-bit samples; false (and `error`) otherwise.
bool readWav(const std::string& path, Wav& wav, std::string& error);

// Runs a rig script with arguments; its standard output, and the exit status.
int runScript(const std::string& script, const std::vector<std::string>& arguments, std::string& output,
              const std::vector<std::string>& extraEnvironment = {});

std::string scriptPath(const std::string& script);

}  // namespace rig
