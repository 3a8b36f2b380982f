// The plug-in host: object types from plug-in libraries ("getPlug" and
// "delPlug", see objects/core/plugin_api.h) and, for modules without those
// entries, VST 2 effects in a VstWrapper. One host table per process.
#pragma once

#include <mutex>
#include <string>

#include "objects/core/patch_object.h"

namespace plugins {

class PluginHost {
public:
    static constexpr int kSlots = 512;

    static PluginHost& instance();

    // A new object of the plug-in `name`, or null when no module of that
    // name may load, the host table is full, or the module is neither a
    // plug-in library nor a VST effect. A library object belongs to its
    // module (give it back with unloadPlugin); a VstWrapper is the caller's.
    // Texts raised by "getPlug" or the VST handshake pass on as QelError.
    PatchObject* loadPlugin(const std::string& name, const std::string& workingFolder);

    // Hands a library object to its module's "delPlug" and unloads the
    // module. False when the object is not in the table, or its module has
    // no "delPlug" (the object and the module then stay). A text "delPlug"
    // raises is stored in *raised.
    bool unloadPlugin(PatchObject* object, std::string* raised = nullptr);

    bool owns(PatchObject* object);
    int slotsInUse();

    // The create and destroy services handed to "getPlug".
    static PatchObject* createService(const char* typeName);
    static bool destroyService(PatchObject* object);

    ~PluginHost();  // unloads every module still loaded

private:
    PluginHost() = default;
    struct Slot {
        void* module = nullptr;
        PatchObject* object = nullptr;
        bool reserved = false;
    };
    std::mutex lock_;
    Slot slots_[kSlots];
    std::string workingFolder_ = ".";
};

}  // namespace plugins
