// Every recording that is running right now (audioToDisk, midiToDisk,
// scoreToDisk ...), so that a signal that ends the process can finish each
// file first. A recorder adds itself when it starts a file (or when it is
// made, as audioToDisk does, so that a start at audio time takes no lock) and
// removes itself when it stops or at the latest when it is destroyed;
// finishRecording must do nothing when no file is open.
#pragma once

namespace recorders {

class Recorder {
public:
    // Writes whatever is still pending and makes the file complete (header,
    // lengths, close). Called once, from the thread that handles the ending
    // signal, while the recorder's own threads may still run: it must take
    // whatever lock its writer takes. The recorder stays in the list.
    virtual void finishRecording() = 0;

protected:
    ~Recorder() = default;
};

void add(Recorder* recorder);
// Waits while finishAll() is busy, so a recorder removed from the list is
// never used by it again.
void remove(Recorder* recorder);
// Finishes every listed recorder. Any thread but a signal handler.
void finishAll();
int count();

}  // namespace recorders
