// The one interface every node of a patch implements: built-in objects,
// objects from plug-in libraries and the engine itself.
//
// Separately built plug-in libraries compile against this header, so the
// order and width of the five fields and the order of the fourteen virtual
// operations are a calling contract: never reorder, insert or remove them.
// A derived class may add virtual operations only after `inf`.
#pragma once

#include <cstdint>

class PatchObject {
public:
    int32_t buffersize = 2;  // samples per audio block
    int32_t ains = 0;        // audio inputs (at most 9)
    int32_t aouts = 0;       // audio outputs (at most 9)
    int32_t kins = 0;        // control inputs (at most 9)
    int32_t kouts = 0;       // control outputs (at most 9)

    virtual ~PatchObject() {}

    // A control value arrives at input `index`. True asks the engine to
    // propagate this object's outputs.
    virtual bool kin(float value, int index) { (void)value; (void)index; return false; }

    // True when output `index` has a value to send; the value is written to *value.
    virtual bool kout(float* value, int index) { (void)value; (void)index; return false; }

    // One audio block: read `ains` buffers, write all `aouts` buffers fully.
    // Runs on the audio thread: must not allocate, lock (beyond table locks) or throw.
    virtual void process(float** ins, float** outs) { (void)ins; (void)outs; }

    // Preparation: all allocation for new sizes and rates happens here.
    virtual void setbuffersize(int samples) { buffersize = samples; }
    virtual void setsamplerate(int samplesPerSecond) { (void)samplesPerSecond; }
    virtual void setinterqual(int quality) { (void)quality; }

    virtual bool isAudioSource() { return false; }
    virtual bool isPolled() { return false; }

    // Clears running state (phases, delay lines, cursors); keeps settings and tables.
    virtual void reset() {}
    virtual void spare() {}

    // Text commands from the front end. `text` is a 2048-byte buffer holding the
    // command; true means it now holds the reply (at most 2047 characters),
    // false means the reply is an empty line. Audio device objects are also
    // called with a null pointer: the result then says whether they are active.
    virtual bool conversate(char* text) { (void)text; return false; }

    // Help text (lines separated by '\n') and port descriptions; the defaults write nothing.
    // kind: 0 audio input, 1 audio output, 2 control input, 3 control output.
    virtual void help(char* text) { (void)text; }
    virtual void inf(char* text, int kind, int index) { (void)text; (void)kind; (void)index; }
};
