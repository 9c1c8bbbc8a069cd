// Operators: binary operators with their folding, assignments and the
// increments, the writability every write goes through, and conversions
// with `as`. The operand classes (`numeric_like`, `integer_like`, ...) live
// with the prefix operators in expressions.h and serve both.
#pragma once

#include "analyzer/checker/checker.h"
#include "analyzer/checker/convert/convert.h"
#include "analyzer/checker/steps.h"

namespace analyzer {

// Checks a `binary` node; `expected` matters only for operator methods.
u32 binary(checker& c, u32 node, u32 expected);
// Checks an `assign` node: its left operand's type, also after notes; 0
// only when the left operand failed; a discard's settled right type.
u32 assign(checker& c, u32 node);
// `++` or `--` on the operand: the operand's read type, or 0.
u32 step(checker& c, u32 node, u32 operand);
// Checks a `cast` node: the written type, or 0 when the conversion is refused.
u32 cast(checker& c, u32 node);
// Whether the expression can be written; one note when not.
bool require_writable(checker& c, u32 node);
// Whether the expression gives a reference lent from a place.
bool lent(checker& c, u32 node);

// The operator at the node carried out by the method `word` of the left
// operand's type, with the right operand (0 for a unary operator) as its
// argument: the method's result, or 0 after a note.
u32 operate(checker& c, u32 node, u32 word, u32 left, u32 right, u32 expected);
// The method word an arithmetic, bitwise or shift operator (or its compound
// form) stands for; 0 for every other token.
u32 arithmetic_word(tk op);
// The method word a compound assignment calls in place; 0 for others.
u32 in_place_word(tk op);
// The type both operands of the operator go to, or 0 after a note.
u32 shared_type(checker& c, u32 node, tk op, u32 left, u32 right);
// Converts an operand to the shared type: a typed integer goes to a float
// without a fit test. False after a note.
bool convert_operand_slowly(checker& c, u32 node, u32 type);
[[gnu::always_inline]] inline bool convert_operand(checker& c, u32 node, u32 type) {
  // An operand already of the scalar type it is taken as fits as it is, and
  // an integer constant that an integer type holds goes to it as any value
  // does: no float is involved. Most other operands are such.
  if (type != 0 && (c.types.is_numeric(type) || c.types.is_boolean(type)) && converted_at_once(c, node, type))
    return true;
  return convert_operand_slowly(c, node, type);
}
// Notes at the node that values of the type cannot be compared by `op`.
void check_compared(checker& c, u32 node, tk op, u32 type);
// Whether the type compares for equality without a method.
bool native_equality(checker& c, u32 type, u32 depth);
// Records the folded value on the node when both operands are known scalars
// (which carry their own signs); false when they are not or the operator
// does not fold.
bool fold(checker& c, u32 node, tk op, u32 left, u32 right);
// Whether `as` converts a value of `from` (read as `read`) to `to`; no note.
bool casts(checker& c, u32 from, u32 to, u32 read);

}  // namespace analyzer

namespace analyzer {

// The scalar known of a node: true when the node has a known value that is a
// number or a real (not a value that only an instance gives).
bool scalar_at(const checker& c, u32 node, constant& out);

}  // namespace analyzer
