// The network objects.
#include "io/net/osc_param.h"
#include "io/net/web_objects.h"
#include "objects/core/object_registry.h"

namespace {

const ObjectType kNetTypes[] = {
    {"OSCparam", makeObject<net::OscParam>},
    {"HTTParam", makeObject<net::HttParam>},
    {"mailQel", makeObject<net::MailQel>},
};

}  // namespace

QEL_REGISTER_FAMILY(net) { ObjectRegistry::add(kNetTypes); }
