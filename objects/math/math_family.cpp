// Registers the operator family: operators, functions, comparisons and clipClap.
#include "objects/math/clip_clap.h"
#include "objects/math/math_types.h"

namespace {
const ObjectType kClipClap[] = {{"clipClap", makeObject<math::ClipClap>}};
}

QEL_REGISTER_FAMILY(math) {
    ObjectRegistry::add(kClipClap);
    ObjectRegistry::add(math::binaryOperatorTypes());
    ObjectRegistry::add(math::comparisonTypes());
    ObjectRegistry::add(math::unaryFunctionTypes());
}
