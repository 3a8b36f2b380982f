// The objects that join the patch to the front end's screen. The engine makes
// them with its services and the new object's id in the context.
#include "engine/frontend/audio_control.h"
#include "engine/frontend/front_end_control.h"
#include "engine/frontend/front_end_event.h"
#include "engine/frontend/qel_chat.h"
#include "objects/core/object_registry.h"

namespace {

// The flag is a template argument, so each variant is a plain function of the context that fits
// the table below.
template <bool Constant>
std::unique_ptr<PatchObject> makeControl(const ObjectContext& context) {
    return std::make_unique<FrontEndControl>(context.engine, context.id, Constant);
}

// The context goes unused because an event object reports nothing to the engine. `Outputs` must
// stay within FrontEndEvent::kSlots.
template <int Outputs>
std::unique_ptr<PatchObject> makeEvent(const ObjectContext&) {
    return std::make_unique<FrontEndEvent>(Outputs);
}

std::unique_ptr<PatchObject> makeChat(const ObjectContext& context) {
    return std::make_unique<QelChat>(context.engine, context.id);
}

std::unique_ptr<PatchObject> makeAudioControl(const ObjectContext& context) {
    return std::make_unique<AudioControl>(context.engine, context.id);
}

// Type names and their makers. Seven names share FrontEndControl, and just "constant" sets its
// flag; "mouseMoved" has two outputs because its message carries two numbers.
const ObjectType kTypes[] = {
    {"button", makeControl<false>},
    {"numberField", makeControl<false>},
    {"fader", makeControl<false>},
    {"constant", makeControl<true>},
    {"comment", makeControl<false>},
    {"horizontalFader", makeControl<false>},
    {"checkBox", makeControl<false>},
    {"mouseMoved", makeEvent<2>},
    {"mousePressed", makeEvent<1>},
    {"keyPressed", makeEvent<1>},
    {"keyReleased", makeEvent<1>},
    {"qelChat", makeChat},
    {"audioControl", makeAudioControl},
};

}  // namespace

// Adds the whole table to the registry, so a new object type here needs a row and a maker.
QEL_REGISTER_FAMILY(frontend) { ObjectRegistry::add(kTypes); }
