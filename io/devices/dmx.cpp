/*
 * Holds a DMX output that works through a library loaded at run time, and a converter from colour
 * and intensity to red, green and blue levels. The output sends directly when called off the audio
 * thread; on it, levels go into a queue that a helper thread empties. sendLock_ keeps these two
 * senders apart. The converter has no device and recomputes its three outputs when colour or
 * intensity changes.
 */
#include "io/devices/dmx.h"

#include <cstdint>
#include <cstring>
#include <thread>

#include "objects/core/qel_error.h"
#include "objects/core/refusal.h"
#include "objects/core/text.h"
#include "objects/core/disk_thread.h"
#include "platform/thread.h"

namespace devices {

// An empty or null folder means the current directory. Without the library file the constructor
// ends early, and sendSingle_ stays null, which makes kin refuse values.
Odmxusb::Odmxusb(const char* workingFolder) {
    const std::string folder = workingFolder && *workingFolder ? workingFolder : ".";
    if (!library_.open(folder + "/" + DmxLibrary::kFileName)) return;
    kins = 1;  // the file is there, whether or not the interface answers
    auto init = library_.function<DmxLibrary::Init>("Init");
    auto close = library_.function<DmxLibrary::Close>("Close");
    auto universes = library_.function<DmxLibrary::GetOutUniverseCount>("GetOutUniverseCount");
    auto sendBlock = library_.function<DmxLibrary::SendDMXData>("SendDMXData");
    auto sendSingle = library_.function<DmxLibrary::SendSingle>("SendSingle");
    // All five functions must be found before any of them is called; otherwise the library is
    // closed again.
    if (init && close && universes && sendBlock && sendSingle) {
        if (init(1) > 0) {
            static const unsigned char kDark[DmxLibrary::kChannels] = {};
            // Sends zero on all channels, so the output starts from a known state.
            sendBlock(kDark, DmxLibrary::kChannels);
            // Stored only after a successful init, so the destructor does not call close_ for an
            // interface that never came up.
            close_ = close;
            sendSingle_ = sendSingle;
            writer_ = std::make_unique<HelperThread>("qel-dmx", [this] {
                std::lock_guard<std::mutex> lock(sendLock_);
                sendQueuedLocked();
            });
            // Without the helper thread the object still works: kin then sends on the calling
            // thread.
            if (!writer_->start()) writer_.reset();
            return;
        }
        close();
    }
    library_.close();
}

Odmxusb::~Odmxusb() {
    // The writer has to end before close_, because it still calls into the library.
    writer_.reset();  // sends what is queued
    if (close_) close_();
}

// The caller must hold sendLock_. Both the writer and kin empty the queue, and the lock lets only
// one of them take from it at a time.
void Odmxusb::sendQueuedLocked() {
    Level level;
    while (queued_.pop(&level, 1) == 1) sendSingle_(level.channel, level.level);
}

bool Odmxusb::kin(float value, int index) {
    (void)index;
    last_ = value;
    if (!sendSingle_)
        return refusal::refuse(
            "odmxusb:: error: odmxusbdll.dll was not found, or FTD2XX.dll was not found, or device not connected");
    const uint32_t bits = uint32_t(text::bitsAsInt(value));
    // The channel is the sum of two bytes: 200 and 45 give channel 245, while 255 and 10 give 265
    // and are refused. The third byte is the level.
    const int channel = int(bits & 0xFF) + int((bits >> 8) & 0xFF);
    if (channel > 255) return refusal::refuse("odmxusb:: error: the channel must be between 0 and 255");
    const Level level{channel, int((bits >> 16) & 0xFF)};
    if (!platform::onAudioThread() || !writer_) {
        std::lock_guard<std::mutex> lock(sendLock_);
        // Levels queued earlier go out first, so an older one cannot overwrite this one.
        sendQueuedLocked();
        sendSingle_(level.channel, level.level);
        return false;
    }
    // A push fails when the queue is full. At paced audio time the level is then refused instead
    // of holding up the cycle.
    while (!queued_.push(&level, 1)) {
        // Offline renders wait for the writer; a paced cycle never does.
        if (!disk::unpaced())
            return refusal::refuse("odmxusb:: the interface did not keep up; levels sent at audio time were dropped.");
        writer_->wake();
        std::this_thread::yield();
    }
    writer_->wake();
    return false;
}

bool Odmxusb::conversate(char* text) {
    text::reply(text, "%s", library_.isOpen() ? "ok" : "err");
    return true;
}

void Odmxusb::help(char* text) {
    text::reply(text,
                "odmxusb: DMX output.\nThe input takes packed values: channel = byte 1 + byte 2 (0 ... 255), "
                "level = byte 3.");
}

void Odmxusb::inf(char* text, int kind, int index) {
    if (kind == 2 && index == 0) text::reply(text, "packed channel and level");
}

Color2ledpar::Color2ledpar() {
    kins = 3;
    kouts = 3;
}

// The hue runs from 0 to 6 around the colour circle, with one channel rising or falling in each
// step of 1. A hue of 1.5 gives red 127.5, green 255 and blue 0, and 6 is red again like 0.
void Color2ledpar::computeLevels() {
    const float h = hue_;
    float r, g, b;
    if (h <= 1) r = 255, g = h * 255, b = 0;
    else if (h <= 2) r = (2 - h) * 255, g = 255, b = 0;
    else if (h <= 3) r = 0, g = 255, b = (h - 2) * 255;
    else if (h <= 4) r = 0, g = (4 - h) * 255, b = 255;
    else if (h <= 5) r = (h - 4) * 255, g = 0, b = 255;
    else r = 255, g = 0, b = (6 - h) * 255;
    levels_[0] = r, levels_[1] = g, levels_[2] = b;
    const float c = intensity_;
    // Up to 1 the intensity scales towards black, above 1 it blends towards white. At 1.5 a level
    // of 100 becomes 100 + 0.5 * 155 = 177.5, and at 2 each level is 255.
    for (float& v : levels_) v = c > 1 ? v + (c - 1) * (255 - v) : v * c;
}

bool Color2ledpar::kin(float value, int index) {
    switch (index) {
        case 0:
            // Written as a negated range so that NaN, for which both comparisons are false, is
            // refused too.
            if (!(value >= 0 && value <= 255)) return refusal::refuse("color2ledpar: first input: color must be between 0 and 255.");
            hue_ = value <= 0.00001f ? 0.0f : value / 255.0f * 6.0f;
            break;
        case 1:
            if (!(value >= 0 && value <= 255))
                return refusal::refuse("color2ledpar: 2nd input: intensity must be between 0 and 255.");
            // With the double range 255 gives 2 instead of 1, which reaches the white half in
            // computeLevels.
            intensity_ = value <= 0.00001f ? 0.0f : value / (doubleRange_ ? 127.5f : 255.0f);
            break;
        // Changes only how the next intensity is read; the present levels stay as they are.
        case 2: doubleRange_ = value != 0.0f; return false;
        default: return false;
    }
    computeLevels();
    return true;
}

bool Color2ledpar::kout(float* value, int index) {
    if (index < 0 || index > 2) return false;
    *value = levels_[index];
    return true;
}

void Color2ledpar::help(char* text) {
    text::reply(text,
                "color2ledpar: colour (0 ... 255) and intensity (0 ... 255) to red, green and blue levels.\nInput 3 "
                "non-zero doubles the intensity range (towards white).");
}

void Color2ledpar::inf(char* text, int kind, int index) {
    static const char* const kInputs[] = {"colour 0 ... 255", "intensity 0 ... 255", "double range (0/1)"};
    static const char* const kOutputs[] = {"red", "green", "blue"};
    if (kind == 2 && index >= 0 && index < 3) text::reply(text, "%s", kInputs[index]);
    if (kind == 3 && index >= 0 && index < 3) text::reply(text, "%s", kOutputs[index]);
}

}  // namespace devices
