// The network objects.
#include "io/net/osc_param.h"
#include "io/net/web_objects.h"
#include "objects/core/object_registry.h"

namespace {

std::unique_ptr<PatchObject> makeOscParam(const ObjectContext& context) {
    return std::make_unique<net::OscParam>(context.engine, context.id);
}

std::unique_ptr<PatchObject> makeHttParam(const ObjectContext& context) {
    return std::make_unique<net::HttParam>(context.engine, context.id);
}

// Pairs each object's registered name with the function that builds it. The two functions above
// pass the engine and the id from the context on to the constructor.
const ObjectType kNetTypes[] = {
    {"OSCparam", makeOscParam},
    {"HTTParam", makeHttParam},
    {"mailQel", makeObject<net::MailQel>},
};

}  // namespace

QEL_REGISTER_FAMILY(net) { ObjectRegistry::add(kNetTypes); }
