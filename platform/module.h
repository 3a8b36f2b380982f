// Loading code modules (plug-in libraries and VST effects) from the plug-in
// folders only: "plugins/" below the current directory, then every existing
// VST folder. The system's library search path is never used.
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

}  // namespace platform
