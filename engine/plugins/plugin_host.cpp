/*
 * Loads plug-in modules by name and ties each object made by a module's getPlug to that module in
 * a fixed table of slots, so the right module is closed when the object goes. Loading reserves a
 * slot, opens the module and records the object; unloading calls delPlug first and closes the
 * module after. The two service functions are passed to getPlug, so a module can ask for further
 * objects while its own load is still under way. For that reason lock_, which guards the slots and
 * the working folder, is not held while getPlug or delPlug runs.
 */
#include "engine/plugins/plugin_host.h"

#include <cstring>
#include <memory>

#include "engine/plugins/vst_wrapper.h"
#include "objects/core/object_registry.h"
#include "objects/core/plugin_api.h"
#include "objects/core/qel_error.h"
#include "platform/module.h"

namespace plugins {
namespace {

// Types that need the engine itself; plug-ins cannot make them.
bool engineOnly(const char* type) {
    static const char* const names[] = {
        "audioControl", "k-rate", "decimate", "downsamp", "sblock", "rms", "fft", "audioFromDisk", "audioToDisk",
        "button", "numberField", "fader", "constant", "comment", "horizontalFader", "checkBox", "mouseMoved",
        "mousePressed", "keyPressed", "keyReleased", "qelChat", "presetManager", "ftsetloop", "ftsetend",
        "ftsetbase", "ftsetsr", "ftloop", "ftloopend", "ftbasecps", "ftsr", "ftlen", "table"};
    for (const char* name : names)
        if (std::strcmp(type, name) == 0) return true;
    return false;
}

}  // namespace

PluginHost& PluginHost::instance() {
    // Built on first use; the static service functions, which carry no host pointer, reach the
    // table through it.
    static PluginHost host;
    return host;
}

PluginHost::~PluginHost() {
    for (Slot& slot : slots_) {
        if (!slot.module) continue;
        auto del = reinterpret_cast<QelDelPlug>(platform::moduleSymbol(slot.module, "delPlug"));
        if (del && slot.object) {
            // An exception leaving a destructor would end the program, so it is swallowed and the
            // remaining slots are still handled.
            try {
                del(slot.object);
            } catch (...) {
            }
        }
        platform::closeModule(slot.module);
        slot = Slot{};
    }
}

PatchObject* PluginHost::loadPlugin(const std::string& name, const std::string& workingFolder) {
    const std::string path = platform::findPluginModule(name);
    if (path.empty()) return nullptr;

    int index = -1;
    {
        std::lock_guard<std::mutex> guard(lock_);
        workingFolder_ = workingFolder;
        for (int i = 0; i < kSlots; ++i) {
            if (!slots_[i].module && !slots_[i].reserved) {
                index = i;
                // The reservation keeps a nested or concurrent load from taking this slot while
                // the lock is free.
                slots_[i].reserved = true;
                break;
            }
        }
    }
    if (index < 0) return nullptr;
    // Takes lock_ itself, so it must not be called with the lock held.
    auto freeSlot = [&] {
        std::lock_guard<std::mutex> guard(lock_);
        slots_[index] = Slot{};
    };

    void* module = platform::openModule(path);
    if (!module) {
        freeSlot();
        return nullptr;
    }
    auto get = reinterpret_cast<QelGetPlug>(platform::moduleSymbol(module, "getPlug"));
    if (get) {
        PatchObject* object = nullptr;
        // A text raised in the module is copied before the module goes: the
        // exception object and its type live in the module's code.
        std::unique_ptr<QelError> raised;
        try {
            object = get(&PluginHost::createService, &PluginHost::destroyService);
        } catch (const QelError& error) {
            raised = std::make_unique<QelError>(error.text());
        } catch (const char* text) {
            raised = std::make_unique<QelError>(text);
        } catch (const std::exception& error) {
            raised = std::make_unique<QelError>(error.what());
        } catch (...) {
            raised = std::make_unique<QelError>("");
        }
        if (raised) {
            platform::closeModule(module);
            freeSlot();
            throw QelError(*raised);
        }
        if (!object) {
            platform::closeModule(module);
            freeSlot();
            return nullptr;
        }
        std::lock_guard<std::mutex> guard(lock_);
        slots_[index] = Slot{module, object, false};
        return object;
    }

    // A module without getPlug may be a VST. The slot is given back first, so a wrapper uses none
    // and owns() is false for it.
    platform::closeModule(module);
    freeSlot();
    return VstWrapper::load(path).release();
}

// True means that the module was closed, even if delPlug raised a text. False means a null object,
// one without a slot, or a module without delPlug, whose slot then stays.
bool PluginHost::unloadPlugin(PatchObject* object, std::string* raised) {
    if (!object) return false;
    void* module = nullptr;
    int index = -1;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (int i = 0; i < kSlots; ++i) {
            if (slots_[i].module && slots_[i].object == object) {
                index = i;
                module = slots_[i].module;
                break;
            }
        }
    }
    if (index < 0) return false;
    auto del = reinterpret_cast<QelDelPlug>(platform::moduleSymbol(module, "delPlug"));
    if (!del) return false;
    try {
        del(object);
    } catch (const QelError& error) {
        if (raised) *raised = error.text();
    } catch (const char* text) {
        if (raised) *raised = text ? text : "";
    } catch (const std::exception& error) {
        if (raised) *raised = error.what();
    } catch (...) {
        if (raised) *raised = "delPlug raised an unknown error.";
    }
    platform::closeModule(module);
    std::lock_guard<std::mutex> guard(lock_);
    slots_[index] = Slot{};
    return true;
}

bool PluginHost::owns(PatchObject* object) {
    if (!object) return false;
    std::lock_guard<std::mutex> guard(lock_);
    for (const Slot& slot : slots_)
        if (slot.module && slot.object == object) return true;
    return false;
}

int PluginHost::slotsInUse() {
    std::lock_guard<std::mutex> guard(lock_);
    int used = 0;
    for (const Slot& slot : slots_)
        if (slot.module || slot.reserved) ++used;
    // Loads in progress count too: two loaded plug-ins and one reserved slot give 3.
    return used;
}

PatchObject* PluginHost::createService(const char* typeName) {
    if (!typeName || !*typeName || engineOnly(typeName)) return nullptr;
    PluginHost& host = instance();
    std::string folder;
    {
        std::lock_guard<std::mutex> guard(host.lock_);
        // Copied under the lock, which must be free again before loadPlugin takes it.
        folder = host.workingFolder_;
    }
    try {
        // Objects made for a module get no engine and no id, which is why engineOnly types are
        // refused above.
        ObjectContext context{folder.c_str(), nullptr, -1};
        if (std::unique_ptr<PatchObject> made = ObjectRegistry::create(typeName, context)) return made.release();
        return host.loadPlugin(typeName, folder);
    } catch (...) {
        // No exception crosses back into the calling module; it sees null instead.
        return nullptr;
    }
}

bool PluginHost::destroyService(PatchObject* object) {
    if (!object) return false;
    // The order separates three cases: unloaded through its module, still owned by one, or an
    // ordinary object such as a built-in, which is deleted here.
    if (instance().unloadPlugin(object)) return true;
    if (instance().owns(object)) return false;  // its module has no "delPlug": it stays
    delete object;
    return true;
}

}  // namespace plugins
