// The type lists of the operator family, one per kind of object.
#pragma once

#include <span>

#include "objects/core/object_registry.h"

namespace math {

std::span<const ObjectType> binaryOperatorTypes();
std::span<const ObjectType> unaryFunctionTypes();
std::span<const ObjectType> comparisonTypes();

}  // namespace math
