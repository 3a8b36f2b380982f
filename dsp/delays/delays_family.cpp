/*
 * Ties the patch names of the delay objects to the functions that create them and adds the table
 * to the object registry.
 */
#include "dsp/delays/delay.h"
#include "dsp/delays/delay_event.h"
#include "dsp/delays/delay_ok.h"
#include "dsp/delays/frac_delay.h"
#include "dsp/delays/reverberators.h"
#include "objects/core/object_registry.h"

namespace {

// Leaves the clock argument at null, which selects the engine's millisecond clock.
std::unique_ptr<PatchObject> makeDelayEvent(const ObjectContext&) { return std::make_unique<delays::DelayEvent>(); }

const ObjectType kTypes[] = {
    {"allpass", makeObject<delays::Allpass>},
    {"allpassrev", makeObject<delays::AllpassRev>},
    {"comb", makeObject<delays::Comb>},
    {"comblpf", makeObject<delays::CombLpf>},
    {"delay", makeObject<delays::Delay>},
    {"delay1", makeObject<delays::Delay1>},
    {"delayEvent", makeDelayEvent},
    {"fracdelay", makeObject<delays::FracDelay>},
    {"delayOK", makeObject<delays::DelayOK>},
};

}  // namespace

QEL_REGISTER_FAMILY(delays) { ObjectRegistry::add(kTypes); }
