// Objects whose control inputs or text commands start long work (opening,
// moving in or reading a file) do that work here, on the command thread before the engine claims them, so
// that the claim stays short and the audio thread never waits for a disk.
#pragma once

class PreparedInput {
public:
    // Called for a value from the front end right before kin(value, index),
    // outside the claim: `process` and deliveries from other threads may run
    // meanwhile. Throws the refusal kin would have thrown; kin is then not called.
    virtual void prepareInput(float value, int index) = 0;
    // Called for a text command before it is claimed: true when the answer
    // (written into `text`, as conversate would) needs nothing of the object
    // but reads a file; conversate is then not called.
    virtual bool answerUnclaimed(char* text) {
        (void)text;
        return false;
    }

protected:
    ~PreparedInput() = default;
};
