#include "objects/core/object_registry.h"
#include "objects/spectral/spectral_objects.h"

namespace {

// `fft` sends its frame flag through the engine, so it needs the engine and its own id.
std::unique_ptr<PatchObject> makeFft(const ObjectContext& context) {
    return std::make_unique<spectral::Fft>(context.engine, context.id);
}

const ObjectType kTypes[] = {
    {"fft", makeFft},
    {"ifft", makeObject<spectral::Ifft>},
};

}  // namespace

QEL_REGISTER_FAMILY(spectral) { ObjectRegistry::add(kTypes); }
