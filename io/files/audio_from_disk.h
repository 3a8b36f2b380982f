// `audioFromDisk`: streams a sound file from a list of up to 128 names to two
// audio outputs, at a variable speed, with looping and chaining. The engine
// makes it, so that it can send its two optional control outputs (frames
// produced, position in seconds) from inside `process`.
#pragma once

#include <string>
#include <vector>

#include "io/files/speed_stage.h"
#include "objects/core/patch_object.h"

class EngineServices;

namespace files {

class AudioFromDisk : public PatchObject {
public:
    static constexpr int kMaxNames = 128;

    AudioFromDisk(EngineServices* engine, int id);

    bool kin(float value, int index) override;
    void process(float** ins, float** outs) override;
    void setbuffersize(int samples) override;
    void setsamplerate(int samplesPerSecond) override;
    bool isAudioSource() override { return true; }
    bool conversate(char* text) override;

    const std::vector<std::string>& names() const { return names_; }
    int current() const { return static_cast<int>(current_); }
    const SpeedStage& stage() const { return stage_; }

private:
    void select(int number);  // input 0; throws
    void seekFraction(double fraction);
    void seekSeconds(double seconds);
    bool endOfFile();         // audio thread, never throws: true when a file opened
    void replaceList(const char* text);

    EngineServices* engine_;
    int id_;
    std::vector<std::string> names_;
    int endMode_ = 0;
    float current_ = -1.0f;
    int next_ = -1;
    bool stalled_ = false;  // the last automatic open failed: no more attempts
    int rate_ = 44100;
    int producedLastBlock_ = 0;
    SpeedStage stage_;
};

}  // namespace files
