/*
 * Maps each type name to its factory function, so adding this family to the registry makes every
 * generator listed here creatable by name.
 */
#include "dsp/oscillators/oscillators.h"

namespace {

const ObjectType kTypes[] = {
    {"kphasor", oscillators::makeKphasor},
    {"aphasor", oscillators::makeAphasor},
    {"pluck", oscillators::makePluck},
    {"buzz", oscillators::makeBuzz},
    {"sinus", oscillators::makeSinus},
    {"oscil", oscillators::makeOscil},
    {"loscil", oscillators::makeLoscil},
    {"doscil", oscillators::makeDoscil},
    {"koscil", oscillators::makeKoscil},
};

}  // namespace

QEL_REGISTER_FAMILY(oscillators) { ObjectRegistry::add(kTypes); }
