// The steps of the check that every part of the checker calls: the check's
// order, declaring, linking, what declarations' nodes say, the entry to
// expressions and the services the declaration half asks of values. Each
// takes the checker record first.
#pragma once

#include <string>
#include <vector>

#include "analyzer/checker/checker.h"

namespace analyzer {

// The check and its order (check.cpp).
void check_reached(checker& c);
bool is_root(const checker& c, u32 decl);
void declare_unit(checker& c, u32 file);
void link(checker& c);
void check_decl(checker& c, u32 decl);
void reach(checker& c, u32 decl);
// Dependencies between top-level declarations, for re-checking.
u32 top_decl(const checker& c, u32 decl);
void add_dependency(checker& c, u32 from, u32 to);
// The declaration now being checked or resolved uses `decl`, or looks up
// the name `name`. Without tracking, a declaration reached once has nothing
// more to record, which is the answer for nearly every use.
void depend_slowly(checker& c, u32 decl);
inline void depend(checker& c, u32 decl) {
  if (decl == 0 || c.at.decl == 0) return;
  if (!c.deps.tracks && decl < c.deps.depended.length() && c.deps.depended[decl]) return;
  depend_slowly(c, decl);
}
void depend_name_slowly(checker& c, u32 name);
inline void depend_name(checker& c, u32 name) {
  if (c.deps.tracks && c.at.decl != 0) depend_name_slowly(c, name);
}

// Declaring (declare.cpp).
void declare_top(checker& c, u32 node);
u32 declare_decl(checker& c, u32 node, u32 owner);
void declare_members(checker& c, u32 decl, u32 node);
std::vector<u32> declare_params(checker& c, u32 run, u32 owner);
void mark_attributes(checker& c, u32 decl, u32 node);
void mark_signature(checker& c, u32 decl, u32 node);
void add_global(checker& c, u32 decl);
void add_member(checker& c, u32 owner, u32 member);
u32 module_path(checker& c, u32 path, bool create);
bool target_holds(checker& c, u32 node);
bool names_system(const checker& c, u32 node);
void add_library(checker& c, u32 file, u32 node);
u32 attributes_at(const checker& c, u32 decl, u32 index);
u32 attribute_run(const checker& c, u32 node);
// Whether the function is written with a body, read in its own file.
bool has_body(const checker& c, u32 decl);
bool in_core(const checker& c, u32 module);
void record_shape(checker& c, u32 decl, u32 run);
// The declaration a named or parameter type is of, a builtin's for a
// builtin type, else 0.
inline u32 type_decl(const checker& c, u32 type) {
  if (type < bt::count) return c.builtin_of[type];
  u8 k = c.types.kind_of(type);
  if (k == ty::named || k == ty::param) return c.types.first_of(type);
  return 0;
}

// The type of an expression, fitted to an expected type (0 for none) or
// inferred without one (expressions/core.cpp). A node checked already gives
// the type it was given then, without a call: most expressions are asked
// for once they are checked. `expr_in` checks a node not checked yet, given
// its row (the rows' length when it has none).
u32 expr_in(checker& c, u32 node, u32 hint, u64 r);
u32 fit_expr(checker& c, u32 node, u32 expected);
inline u32 infer_expr(checker& c, u32 node) {
  if (node == 0) return 0;
  const u64 r = c.slot(node);
  if (r < c.results.rows() && (c.results.r_flags[r] & rf::checked)) return c.results.type(r);
  return expr_in(c, node, 0, r);
}
inline u32 check_expr(checker& c, u32 node, u32 expected) {
  if (node == 0) return 0;
  const u64 r = c.slot(node);
  u32 t = r < c.results.rows() && (c.results.r_flags[r] & rf::checked) ? c.results.type(r) : expr_in(c, node, expected, r);
  // A value already of the expected type fits it as it is.
  if (expected == 0 || t == 0 || t == expected) return t;
  return fit_expr(c, node, expected);
}
// What the declaration half asks of values (services.cpp).
u32 std_decl(checker& c, u32 word_id);
// Only untyped values and references to them settle: most types are left.
u32 settle_slowly(checker& c, u32 type);
static_assert(ty::untyped_int < ty::untyped_uint && ty::untyped_uint < ty::untyped_char &&
              ty::untyped_char < ty::untyped_float && ty::untyped_float < ty::untyped_float32 &&
              ty::untyped_float32 < ty::untyped_bool && ty::untyped_bool < ty::untyped_text &&
              ty::untyped_text < ty::reference);
inline u32 settle(checker& c, u32 type) {
  const u8 k = c.types.kind_of(type);
  return k < ty::untyped_int || k > ty::reference ? type : settle_slowly(c, type);
}
std::vector<u32> shape_of(const checker& c, u32 decl);
u32 first_member(const checker& c, u32 decl);
u32 first_node(const checker& c, u32 decl);
// Constants compared and added as sign and magnitude (constants/fold.cpp).
int compare_constants(constant a, constant b);
bool fold_add(constant a, u64 magnitude, bool negative, constant& out);
// Every fit of an integer constant asks this.
inline bool in_range(const checker& c, u32 type, constant v) {
  bool negative = v.negative && v.word != 0;
  switch (c.types.kind_of(type)) {
    case ty::signed_: {
      if (v.floating) return true;
      u32 bits = c.types.first_of(type);
      if (bits == 0 || bits > 64) return true;
      u64 top = u64(1) << (bits - 1);
      return negative ? v.word <= top : v.word < top;
    }
    case ty::unsigned_: {
      if (v.floating) return true;
      u32 bits = c.types.first_of(type);
      if (negative) return false;
      return bits >= 64 || v.word < (u64(1) << bits);
    }
    case ty::untyped_uint: return v.floating || !negative;
    default: return true;
  }
}
bool is_constant_arg(const checker& c, u32 type);
// Types written out for notes (notes.cpp).
void describe_into(const checker& c, u32 type, std::string& text, u32 depth);
void describe_args(const checker& c, u32 args, std::string& text, u32 depth);

// Linking (link.cpp).
void attach_pending(checker& c);
bool attach(checker& c, u32 decl, bool final_);
void give_accessors_params(checker& c);
u32 own_param_count(const checker& c, u32 decl);
u32 receiver_of(const checker& c, u32 node);
u32 receiver_decl(checker& c, u32 path, bool final_);
bool is_type_decl(const checker& c, u32 decl);
bool receiver_declared(const checker& c, u32 decl);
found lookup_named(checker& c, u32 name, u32 node);

}  // namespace analyzer
