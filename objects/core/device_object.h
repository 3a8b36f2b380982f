// Objects that own a sound-card or MIDI device add five operations after the
// fourteen of PatchObject, in this fixed order. The engine starts and stops the
// audio device objects with the audio; the front end selects their ports.
#pragma once

#include "objects/core/patch_object.h"

class DeviceObject : public PatchObject {
public:
    virtual int portCount() { return 0; }
    virtual void start() {}  // open and start the selected device; nothing when started
    virtual void stop() {}   // stop and close; nothing when not started
    virtual void portName(int port, char* text) { (void)port; text[0] = '\0'; }
    virtual void selectPort(int port) { (void)port; }
};
