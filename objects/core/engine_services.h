// What the engine offers the objects it makes itself (the rate converters,
// `rms`, `fft`, the front-end controls, the table property objects ...).
// Implemented by the engine; objects hold a pointer handed to them at creation.
#pragma once

#include <cstdint>
#include <memory>

#include "objects/core/preset_list.h"

class EngineServices {
public:
    // Audio thread, from inside the caller's `process`: deliver one value from
    // control output `output` of object `id` at once, depth first.
    virtual void sendNow(float value, int id, int output) = 0;

    // Audio thread: every sample of the block leaves control output 0 of `id`.
    virtual void sendSamples(const float* samples, int id) = 0;

    // Audio thread only, lock-free: the control thread delivers `value` into
    // input `input` of object `id` (and propagates what it fires) soon after,
    // in the order asked; in an unpaced render before the next block starts.
    // For work too heavy for the audio thread. False when the queue is full.
    virtual bool deliverOnControlThread(int id, int input, float value) = 0;

    // Queue object `id` for control propagation on the control thread.
    // Throws "pushKin():: object does not exist!" for an unknown id.
    virtual void pushKin(int id) = 0;

    // Report a value of object `id` to the front end ("_getkouts"); only the
    // latest pending value of each object is kept.
    virtual void writeKout(int id, float value) = 0;

    // Report without merging with a pending value of the same object (values
    // that travel in pairs, such as a chat message and its input number).
    virtual void appendKout(int id, float value) = 0;

    // Record an error for "_geterror" under object `id`.
    virtual void appendError(const char* text, int id) = 0;

    // The engine's command dispatcher: `buffer` (2048 bytes) holds a request
    // and receives its reply. Used by objects that drive the engine (presets).
    virtual bool dispatch(char* buffer) = 0;

    // Preset recall: preset manager `managerId` hands over the entries to apply
    // and names them in "_pr " by the ticket returned (0: none free). The
    // engine applies only lists named by a ticket it issued, each once.
    virtual int32_t issuePresetTicket(std::shared_ptr<const PresetList> list, int managerId) = 0;

    virtual int blockSize() const = 0;
    virtual int sampleRate() const = 0;
    virtual int interpolationQuality() const = 0;

protected:
    ~EngineServices() = default;
};
