/*
 * Turns what arrives at a patch object into lines for the video process, and builds or splits the
 * numbers that travel between such objects. A VideoObject gets its number from the reply to "new"
 * and puts it into each later line; control values are posted on the audio thread and requested
 * elsewhere, while text commands and links are requested directly. VideoMessage talks to no
 * process: its kin() stores a number and its kout() hands it out, whole or split.
 */
#include "io/video/video_objects.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "objects/core/qel_error.h"
#include "objects/core/text.h"
#include "platform/thread.h"

namespace video {

namespace {

struct Ports {
    const char* type;
    int kins, kouts;
};
constexpr Ports kPorts[] = {{"scene", 2, 0},       {"movie", 1, 1},       {"image", 1, 1},
                            {"text", 1, 1},        {"effectLayer", 1, 1}, {"effectFilter", 2, 1}};

// The value as the video process reads it: truncated, held within 32 bits.
int32_t truncated(float value) {
    // 2147483520 is the largest float below 2^31; from there on the cast could overflow, so the
    // value is pinned to the limits. The comparison is negated so that NaN lands here too and
    // becomes 0.
    if (!(std::fabs(value) < 2147483520.0f)) return value > 0 ? INT32_MAX : value < 0 ? INT32_MIN : 0;
    return int32_t(value);
}

}  // namespace

VideoObject::VideoObject(const char* type, VideoProcess& process, EngineServices* engine, int id)
    : process_(process), engine_(engine), id_(id), type_(type) {
    for (const Ports& p : kPorts) {
        if (type_ == p.type) {
            kins = p.kins;
            kouts = p.kouts;
        }
    }
    // Empty or non-numeric replies give number 0, as does the "0" of a program that could not
    // start.
    number_ = std::atoi(process_.request("new " + type_).c_str());
}

// An exception must not leave a destructor, and "del" raises one when the program never started,
// so it is swallowed.
VideoObject::~VideoObject() {
    try {
        process_.request("del " + std::to_string(number_));
    } catch (...) {
    }
}

bool VideoObject::kin(float value, int index) {
    (void)index;  // every input is handled alike
    const int32_t a = truncated(value);
    char line[64];
    // 612 leaves 100 and selects source 612 / 256 - 1 = 1. The remainder of a negative value is
    // never positive, so negative values always take the other branch, whose unsigned arithmetic
    // wraps where a signed product would overflow.
    if (a % 256 == 100)
        std::snprintf(line, sizeof line, "setsource %i %i", number_, a / 256 - 1);
    else
        std::snprintf(line, sizeof line, "%i", int32_t(uint32_t(number_) + uint32_t(a) * 256u));
    // The audio thread never waits for the program's answer.
    if (platform::onAudioThread()) process_.post(line, engine_, id_);
    else process_.request(line);
    return false;
}

bool VideoObject::conversate(char* text) {
    // The request is built completely before the reply overwrites the same buffer.
    const std::string answer = process_.request("setlist " + std::to_string(number_) + " " + text);
    text::reply(text, "%s", answer.c_str());
    return true;
}

void VideoObject::videoLink(const VideoLinkable& target, bool make) {
    char line[64];
    std::snprintf(line, sizeof line, "%s %i %i", make ? "makelink" : "dellink", number_, target.videoNumber());
    process_.request(line);
}

void VideoObject::help(char* text) {
    text::reply(text,
                "%s: a visual object of the video process.\nA value v at any input is sent as the object number + "
                "v * 256 (v mod 256 = 100 selects source v / 256 - 1); text commands go to the object as lists.",
                type_.c_str());
}

void VideoObject::inf(char* text, int kind, int index) {
    if (kind == 2) text::reply(text, "%s", index == 0 ? "message (see videoMessage)" : "video input");
    if (kind == 3) text::reply(text, "video output");
}

VideoMessage::VideoMessage() {
    kins = 2;
    kouts = 1;
}

// When composing, only input 1 completes a number, so the message number has to arrive first. When
// splitting, the single input takes the finished number.
bool VideoMessage::kin(float value, int index) {
    if (value < 0) throw QelError("videoMessage:: negative value's are not allowed.");
    if (split_) {
        encoded_ = value;
        haveEncoded_ = true;
        return true;
    }
    if (index == 0) {
        message_ = value;
        return false;
    }
    encoded_ = message_ + value * 256.0f + 256.0f;
    haveEncoded_ = true;
    return true;
}

bool VideoMessage::kout(float* value, int index) {
    if (!haveEncoded_) return false;
    if (!split_) {
        if (index != 0) return false;
        *value = encoded_;
        return true;
    }
    // The inverse of m + v * 256 + 256 for message numbers 0 ... 255, as the
    // video objects read it: output 0 the message number, output 1 the value.
    const double e = std::floor(double(encoded_));
    if (index == 0) *value = float(std::fmod(e, 256.0));
    else if (index == 1) *value = float(std::floor(e / 256.0) - 1.0);
    else return false;
    return true;
}

bool VideoMessage::conversate(char* text) {
    if (std::strcmp(text, "_UP") == 0 || std::strcmp(text, "_DWN") == 0) {
        split_ = text[1] == 'U';
        kins = split_ ? 1 : 2;
        kouts = split_ ? 2 : 1;
        // A number held from the other mode would be read wrongly, so nothing is output until a
        // new one arrives.
        haveEncoded_ = false;
    }
    return false;
}

void VideoMessage::help(char* text) {
    text::reply(text,
                "videoMessage: builds the numbers that drive the video objects.\nInput 1 the message number, input "
                "2 the value: out = message + value * 256 + 256. Page-up splits such a number again.");
}

void VideoMessage::inf(char* text, int kind, int index) {
    if (!split_) {
        if (kind == 2) text::reply(text, "%s", index == 0 ? "message number" : "value");
        if (kind == 3) text::reply(text, "video message");
    } else {
        if (kind == 2) text::reply(text, "video message");
        if (kind == 3) text::reply(text, "%s", index == 0 ? "message number" : "value");
    }
}

}  // namespace video
