// The video family: proxies of the objects in the shared video process, and
// videoMessage. The video process is stopped at "(exit)".
#include "io/video/video_objects.h"
#include "objects/core/exit_steps.h"
#include "objects/core/object_registry.h"

namespace {

// The type name is a template argument so that each instance is a plain factory function for the
// table. Making an object sends "new", so the first one starts the program.
template <const char* Type>
std::unique_ptr<PatchObject> makeVideoObject(const ObjectContext& context) {
    return std::make_unique<video::VideoObject>(Type, video::VideoProcess::shared(), context.engine, context.id);
}

// Named arrays, because a string literal cannot be a template argument.
constexpr char kScene[] = "scene";
constexpr char kMovie[] = "movie";
constexpr char kImage[] = "image";
constexpr char kText[] = "text";
constexpr char kEffectLayer[] = "effectLayer";
constexpr char kEffectFilter[] = "effectFilter";

const ObjectType kTypes[] = {
    {"videoMessage", makeObject<video::VideoMessage>},
    {"scene", makeVideoObject<kScene>},
    {"movie", makeVideoObject<kMovie>},
    {"image", makeVideoObject<kImage>},
    {"text", makeVideoObject<kText>},
    {"effectLayer", makeVideoObject<kEffectLayer>},
    {"effectFilter", makeVideoObject<kEffectFilter>},
};

void stopVideoProcess() { video::VideoProcess::shared().stop(); }

}  // namespace

// stop() marks the process as ended, so the "del" of objects destroyed later returns at once with
// an empty answer.
QEL_REGISTER_FAMILY(video) {
    ObjectRegistry::add(kTypes);
    ExitSteps::add(ExitSteps::Phase::BeforeObjectsGo, stopVideoProcess);
}
