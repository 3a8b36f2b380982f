/*
 * Lists the two-operand operators as object types, each pairing an operation's name with the
 * makeObject instance for its BinaryOperator. A new operation needs an entry in kTypes.
 */
#include "objects/math/binary_operator.h"
#include "objects/math/binary_ops.h"
#include "objects/math/math_types.h"

namespace math {
namespace {

template <class Op>
constexpr ObjectType typeOf() {
    return {Op::kName, makeObject<BinaryOperator<Op>>};
}

const ObjectType kTypes[] = {
    typeOf<Add>(),    typeOf<Subtract>(),  typeOf<Multiply>(),   typeOf<Divide>(), typeOf<Modulo>(),
    typeOf<BitAnd>(), typeOf<BitXor>(),    typeOf<BitOr>(),      typeOf<ShiftLeft>(), typeOf<ShiftRight>(),
    typeOf<Implies>(), typeOf<Atan2>(),    typeOf<Max>(),        typeOf<Min>(),    typeOf<Pow>(),
};

}  // namespace

// The span views a static array, so it outlives the call.
std::span<const ObjectType> binaryOperatorTypes() { return kTypes; }

}  // namespace math
