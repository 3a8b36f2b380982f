/*
 * Runs the rig's shell scripts as child processes and builds the surroundings of a device test
 * from them. runScript() is the base: it passes arguments and extra environment entries, collects
 * standard output and returns the exit status. JackServer reads its server's process id from the
 * output of jack-up.sh and later hands it to jack-down.sh, while writeAlsaConfig() uses only the
 * status. The scratch folder and the WAV reader work without scripts.
 */
#include "tests/rig/rig.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

extern char** environ;

namespace rig {

namespace {

// Together with the process id this makes server names unique: process 4321 names its first two
// servers qel-rig-4321-0 and qel-rig-4321-1.
std::atomic<int> serverCount{0};

// Builds the value byte by byte, so neither the host's byte order nor alignment matters: 44 AC 00
// 00 gives 44100.
uint32_t le32(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

}  // namespace

std::string scriptPath(const std::string& script) { return std::string(QEL_SOURCE_DIR) + "/tests/rig/" + script; }

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // mkdtemp overwrites the six X's in place, hence a string of its own. An empty TMPDIR counts
    // as unset.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qel-rig-XXXXXX";
    if (mkdtemp(pattern.data())) path_ = pattern;
}

TempDir::~TempDir() {
    // The path stays empty when mkdtemp failed; there is nothing to remove then.
    if (path_.empty()) return;
    std::error_code ignored;
    // The overload with an error code reports a failed removal without throwing, which would end
    // the program in a destructor.
    std::filesystem::remove_all(path_, ignored);
}

// Gives -1 when the pipe or the spawn fails and when a signal ended the script. Text is appended
// to `output`, which is not cleared first.
int runScript(const std::string& script, const std::vector<std::string>& arguments, std::string& output,
              const std::vector<std::string>& extraEnvironment) {
    int out[2];
    // Both ends close in the child at exec; the copy that dup2 puts on descriptor 1 does not
    // inherit the flag and stays open.
    if (pipe2(out, O_CLOEXEC) != 0) return -1;
    std::vector<std::string> argv{scriptPath(script)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args;
    // These pointers lead into the strings of `argv`, which must not change until the spawn is
    // done.
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) environment.emplace_back(*e);
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    std::vector<char*> env;
    for (std::string& e : environment) env.push_back(e.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    // With this end still open in the parent, the read loop below would never see the end of the
    // output.
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return -1;
    }
    char chunk[256];
    ssize_t got;
    // Reading comes before waitpid, so a script with much output can't block on a full pipe. The
    // loop ends once every holder of the write end has closed it, including background processes
    // the script started with the same standard output.
    while ((got = read(out[0], chunk, sizeof chunk)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0) output.append(chunk, size_t(got));
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

JackServer::JackServer(int loopbackChannels) {
    name_ = "qel-rig-" + std::to_string(getpid()) + "-" + std::to_string(serverCount++);
    // The server goes with this program even when the program dies.
    std::string output;
    const int status = runScript("jack-up.sh", {name_, std::to_string(loopbackChannels)}, output,
                                 {"JACK_WATCH_PID=" + std::to_string(getpid())});
    if (status != 0) {
        error_ = "jack-up.sh failed with status " + std::to_string(status);
        return;
    }
    // strtol gives 0 for output without a leading number, so the check below covers empty output
    // too.
    const long pid = std::strtol(output.c_str(), nullptr, 10);
    if (pid <= 0) {
        error_ = "jack-up.sh printed no process id: '" + output + "'";
        return;
    }
    pid_ = pid_t(pid);
}

JackServer::~JackServer() { stop(); }

void JackServer::stop() {
    if (pid_ <= 0) return;
    std::string ignored;
    runScript("jack-down.sh", {std::to_string(pid_)}, ignored);
    // Makes a second call do nothing, as when the destructor runs after an explicit stop(), and
    // turns ok() false.
    pid_ = -1;
}

std::string writeAlsaConfig(const TempDir& dir, const std::string& teeWav, const std::string& captureRaw,
                            DefaultPcm defaultPcm) {
    const std::string config = dir.file("alsa.conf");
    const char* choice = defaultPcm == DefaultPcm::Tee ? "--default=tee"
                         : defaultPcm == DefaultPcm::Broken ? "--default=broken"
                                                            : "--default=paced";
    std::vector<std::string> arguments{choice, config, teeWav};
    // The capture file is an optional last argument, left out altogether when its name is empty. A
    // failed script gives an empty path.
    if (!captureRaw.empty()) arguments.push_back(captureRaw);
    std::string ignored;
    return runScript("alsa-config.sh", arguments, ignored) == 0 ? config : std::string();
}

std::vector<std::string> environment(const std::string& server, const std::string& alsaConfig) {
    return {"JACK_DEFAULT_SERVER=" + server, "JACK_NO_START_SERVER=1", "ALSA_CONFIG_PATH=" + alsaConfig};
}

void useInThisProcess(const std::string& server, const std::string& alsaConfig) {
    setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    setenv("ALSA_CONFIG_PATH", alsaConfig.c_str(), 1);
}

bool readWav(const std::string& path, Wav& wav, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot open " + path;
        return false;
    }
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The length test comes first so that both comparisons stay inside the buffer.
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        error = "not a WAV file: " + path;
        return false;
    }
    size_t at = 12;
    bool haveFormat = false;
    // Walks the chunks, each with a four-byte name and a four-byte size before its body, and skips
    // the ones it doesn't know.
    while (at + 8 <= bytes.size()) {
        const unsigned char* chunk = bytes.data() + at;
        const uint32_t size = le32(chunk + 4);
        const size_t body = at + 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16 && body + 16 <= bytes.size()) {
            // Format tag 1 is integer PCM; other encodings are refused.
            if (le16(chunk + 8) != 1) {
                error = "not PCM";
                return false;
            }
            wav.channels = le16(chunk + 10);
            wav.rate = int(le32(chunk + 12));
            wav.bits = le16(chunk + 22);
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // The samples can't be interpreted without the format, so the format chunk has to come
            // before the data.
            if (!haveFormat || wav.bits != 16) {
                error = "no 16-bit format before the data";
                return false;
            }
            if (body + size > bytes.size()) {
                error = "data chunk longer than the file (lengths not written)";
                return false;
            }
            wav.samples.resize(size / 2);
            // The cast restores the sign: bytes FF FF read as 65535 and become -1.
            for (size_t i = 0; i < wav.samples.size(); ++i) wav.samples[i] = int16_t(le16(bytes.data() + body + 2 * i));
            return true;
        }
        // Chunks are padded to an even length: a body of 5 bytes at offset 20 puts the next chunk
        // at 26.
        at = body + size + (size & 1);
    }
    error = "no data chunk";
    return false;
}

}  // namespace rig
