/*
 * Ties the six type names to their factory functions and hands the table to the object registry.
 */
#include "dsp/envelopes/envelopes.h"

namespace {

const ObjectType kTypes[] = {
    {"kline", envelopes::makeKline},   {"aline", envelopes::makeAline}, {"kexpon", envelopes::makeKexpon},
    {"aexpon", envelopes::makeAexpon}, {"tline", envelopes::makeTline}, {"port", envelopes::makePort},
};

}  // namespace

QEL_REGISTER_FAMILY(envelopes) { ObjectRegistry::add(kTypes); }
