// The text commands audioIn and audioOut share: "_UP"/"_DWN" add or remove a
// pair of channels (2 to 8), "getname N", "setport N", "setbuf N".
#pragma once

#include <cstdio>
#include <cstring>

#include "io/audio/device_mode.h"
#include "objects/core/device_object.h"
#include "objects/core/text.h"

namespace audio {

constexpr int kPortNameBytes = 256;

inline bool isCommand(const char* text, const char* command) { return std::strcmp(text, command) == 0; }
inline bool startsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// `channels` is the object's ains or aouts; `defaultBuffers(mode)` the
// object's own default buffer count. True when `text` now holds a reply.
template <class DefaultBuffers>
bool deviceCommand(DeviceObject& device, SharedSelection& selection, int32_t& channels, char* text,
                   DefaultBuffers defaultBuffers) {
    if (isCommand(text, "_UP")) {
        if (channels < 8) channels += 2;
    } else if (isCommand(text, "_DWN")) {
        if (channels > 2) channels -= 2;
    } else if (startsWith(text, "getname ")) {
        char name[kPortNameBytes];
        device.portName(text::readInt(text + 8), name);
        std::snprintf(text, text::kBufferSize, "%s", name);
        return true;
    } else if (startsWith(text, "setport ")) {
        device.selectPort(text::readInt(text + 8));
    } else if (startsWith(text, "setbuf ")) {
        Selection current = selection.load();
        current.buffers = bufferCount(text::readInt(text + 7), defaultBuffers(current.mode), current.mode);
        selection.store(current);
    }
    return false;
}

}  // namespace audio
