/*
 * Lists the one-operand functions as object types, pairing each operation's name with a factory
 * for UnaryFunction built on it.
 */
#include "objects/math/math_types.h"
#include "objects/math/unary_function.h"
#include "objects/math/unary_ops.h"

namespace math {
namespace {

template <class Op>
constexpr ObjectType typeOf() {
    return {Op::kName, makeObject<UnaryFunction<Op>>};
}

// A new operation becomes available only once it has an entry here.
const ObjectType kTypes[] = {
    typeOf<Not>(),   typeOf<Abs>(),   typeOf<Acos>(),  typeOf<Asin>(), typeOf<Atan>(), typeOf<Ampdb>(),
    typeOf<Ceil>(),  typeOf<Cos>(),   typeOf<Dbamp>(), typeOf<Exp>(),  typeOf<Floor>(), typeOf<Frac>(),
    typeOf<Int>(),   typeOf<Log>(),   typeOf<Log10>(), typeOf<Rand>(), typeOf<Sgn>(),  typeOf<Sqrt>(),
    typeOf<Sin>(),   typeOf<Tan>(),   typeOf<E>(),     typeOf<Pi>(),
};

}  // namespace

// The span refers to a static array, so it stays valid after the call.
std::span<const ObjectType> unaryFunctionTypes() { return kTypes; }

}  // namespace math
