#include "dsp/control/keyboard.h"
#include "dsp/control/routing.h"
#include "dsp/control/time_objects.h"
#include "objects/core/object_registry.h"

namespace {

// A marker the front end looks for in a patch: no ports, no behaviour.
class AutoStart : public PatchObject {};

const ObjectType kTypes[] = {
    {"autoStart", makeObject<AutoStart>},
    {"float", makeObject<control::FloatStore>},
    {"keyboard", makeObject<control::Keyboard>},
    {"order", makeObject<control::Order>},
    {"switch", makeObject<control::Switch>},
    {"gate", makeObject<control::Gate>},
    {"timer", makeObject<control::Timer>},
    {"localtime", makeObject<control::LocalTime>},
    {"itime", makeObject<control::ITime>},
};

}  // namespace

QEL_REGISTER_FAMILY(control) { ObjectRegistry::add(kTypes); }
