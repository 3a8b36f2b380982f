// What the engine needs of video objects without knowing their family: the
// wiring between two of them is mirrored in the video process, and the
// folder of the video program is set by a command.
#pragma once

#include <string>

class VideoLinkable {
public:
    // The number the video process gave this object.
    virtual int videoNumber() const = 0;
    // Mirrors a control wire from this object to `target` ("makelink" when
    // `make`, else "dellink"). May raise the video process's failure texts.
    virtual void videoLink(const VideoLinkable& target, bool make) = 0;

protected:
    ~VideoLinkable() = default;
};

namespace VideoFolder {
// The folder of the video program's files ("./" until set).
void set(const std::string& folder);
std::string get();
}  // namespace VideoFolder
