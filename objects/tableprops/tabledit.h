// `tabledit`: changes single arguments of the definition that made a table and
// makes the table again from them. Pairs of inputs name an argument and give
// its new value; in the automatic form each new value remakes the table, in
// the manual form the last input does.
//
// Values that arrive on the audio thread leave the remaking (copies, the
// generator's allocation, file reads) to the disk thread, in the order they
// came. While the cycle runs unpaced the delivery waits for it, so the table
// changes exactly when it would have; paced, the table keeps its content and
// its definition until the disk thread has made the new one, and a failure is
// reported under the object's id.
#pragma once

#include <atomic>
#include <cstdint>

#include "objects/core/disk_thread.h"
#include "objects/core/patch_object.h"
#include "objects/core/qel_error.h"
#include "objects/core/spsc_ring.h"
#include "objects/core/table_input.h"

class EngineServices;

namespace tableprops {

class TableEdit : public PatchObject, private disk::Job {
public:
    explicit TableEdit(EngineServices* engine = nullptr, int id = -1);
    ~TableEdit() override;

    bool kin(float value, int index) override;
    bool conversate(char* text) override;

private:
    static constexpr int kPairs = 4;
    static constexpr int kRemakeOnly = -2;  // Edit::argument of the manual trigger

    // One delivery, as the disk thread replays it.
    struct Edit {
        float table = 0.0f;  // handle
        int input = 0;
        int argument = kRemakeOnly;
        float value = 0.0f;
        bool remake = false;
        bool waited = false;  // the failure goes back to the waiting delivery
    };

    bool apply(const Edit& edit);  // refuses with the object's texts; false when refused
    void remake(float table);
    bool deliverAtAudioTime(const Edit& edit);
    void settle();  // returns once every queued edit is made
    void serviceDisk() override;
    void applyQueued(const Edit& edit);
    void report(const Edit& edit, const char* text);

    EngineServices* engine_;
    int id_;
    TableInput table_;
    int argument_[kPairs] = {0, 1, 2, 3};  // the argument each pair edits
    bool automatic_ = true;

    bool diskThread_ = false;
    SpscRing<Edit> edits_{256};
    std::atomic<uint64_t> queued_{0};  // written by the audio thread only
    std::atomic<uint64_t> made_{0};    // written by the disk thread only
    bool failed_ = false;
    char failure_[QelError::kMaxText + 1] = {};
};

}  // namespace tableprops
