// Envelopes and ramps: the breakpoint envelopes, the table envelope `tline`
// and the glide `port`. Registered by type name in envelopes_family.cpp.
#pragma once

#include <memory>

#include "objects/core/object_registry.h"

namespace envelopes {

std::unique_ptr<PatchObject> makeKline(const ObjectContext&);
std::unique_ptr<PatchObject> makeAline(const ObjectContext&);
std::unique_ptr<PatchObject> makeKexpon(const ObjectContext&);
std::unique_ptr<PatchObject> makeAexpon(const ObjectContext&);
std::unique_ptr<PatchObject> makeTline(const ObjectContext&);
std::unique_ptr<PatchObject> makePort(const ObjectContext&);

}  // namespace envelopes
