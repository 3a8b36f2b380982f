// Objects whose control inputs start long work (opening or moving in a file)
// do that work here, on the command thread before the engine claims them, so
// that the claim stays short and the audio thread never waits for a disk.
#pragma once

class PreparedInput {
public:
    // Called for a value from the front end right before kin(value, index),
    // outside the claim: `process` and deliveries from other threads may run
    // meanwhile. Throws the refusal kin would have thrown; kin is then not called.
    virtual void prepareInput(float value, int index) = 0;

protected:
    ~PreparedInput() = default;
};
