// Checking expressions: the one routine that every expression goes through,
// its entry points (with and without an expected type), the place and
// writability marks on result rows, and the expressions checked in the
// dispatch itself: literals, prefix operators, references, conditional
// values, `else`, `old`, `undefined`, interpolated text, names and paths.
#pragma once

#include <string>
#include <string_view>

#include "analyzer/checker/checker.h"
#include "analyzer/checker/steps.h"

namespace analyzer {

// A ref with this bit names the node that declares a local binding.
constexpr u32 ref_local = 0x80000000u;
// A ref with this bit names the type of a compile-time parameter.
constexpr u32 ref_param = 0x40000000u;
// The bits that mark a ref as something other than a declaration.
constexpr u32 ref_marks = 0xC0000000u;
// The low bits of a marked ref.
constexpr u32 ref_low = 0x3FFFFFFFu;

// Checks a node with an expected type (0 for none) and records its type;
// the `checked` flag is set before anything else, so a node met again while
// it is checked gives what is recorded so far.
u32 expr(checker& c, u32 node, u32 hint);
// The node's own type, checked under the hint when not yet checked.
u32 hinted_expr(checker& c, u32 node, u32 hint);
// The type a value keeps when no type is expected: untyped constants take
// their default type, and an integer constant above the signed range `u64`.
u32 settle_expr(checker& c, u32 node);

// Place and writability marks.
inline bool is_place(const checker& c, u32 node) { return node != 0 && c.has_flag(node, rf::place); }
inline bool is_writable(const checker& c, u32 node) { return node != 0 && c.has_flag(node, rf::writable); }
inline void mark_place(checker& c, u32 node, bool writable) {
  if (node != 0) c.set_flag(node, writable ? u16(rf::place | rf::writable) : u16(rf::place));
}

// A decision kept as a result flag: inside a generic instance, what the
// generic's own check of the node decided; elsewhere `fresh`. The flag is set
// when the answer is true.
bool decide(checker& c, u32 node, u16 flag, bool fresh);

// The type a chain of at most 8 references reaches, its aliases kept. A
// type known to be no alias and no reference is its own.
u32 reached_slowly(checker& c, u32 type);
inline u32 reached(checker& c, u32 type) {
  if (c.types.kind_of(type) != ty::reference &&
      (c.types.flags[type] & (type_flag::alias_known | type_flag::alias)) == type_flag::alias_known)
    return type;
  return reached_slowly(c, type);
}
// Operand classes of the operators. A number is no alias, and most operands
// are numbers.
bool numeric_like_slowly(checker& c, u32 type);
inline bool numeric_like(checker& c, u32 type) { return c.types.is_numeric(type) || numeric_like_slowly(c, type); }
bool integer_like_slowly(checker& c, u32 type);
inline bool integer_like(checker& c, u32 type) { return c.types.is_integer(type) || integer_like_slowly(c, type); }
bool pointer_like(checker& c, u32 type);
bool operates_by_method(checker& c, u32 type);
// The type of an operator's result: an alias written on an operand (the
// right one first) survives when it stands for the shared type.
u32 operated(checker& c, u32 left, u32 right, u32 shared);
// "`A` and `B` <reason>." at the node.
void report_operands(checker& c, u32 node, u32 left, u32 right, std::string_view reason);
// "<message> This is `T`." at the node.
void report_operand(checker& c, u32 node, u32 type, std::string_view message);

// The value of a node that refers to a binding, a compile-time parameter or
// a declaration.
u32 ref_value(checker& c, u32 node, u32 ref, u32 hint);

// A local that holds a descriptor names it at the read in row `r` too.
void reflect_read(checker& c, u32 node, u32 b, u64 r);
// The read of a local in row `r`, its binding's node in row `rb`: the read
// takes the binding's flags, known value and type.
[[gnu::always_inline]] inline u32 local_value_in(checker& c, u32 node, u32 ref, u64 rb, u64 r) {
  result_store& rs = c.results;
  rs.set_ref(r, ref);
  const u16 flags = rs.r_flags[rb];
  rs.r_flags[r] |= (flags & rf::mutable_) != 0 ? u16(rf::place | rf::writable) : u16(rf::place);
  if (flags & rf::known) {
    const u32 id = rs.value_in(rb);
    if (id != 0 && id < c.consts.knowns.size()) {
      rs.set_value_in(r, id);
      rs.r_flags[r] |= rf::known;
    }
  }
  if (flags & rf::reflected) reflect_read(c, node, ref & ref_low, r);
  return rs.type(rb);
}
u32 decl_value_of(checker& c, u32 node, u32 decl, u32 hint);
// A number in row `r` whose token carries its value, as most do: the row
// takes the value, and its untyped kind is the type. 0 for a number whose
// text must be read (`number_literal`), the row untouched.
[[gnu::always_inline]] inline u32 carried_number_in(checker& c, u32 node, u64 r) {
  const u32 token = c.token_of(node);
  const tk k = c.at.tkinds[token];
  constant value;
  if (!c.syn().carried_number(token, k, value.word)) return 0;
  value.floating = k == tk::float_;
  const u32 id = c.value_known(value);
  result_store& rs = c.results;
  // The row is new, as nearly every number's is, and takes an entry for
  // the value.
  row_entry* e = id != 0 && !result_store::is_entry(rs.r_refs[r]) ? rs.new_entry_in_room(r) : nullptr;
  if (e != nullptr) [[likely]]
    e->value = id;
  else
    rs.set_value_in(r, id);
  rs.r_flags[r] |= rf::known;
  return k == tk::float_ ? u32(bt::untyped_float) : k == tk::unsigned_ ? u32(bt::untyped_uint) : u32(bt::untyped_int);
}

// What a path names: a declaration and the type it was found in.
found path_target(checker& c, u32 node);
found find_path_target(checker& c, u32 node);

// Gives the node the known value `id` (0 leaves it without one).
void give_known(checker& c, u32 node, u32 id);
// The id of the node's known value, 0 when it has none; nearly every node
// asked has a row.
u32 known_id_outside(const checker& c, u32 node);
inline u32 known_id_at(const checker& c, u32 node) {
  if (node == 0) return 0;
  u64 r = c.slot(node);
  if (r < c.results.rows()) return (c.results.r_flags[r] & rf::known) ? c.results.value_in(r) : 0;
  return known_id_outside(c, node);
}

// The function's type seen through an owner type: the owner's type
// arguments put in for the parameters of the owner's declaration and those
// the function is written with for it.
u32 member_function_type(checker& c, u32 owner, u32 f);

}  // namespace analyzer
