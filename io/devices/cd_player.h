// cd: plays audio CD tracks through the Linux CD-ROM interface; drive letter
// 'D' + k is /dev/sr<k>.
#pragma once

#include <string>

#include "objects/core/patch_object.h"

namespace devices {

// 'D' + k is /dev/sr<k>; other letters name no drive ("").
std::string cdDevicePath(int letter);

class CdPlayer : public PatchObject {
public:
    CdPlayer();
    ~CdPlayer() override;

    bool kin(float value, int index) override;
    void help(char* text) override;
    void inf(char* text, int kind, int index) override;

private:
    void openWanted();  // opens the wanted drive when it is not the open one
    void closeDrive();
    void playFromCurrent();
    void playTrack(int track);

    int fd_ = -1;
    int wanted_ = 'D';
    int open_ = 0;  // none
    bool selectionFailed_ = false;
};

}  // namespace devices
