// "qelChat": carries values between the user and the patch both ways.
// Values arriving at an input go to the front end as (value, input number);
// messages from the front end wait in a queue and leave the named output in
// strictly the order they came.
#pragma once

#include "objects/core/patch_object.h"

class EngineServices;

class QelChat : public PatchObject {
public:
    static constexpr int kQueue = 16;
    static constexpr int kMaxPorts = 9;

    QelChat(EngineServices* engine, int id);

    bool isPolled() override { return true; }
    bool kin(float value, int index) override;
    bool kout(float* value, int index) override;
    bool conversate(char* text) override;

private:
    struct Entry {
        float value = 0.0f;
        int output = 0;
    };

    void queueMessage(float value, float output);
    void dropOutput(int output);
    static int next(int position) { return (position + 1) % kQueue; }

    EngineServices* engine_;
    int id_;
    Entry queue_[kQueue];
    int write_ = 0;
    int read_ = 0;
    // Messages for an output nobody has asked yet are not kept.
    bool requested_[kMaxPorts] = {};
};
