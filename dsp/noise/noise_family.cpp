/*
 * Registers the random generators under their type names. The i and k names share a control-rate
 * class; the exponential and Gaussian ones go through factories that carry the refusal text for
 * their own name.
 */
#include <memory>

#include "dsp/noise/audio_noise.h"
#include "dsp/noise/control_noise.h"
#include "dsp/noise/poisson.h"
#include "objects/core/object_registry.h"

namespace {

// Taking the text as a template argument yields a separate plain function per text, with the same
// signature as the table's other factories.
template <const char* Text>
std::unique_ptr<PatchObject> makeExpRand(const ObjectContext&) {
    return std::make_unique<noise::KExpRand>(Text);
}

template <const char* Text>
std::unique_ptr<PatchObject> makeGaussRand(const ObjectContext&) {
    return std::make_unique<noise::KGaussRand>(Text);
}

// These are namespace-scope arrays because a template argument needs a fixed address and the
// objects keep only the pointer.
constexpr char kIExpRefusal[] = "iexprand:: the mean must be greater than zero.";
constexpr char kKExpRefusal[] = "kexprand:: the mean must be greater than zero.";
constexpr char kIGaussRefusal[] = "igaussrand:: 2nd input:: the variance must be positive.";
constexpr char kKGaussRefusal[] = "kgaussrand:: 2nd input:: the variance must be positive.";

const ObjectType kTypes[] = {
    {"irand", makeObject<noise::KRand>},
    {"krand", makeObject<noise::KRand>},
    {"arand", makeObject<noise::ARand>},
    {"ilinrand", makeObject<noise::KLinRand>},
    {"klinrand", makeObject<noise::KLinRand>},
    {"alinrand", makeObject<noise::ALinRand>},
    {"iexprand", makeExpRand<kIExpRefusal>},
    {"kexprand", makeExpRand<kKExpRefusal>},
    {"aexprand", makeObject<noise::AExpRand>},
    {"kpoissonrand", makeObject<noise::KPoissonRand>},
    {"apoissonrand", makeObject<noise::APoissonRand>},
    {"igaussrand", makeGaussRand<kIGaussRefusal>},
    {"kgaussrand", makeGaussRand<kKGaussRefusal>},
    {"agaussrand", makeObject<noise::AGaussRand>},
};

}  // namespace

QEL_REGISTER_FAMILY(noise) { ObjectRegistry::add(kTypes); }
