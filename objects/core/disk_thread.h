// The engine's disk thread ("qel-disk"): file work that the audio thread must
// never do itself (writing recordings, refreshing their headers) runs here,
// fed through lock-free rings. One per process, started by the first job.
#pragma once

namespace disk {

class Job {
public:
    // Called on the disk thread every few milliseconds and after wake().
    virtual void serviceDisk() = 0;

protected:
    ~Job() = default;
};

// False when the disk thread cannot be started.
bool add(Job* job);
// Returns once the disk thread is outside the job's serviceDisk for good.
void remove(Job* job);
// Asks for a pass at once (producers whose ring is filling fast).
void wake();

// While the cycle runs unpaced (offline renders), producers wait for the disk
// thread rather than drop or play silence, so the result is exact.
void setUnpaced(bool unpaced);
bool unpaced();

}  // namespace disk
