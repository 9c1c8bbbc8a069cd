// Interim: the fitting services that expression checking calls, in their
// smallest working form, until their own code is merged.
#include "analyzer/checker/describe.h"
#include "analyzer/checker/expressions/peers.h"
#include "analyzer/checker/resolve.h"

namespace analyzer {

// At most eight nested references are followed. Aliases are looked through only to test for a
// number or boolean: such a type comes back without its alias, while any other comes back under
// the name it was written with. The result is 0 when the type has no unaliased form.
u32 read_type(checker& c, u32 type) {
  u32 r = type;
  for (u32 steps = 0; steps < 8 && c.types.kind_of(r) == ty::reference; ++steps) r = c.types.first_of(r);
  u32 u = unalias(c, r);
  if (u == 0) return 0;
  if (c.types.is_numeric(u) || c.types.is_boolean(u)) return u;
  return r;
}

void report_mismatch(checker& c, u32 node, u32 from, u32 to) {
  std::string text = "The value is `";
  text += describe_type(c, from);
  text += "`, and `";
  text += describe_type(c, to);
  text += "` is expected.";
  c.report(node, ec::mismatch, text);
}

// Returns true with nothing recorded when either type is 0 or both are the same, so an unknown
// type adds no second error. Otherwise the kinds are matched first, then the constant's range, and
// set_convert is reached only when both pass; each failure reports once and returns false.
bool convert(checker& c, u32 node, u32 to) {
  u32 from = c.type_at(node);
  if (from == to || from == 0 || to == 0) return true;
  u32 u = unalias(c, to);
  u8 fk = c.types.kind_of(from), tk_ = c.types.kind_of(u);
  bool integer_to = tk_ == ty::signed_ || tk_ == ty::unsigned_;
  bool fits = false;
  if ((fk == ty::untyped_int || fk == ty::untyped_char) && (integer_to || tk_ == ty::floating || tk_ == ty::untyped_float || tk_ == ty::untyped_int))
    fits = true;
  if (fk == ty::untyped_uint && tk_ == ty::unsigned_) fits = true;
  if ((fk == ty::untyped_float || fk == ty::untyped_float32) && tk_ == ty::floating) fits = true;
  if (fk == ty::untyped_bool && tk_ == ty::boolean) fits = true;
  if (fk == ty::null_type && tk_ == ty::pointer) fits = true;
  // The target is a different id here but unaliases to the value's own type, as when an alias of
  // that type is wanted.
  if (u == from) fits = true;
  if (!fits) {
    report_mismatch(c, node, from, to);
    return false;
  }
  // The kind test says nothing about size: an untyped 300 meant for an 8-bit unsigned type passes
  // it and is stopped here. Only integer targets with a known value are tested.
  if (integer_to && c.is_known(node) && !c.in_range(u, c.value_at(node))) {
    std::string text = "The constant is outside the range of `";
    text += describe_type(c, to);
    text += "`.";
    c.report(node, ec::overflow, text);
    return false;
  }
  c.set_convert(node, to);
  return true;
}

// Whether an untyped constant's kind goes to the typed scalar.
static bool settles_to(const checker& c, u32 from, u32 to) {
  u8 f = c.types.kind_of(from), t = c.types.kind_of(to);
  if (f == ty::untyped_int || f == ty::untyped_char) return t == ty::signed_ || t == ty::unsigned_ || t == ty::floating;
  if (f == ty::untyped_uint) return t == ty::unsigned_;
  if (f == ty::untyped_float || f == ty::untyped_float32) return t == ty::floating;
  if (f == ty::untyped_bool) return t == ty::boolean;
  return false;
}

// An untyped side yields to a typed one it can settle to; of an untyped integer and an untyped
// float, the float wins. 0 means the two share no type.
u32 common(checker& c, u32 a, u32 b) {
  if (a == b) return a;
  if (settles_to(c, a, b)) return b;
  if (settles_to(c, b, a)) return a;
  if (c.types.is_integer(a) && c.types.is_float(b) && c.types.is_untyped(a) && c.types.is_untyped(b)) return b;
  if (c.types.is_integer(b) && c.types.is_float(a) && c.types.is_untyped(a) && c.types.is_untyped(b)) return a;
  return 0;
}

bool is_std(checker& c, u32 type, u32 word_id) {
  if (c.types.kind_of(type) != ty::named) return false;
  u32 d = c.std_decl(word_id);
  return d != 0 && c.types.first_of(type) == d;
}

// 0 means usable at no cost and -1 not at all; only function types that unalias to the same id are
// accepted.
i64 adapt_cost(checker& c, u32 decl, u32 from, u32 to) {
  (void)decl;
  u32 f = unalias(c, from), t = unalias(c, to);
  return f != 0 && f == t && c.types.kind_of(f) == ty::function ? 0 : -1;
}

}  // namespace analyzer
