// How the engine meets the device objects while the callback stream drives
// the block cycle: the stream hands its interleaved buffers to the engine,
// which passes them on to audioIn and audioOut before running the schedule.
#pragma once

namespace audio {

// Implemented by the engine: one block cycle for the stream's callback.
// `input` is null when the stream has no input channels.
class CallbackCycle {
public:
    virtual void runCallbackCycle(const float* input, int inputChannels, float* output, int outputChannels,
                                  int frames) = 0;

protected:
    ~CallbackCycle() = default;
};

// audioIn: the stream's interleaved input for the coming block.
class StreamInput {
public:
    virtual void attachStreamInput(const float* input, int channels) = 0;

protected:
    ~StreamInput() = default;
};

// audioOut: the stream's interleaved output for the coming block. Attaching
// sets the not-written-yet mark; the object's `process` clears it.
class StreamOutput {
public:
    virtual void attachStreamOutput(float* output, int channels) = 0;
    virtual bool notWrittenYet() const = 0;

protected:
    ~StreamOutput() = default;
};

}  // namespace audio
