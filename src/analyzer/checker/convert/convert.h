// How a value of one type goes to another: the alias chase and the small
// queries on the type table that nearly every check asks, the fit of a type
// to a type, the conversion of an expression to an expected type with its
// record for the lowering, and the lending of a reference where a pointer
// is wanted.
#pragma once

#include <span>
#include <vector>

#include "analyzer/checker/checker.h"
#include "analyzer/checker/steps.h"

namespace analyzer {

// How a value of one type goes to another, best first. Overload choice
// compares fits as numbers, so the order is binding. Below `none` the value
// fits.
enum class fit : u8 {
  exact = 0,     // the value already has the type
  read = 1,      // given by argument passing only
  constant = 2,  // an untyped constant, `null` or an empty element the type takes
  convert = 3,   // a conversion the lowering performs
  unite = 4,     // the value goes into one field of a union
  none = 5,      // no implicit way
  overflow = 6,  // an integer constant the integer type cannot hold
};

inline bool fits_well(fit f) { return f < fit::none; }

// Fits within fits go at most this deep; deeper, nothing fits.
constexpr u32 fits_deepest = 8;

// Aliases.

// Whether the type is a named alias type.
bool is_alias(const checker& c, u32 type);
// Whether the chase steps past the type; remembered per type.
bool aliases(checker& c, u32 type);
// One step of the chase: an alias's target written for its type arguments.
u32 alias_target(checker& c, u32 type);
// The end of the type's chain of aliases; 0 after the endless note when the
// chain is longer than 32 steps.
u32 unalias_slow(checker& c, u32 type);
inline u32 unalias(checker& c, u32 type) {
  // Most types are known to be no alias.
  if ((c.types.flags[type] & (type_flag::alias_known | type_flag::alias)) == type_flag::alias_known) return type;
  return unalias_slow(c, type);
}
// The loop of `unalias`, for a type that `aliases`.
u32 follow_aliases(checker& c, u32 type);
// The type itself when its chain of aliases ends, else 0 after the note.
u32 chase_aliases(checker& c, u32 type);
// The note for a chain of aliases that never ends, once per declaration and
// not while the checker is quiet.
void report_endless(checker& c, u32 type);
// The type with every alias replaced at every level; callers give depth 0.
u32 strip(checker& c, u32 type, u32 depth);

// Types seen through declarations.

// A type written in terms of `decl`'s type parameters, written instead for
// the type arguments of `inst` (a named type of `decl`).
u32 instantiated(checker& c, u32 type, u32 decl, u32 inst);
// The types of the fields of a named struct or union type, in order, as the
// type's arguments make them.
std::vector<u32> field_types(checker& c, u32 type);
// The declaration kind of a named type's declaration; `dk::none` for others.
u8 named_kind(const checker& c, u32 type);

// The well-known declarations of `core`.

// `core`'s declaration of the word, resolved, as a type: its own type
// without arguments, else the named type with them; 0 when `core` has none.
u32 std_type(checker& c, u32 word_id, std::span<const u32> args);
// Whether the type is a named type of `core`'s declaration of the word.
bool is_std(checker& c, u32 type, u32 word_id);
// `core`'s span of the type; 0 without one.
u32 span_of(checker& c, u32 type);
// A span of bytes.
bool is_text_view(checker& c, u32 type);
// A span or a slice of bytes.
bool is_byte_view(checker& c, u32 type);
// A `simd` or `mask` type.
bool is_lanes_type(checker& c, u32 type);

// The pack a type parameter stands for an element of, or the pack parameter
// itself; 0 when none.
u32 pack_of_param(const checker& c, u32 type);

// Enumerations.

// The integer type that holds the enumeration's values: its written base,
// `i32` when none is written.
u32 enum_integer(checker& c, u32 decl);
// The bit that orders the values of a signed base as unsigned keys.
u64 member_flip(checker& c, u32 type);
// The distinct values of the enumeration type's members as keys in the
// numeric order of its base; XOR with `member_flip` gives each value back.
std::vector<u64> member_order(checker& c, u32 type);

// The type a value of the type is read as: at most 8 references followed,
// and aliases chased when that ends at a number or a `bool`.
u32 read_type_through(checker& c, u32 type);
inline u32 read_type(checker& c, u32 type) {
  // Nearly every operand is a scalar, read as itself.
  if (type != 0 && (c.types.is_numeric(type) || c.types.is_boolean(type))) return type;
  return read_type_through(c, type);
}

// Fitting.

// How a value of `from` (with its value known while compiling when
// `valued`) goes to `to`; callers give depth 0.
fit fits_slowly(checker& c, u32 from, u32 to, constant value, bool valued, u32 depth);
inline fit fits(checker& c, u32 from, u32 to, constant value, bool valued, u32 depth) {
  if (from == to || from == 0 || to == 0) return fit::exact;
  // An integer constant to an integer type, the most common fit: neither is
  // an alias or a parameter.
  const u8 from_kind = c.types.kind_of(from), to_kind = c.types.kind_of(to);
  if ((from_kind == ty::untyped_int || from_kind == ty::untyped_char) &&
      (to_kind == ty::signed_ || to_kind == ty::unsigned_) && depth <= fits_deepest)
    return valued && !in_range(c, to, value) ? fit::overflow : fit::constant;
  return fits_slowly(c, from, to, value, valued, depth);
}
// The fit of an expression node's value to a type.
fit fits_node(checker& c, u32 node, u32 to);
// Fits the node to the type, recording the conversion for the lowering;
// false after a note when it does not fit.
bool convert_slowly(checker& c, u32 node, u32 to);
// The conversions a fit would find nothing more in, done at once: a value
// already of the type, and an integer constant to an integer type that holds
// it, the most common conversion. False when the fit must decide.
[[gnu::always_inline]] inline bool converted_at_once(checker& c, u32 node, u32 to) {
  result_store& rs = c.results;
  const u64 r = c.slot(node);
  if (r >= rs.rows()) return false;
  const u32 from = rs.type(r);
  // A value of the type already fits it exactly, with nothing to record.
  if (from == to) return true;
  const u8 from_kind = c.types.kind_of(from), to_kind = c.types.kind_of(to);
  if ((from_kind == ty::untyped_int || from_kind == ty::untyped_char) &&
      (to_kind == ty::signed_ || to_kind == ty::unsigned_) &&
      (!(rs.r_flags[r] & rf::known) || in_range(c, to, c.consts.knowns[rs.value_in(r)].value))) {
    rs.set_convert_in(r, to);
    return true;
  }
  return false;
}
inline bool convert(checker& c, u32 node, u32 to) {
  if (to != 0 && converted_at_once(c, node, to)) return true;
  return convert_slowly(c, node, to);
}
// `fit::unite` when the value goes into exactly one field of the union type
// `to`, else `fit::none`.
fit unites(checker& c, u32 from, u32 to, constant value, bool valued, u32 depth);
// The field of the union type that takes a value of `from`; 0 when none.
u32 united_field(checker& c, u32 from, u32 to);
// The type two values share; 0 when none.
u32 common(checker& c, u32 a, u32 b);
// Whether the named function at the node can be wrapped to the function
// type `to`.
bool adapts(checker& c, u32 node, u32 from, u32 to);
// The cost of wrapping the declaration, of function type `from`, to the
// function type `to`; -1 when it cannot be.
i64 adapt_cost(checker& c, u32 decl, u32 from, u32 to);
// The note that the node's value of `from` is not of `to`.
void report_mismatch(checker& c, u32 node, u32 from, u32 to);
// "The constant is outside the range of `type`." at the node.
void report_out_of_range(checker& c, u32 node, u32 type);
// Whether two function types take and give the same types, aliases aside.
bool same_function(checker& c, u32 a, u32 b);
// Parameter i of a function type as the function takes it: the last one of
// a variadic function as a span.
u32 param_taken(checker& c, u32 function_type, u32 i);
// How many leading parameters a call of the declaration must give.
u32 required_params(const checker& c, u32 decl);

// Lending references to pointers.

// Whether the node's reference value may pass as the pointer type `to`.
bool lends_pointer(checker& c, u32 node, u32 from, u32 to);
// Whether the node's reference points at a temporary.
bool lends_temporary(checker& c, u32 node);
// The note for a pointer made from a reference to a temporary.
void refuse_lent_temporary(checker& c, u32 node);

}  // namespace analyzer
