/*
 * Pairs each comparison's name with the function that makes its Comparison instantiation, in one
 * constant table that comparisonTypes hands out as a span.
 */
#include "objects/math/comparison.h"
#include "objects/math/math_types.h"

namespace math {
namespace {

template <class Op>
constexpr ObjectType typeOf() {
    return {Op::kName, makeObject<Comparison<Op>>};
}

const ObjectType kTypes[] = {
    typeOf<Less>(),  typeOf<LessEqual>(), typeOf<Greater>(), typeOf<GreaterEqual>(),
    typeOf<Equal>(), typeOf<NotEqual>(),  typeOf<And>(),     typeOf<Or>(),
};

}  // namespace

std::span<const ObjectType> comparisonTypes() { return kTypes; }

}  // namespace math
