// Loading code modules at run time. Plug-in libraries and VST effects are
// found in the plug-in folders only: "plugins/" below the current directory,
// then every existing VST folder. Other libraries (the DMX interface's) are
// loaded by their full path. The system's library search path is never used.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The VST folders in their order: each folder of $VST_PATH (":"-separated),
// then ~/.vst, ~/.lxvst, /usr/local/lib/vst, /usr/local/lib/lxvst,
// /usr/lib/vst, /usr/lib/lxvst. Only folders that exist.
std::vector<std::string> vstFolders();

// "plugins" (relative to the current directory) followed by vstFolders(),
// each as its real path.
std::vector<std::string> pluginFolders();

// The real path of the module a type name names, or "" when none may load.
// A trailing ".dll" becomes ".so" and a name without suffix gets ".so".
// The name is taken relative to each folder in turn (an absolute name as
// it stands); the result must lie inside that folder, so "..", symbolic
// links and absolute names cannot reach a library elsewhere.
std::string findPluginModule(const std::string& name);

// dlopen with RTLD_NOW | RTLD_LOCAL. Some plug-in libraries switch the
// calling thread's floating-point control word (flush-to-zero,
// denormals-are-zero) in their constructors; the engine never runs with
// those, so the control word is put back after every load and unload.
void* openModule(const std::string& path);
void* moduleSymbol(void* module, const char* name);
void closeModule(void* module);

// The last dlopen/dlsym failure text ("" when none).
std::string moduleError();

// A module owned for its life, loaded and unloaded as above. open() loads
// exactly `path`: callers pass a path, never a bare name, so the system's
// search path stays out of it.
class Module {
public:
    Module() = default;
    ~Module() { close(); }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    bool open(const std::string& path);  // false when it cannot be loaded
    void close();
    bool isOpen() const { return handle_ != nullptr; }

    // The entry point, or null.
    void* symbol(const char* name) const { return moduleSymbol(handle_, name); }

    template <class F>
    F function(const char* name) const {
        return reinterpret_cast<F>(symbol(name));
    }

private:
    void* handle_ = nullptr;
};

}  // namespace platform
