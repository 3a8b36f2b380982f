/*
 * Turns a plug-in's type name into a real path within the plug-in folders, and wraps dlopen, dlsym
 * and dlclose. findPluginModule rewrites the name, then takes the first folder in which it
 * resolves to a regular file. Loading and lookup leave their outcome in a buffer of the calling
 * thread, so moduleError must be read on that same thread, before its next load or lookup.
 */
#include "platform/module.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cfenv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace platform {
namespace {

std::string realPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) return {};
    return resolved;
}

bool isFolder(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isFile(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool endsWith(const std::string& text, const char* tail) {
    const size_t n = std::strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// Only the part after the last slash is searched for a dot: "v1.2/echo" becomes "v1.2/echo.so" and
// "echo.dll" becomes "echo.so", while "echo.so" stays. The ".dll" test is case-sensitive.
std::string moduleFileName(const std::string& name) {
    if (endsWith(name, ".dll")) return name.substr(0, name.size() - 4) + ".so";
    const size_t slash = name.rfind('/');
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    if (base.find('.') == std::string::npos) return name + ".so";
    return name;
}

// Compares text, so both paths must already be real ones. The slash test keeps
// "/usr/lib/vst2/a.so" out of "/usr/lib/vst".
bool inside(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

// Restores the floating-point environment of the calling thread on leaving.
class KeepFloatEnvironment {
public:
    KeepFloatEnvironment() { std::fegetenv(&saved_); }
    ~KeepFloatEnvironment() { std::fesetenv(&saved_); }

private:
    std::fenv_t saved_;
};

// Trivially destructible: the host may load and unload at process exit.
thread_local char lastError[512];

void keepError(const char* error) { std::snprintf(lastError, sizeof lastError, "%s", error ? error : ""); }

}  // namespace

std::vector<std::string> vstFolders() {
    std::vector<std::string> candidates;
    if (const char* path = std::getenv("VST_PATH"); path && *path) {
        std::string list = path;
        size_t start = 0;
        while (start <= list.size()) {
            // Without another colon the end is the list's size, and start then passes it and ends
            // the loop. "/a::/b" yields "/a" and "/b"; the empty entry is skipped.
            const size_t end = std::min(list.find(':', start), list.size());
            if (end > start) candidates.push_back(list.substr(start, end - start));
            start = end + 1;
        }
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
        candidates.push_back(std::string(home) + "/.vst");
        candidates.push_back(std::string(home) + "/.lxvst");
    }
    for (const char* fixed : {"/usr/local/lib/vst", "/usr/local/lib/lxvst", "/usr/lib/vst", "/usr/lib/lxvst"})
        candidates.push_back(fixed);
    std::vector<std::string> folders;
    for (const std::string& candidate : candidates)
        if (isFolder(candidate)) folders.push_back(candidate);
    return folders;
}

std::vector<std::string> pluginFolders() {
    std::vector<std::string> folders;
    auto add = [&](const std::string& folder) {
        const std::string real = realPath(folder);
        if (!real.empty() && isFolder(real)) folders.push_back(real);
    };
    add("plugins");
    for (const std::string& folder : vstFolders()) add(folder);
    return folders;
}

std::string findPluginModule(const std::string& name) {
    // An embedded NUL would cut the path short in c_str(), so the name looked up would differ from
    // the one given.
    if (name.empty() || name.size() > PATH_MAX || name.find('\0') != std::string::npos) return {};
    const std::string file = moduleFileName(name);
    for (const std::string& folder : pluginFolders()) {
        const std::string real = realPath(file[0] == '/' ? file : folder + "/" + file);
        if (!real.empty() && inside(real, folder) && isFile(real)) return real;
    }
    return {};
}

void* openModule(const std::string& path) {
    KeepFloatEnvironment keep;
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    keepError(module ? nullptr : ::dlerror());
    return module;
}

void* moduleSymbol(void* module, const char* name) {
    if (!module) return nullptr;
    ::dlerror();
    // A symbol's value may itself be null, so dlerror decides; the call before this one clears any
    // older error.
    void* symbol = ::dlsym(module, name);
    keepError(::dlerror());
    return symbol;
}

void closeModule(void* module) {
    if (!module) return;
    KeepFloatEnvironment keep;
    ::dlclose(module);
}

std::string moduleError() { return lastError; }

bool Module::open(const std::string& path) {
    // The old module is closed first, even if the new load then fails; pointers taken from it must
    // no longer be used.
    close();
    handle_ = openModule(path);
    return handle_ != nullptr;
}

void Module::close() {
    closeModule(handle_);
    handle_ = nullptr;
}

}  // namespace platform
