// A library loaded at run time by its path (dlopen), its entry points looked
// up by name, unloaded when the object goes.
#pragma once

#include <string>

namespace platform {

class SharedLibrary {
public:
    SharedLibrary() = default;
    ~SharedLibrary() { close(); }
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // Loads exactly `path` (a name without "/" would search the system
    // folders, so callers pass a path). False when it cannot be loaded.
    bool open(const std::string& path);
    void close();
    bool isOpen() const { return handle_ != nullptr; }

    // The entry point, or null.
    void* symbol(const char* name) const;

    template <class F>
    F function(const char* name) const {
        return reinterpret_cast<F>(symbol(name));
    }

private:
    void* handle_ = nullptr;
};

}  // namespace platform
