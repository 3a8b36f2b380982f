#include <memory>

#include "dsp/rate/block_senders.h"
#include "dsp/rate/control_audio.h"
#include "dsp/rate/sblock.h"
#include "dsp/rate/sblock_out.h"
#include "dsp/rate/upsamp.h"
#include "objects/core/object_registry.h"

namespace {

// The block senders need the engine and their own id (from the context the
// engine's creation step passes) to send from inside `process`.
template <class T>
std::unique_ptr<PatchObject> makeSender(const ObjectContext& context) {
    return std::make_unique<T>(context.engine, context.id);
}

const ObjectType kTypes[] = {
    {"k-rate", makeSender<rate::KRate>},
    {"decimate", makeSender<rate::Decimate>},
    {"downsamp", makeSender<rate::Downsamp>},
    {"sblock", makeSender<rate::SBlock>},
    {"upsamp", makeObject<rate::Upsamp>},
    {"controlAudio", makeObject<rate::ControlAudio>},
    {"samphold", makeObject<rate::SampHold>},
    {"sblockOut", makeObject<rate::SBlockOut>},
};

}  // namespace

QEL_REGISTER_FAMILY(rate) { ObjectRegistry::add(kTypes); }
