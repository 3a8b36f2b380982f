/*
 * Keeps the tuning in one atomic float; relaxed order suffices because no other data is published
 * with it.
 */
#include "dsp/pitch/tuning.h"

#include <atomic>

namespace pitch {
namespace {
std::atomic<float> globalTuning{kDefaultTuning};
static_assert(std::atomic<float>::is_always_lock_free);
}  // namespace

float tuning() { return globalTuning.load(std::memory_order_relaxed); }

void setTuning(float hertz) { globalTuning.store(hertz, std::memory_order_relaxed); }

}  // namespace pitch
