/*
 * Wraps one dlopen handle: open drops the library held before, and a failed load leaves none, so
 * symbol then answers null.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>

namespace platform {

bool SharedLibrary::open(const std::string& path) {
    close();
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    return handle_ != nullptr;
}

void SharedLibrary::close() {
    if (handle_) ::dlclose(handle_);
    handle_ = nullptr;
}

void* SharedLibrary::symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

}  // namespace platform
