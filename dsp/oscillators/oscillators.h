// The periodic generators: table oscillators, phase ramps, the plucked string,
// the band-limited pulse and the recursive sine. Registered by type name in
// oscillators_family.cpp.
#pragma once

#include <memory>

#include "objects/core/object_registry.h"

namespace oscillators {

std::unique_ptr<PatchObject> makeOscil(const ObjectContext&);
std::unique_ptr<PatchObject> makeKoscil(const ObjectContext&);
std::unique_ptr<PatchObject> makeLoscil(const ObjectContext&);
std::unique_ptr<PatchObject> makeDoscil(const ObjectContext&);
std::unique_ptr<PatchObject> makeKphasor(const ObjectContext&);
std::unique_ptr<PatchObject> makeAphasor(const ObjectContext&);
std::unique_ptr<PatchObject> makePluck(const ObjectContext&);
std::unique_ptr<PatchObject> makeBuzz(const ObjectContext&);
std::unique_ptr<PatchObject> makeSinus(const ObjectContext&);

}  // namespace oscillators
