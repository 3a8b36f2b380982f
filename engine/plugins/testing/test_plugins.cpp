// Misbehaving and special plug-in libraries for the host's tests, one per
// TEST_PLUGIN_KIND. Built like third-party plug-ins: the contract alone.
#include <cstdio>
#include <cstring>
#include <string>

#include "objects/core/plugin_api.h"

namespace {

QelCreateService createService = nullptr;
QelDestroyService destroyService = nullptr;
int liveObjects = 0;

class Probe : public PatchObject {
public:
    Probe() {
        kins = 1;
        kouts = 1;
        ++liveObjects;
    }
    ~Probe() override { --liveObjects; }
    // Request and reply share one buffer, so each branch compares before it writes. True marks a
    // reply left in text; "_UP" only raises the counts and returns false.
    bool conversate(char* text) override {
        if (std::strcmp(text, "_UP") == 0) {
            kins = 12;
            aouts = 15;
            return false;
        }
        if (std::strcmp(text, "self") == 0) {
            std::snprintf(text, 2048, "%p %d", static_cast<void*>(this), liveObjects);
            return true;
        }
        if (std::strcmp(text, "long") == 0) {
            // 2047 letters and the terminator fill exactly the 2048 bytes the other replies are
            // limited to.
            std::memset(text, 'x', 2047);
            text[2047] = '\0';
            return true;
        }
        return false;
    }
    void help(char* text) override { std::snprintf(text, 2048, "probe\nhelp"); }
};

// Makes a private qelGain through the create service and keeps it.
class Nesting : public Probe {
public:
    Nesting() { inner_ = createService ? createService("qelGain") : nullptr; }
    // When delPlug deletes the object, destroyService enters the host again while the outer object
    // is still being given back.
    ~Nesting() override {
        if (inner_) destroyService(inner_);
    }
    bool conversate(char* text) override {
        if (std::strcmp(text, "inner") != 0) return Probe::conversate(text);
        std::snprintf(text, 2048, "%s", inner_ && inner_->ains == 1 && inner_->aouts == 1 ? "inner qelGain" : "none");
        return true;
    }

private:
    PatchObject* inner_ = nullptr;
};

}  // namespace

#if TEST_PLUGIN_KIND != 1  // 1: a library with neither entry

QEL_PLUGIN_EXPORT PatchObject* getPlug(QelCreateService create, QelDestroyService destroy) {
    // The services are stored before an object is made, because Nesting's constructor already
    // calls createService.
    createService = create;
    destroyService = destroy;
#if TEST_PLUGIN_KIND == 2
    throw QelError("testThrowing:: the library refuses to make an object.");
#elif TEST_PLUGIN_KIND == 5
    return new Nesting();
#elif TEST_PLUGIN_KIND == 3
    // Without "delPlug" a library keeps its objects itself.
    static Probe kept[4];
    // The index wraps, so the fifth call returns the first object again. The first call builds all
    // four, which puts liveObjects at 4.
    static int next = 0;
    return &kept[next++ % 4];
#else
    return new Probe();
#endif
}

#if TEST_PLUGIN_KIND != 3  // 3: no "delPlug"
QEL_PLUGIN_EXPORT void delPlug(PatchObject* object) {
#if TEST_PLUGIN_KIND == 4
    // The object is already destroyed when the error leaves, so a caller that catches it must not
    // use the pointer.
    delete object;
    throw QelError("testDelThrows:: %s %d %n refused");
#else
    delete object;
#endif
}
#endif

QEL_PLUGIN_EXPORT int testLiveObjects() { return liveObjects; }

#else
QEL_PLUGIN_EXPORT int testNothingHere() { return 0; }
#endif
