// The video objects (scene, movie, image, text, effectLayer, effectFilter):
// proxies of visual objects that live in the video process. videoMessage
// builds and splits the numbers that drive them.
#pragma once

#include <string>

#include "io/video/video_process.h"
#include "objects/core/patch_object.h"
#include "objects/core/video_link.h"

namespace video {

class VideoObject : public PatchObject, public VideoLinkable {
public:
    // Asks the video process for a new object of `type`; raises its texts.
    // Texts of values sent at audio time go to `engine` under `id`.
    VideoObject(const char* type, VideoProcess& process, EngineServices* engine = nullptr, int id = -1);
    ~VideoObject() override;

    bool kin(float value, int index) override;
    bool conversate(char* text) override;
    void help(char* text) override;
    void inf(char* text, int kind, int index) override;

    int videoNumber() const override { return number_; }
    void videoLink(const VideoLinkable& target, bool make) override;

private:
    VideoProcess& process_;
    EngineServices* engine_;
    int id_;
    std::string type_;
    int number_ = 0;
};

class VideoMessage : public PatchObject {
public:
    VideoMessage();
    bool kin(float value, int index) override;
    bool kout(float* value, int index) override;
    bool conversate(char* text) override;
    void help(char* text) override;
    void inf(char* text, int kind, int index) override;

private:
    bool split_ = false;
    float message_ = 0.0f;
    float encoded_ = 0.0f;
    bool haveEncoded_ = false;
};

}  // namespace video
