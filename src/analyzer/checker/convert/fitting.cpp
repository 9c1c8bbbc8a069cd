// The fit of a type to a type, the union rule, the type two values share,
// and the conversion of an expression node to an expected type.
#include <string>
#include <vector>

#include "analyzer/checker/convert/convert.h"
#include "analyzer/checker/convert/undecided.h"
#include "analyzer/checker/generics/generics.h"
#include "analyzer/checker/resolve.h"
#include "analyzer/checker/traits/satisfy.h"
#include "analyzer/checker/traits/traits.h"

namespace analyzer {

namespace {

// Whether a type parameter takes untyped numbers: bounded by `core`'s
// `numeric`, `integer` or `real`.
bool numeric_param(checker& c, u32 to) {
  if (c.types.kind_of(to) != ty::param) return false;
  return bounded_by(c, c.types.first_of(to), std_decl(c, word::numeric), std_decl(c, word::integer),
                    std_decl(c, word::real));
}

// `none` and `overflow` as they are; any other fit as `as`.
fit passed(fit f, fit as) { return f == fit::none || f == fit::overflow ? f : as; }

// A zero marked negative still counts as zero, so it goes to an unsigned type.
bool negative(constant v) { return v.negative && v.word != 0; }

// Expects both types with their aliases already chased. A case that finds no direct way breaks out
// to the union rule at the end, so a constant can still enter a union that has a field for it.
fit from_untyped(checker& c, u32 from, u32 to, constant value, bool valued, u32 depth) {
  u8 tk = c.types.kind_of(to);
  switch (c.types.kind_of(from)) {
    case ty::untyped_int:
    case ty::untyped_char:
      if (tk == ty::signed_ || tk == ty::unsigned_)
        return valued && !in_range(c, to, value) ? fit::overflow : fit::constant;
      // Only the sign is tested, as this type has no width to overflow.
      if (tk == ty::untyped_uint) return valued && negative(value) ? fit::overflow : fit::constant;
      if (tk == ty::floating || tk == ty::untyped_int || tk == ty::untyped_float) return fit::constant;
      if (numeric_param(c, to)) return fit::constant;
      break;
    case ty::untyped_uint:
      // Signed and floating targets are absent here, so a constant of this kind reaches them only
      // as a field rule allows, never directly.
      if (tk == ty::unsigned_) return valued && !in_range(c, to, value) ? fit::overflow : fit::constant;
      if (numeric_param(c, to)) return fit::constant;
      break;
    case ty::untyped_float:
    case ty::untyped_float32:
      if (tk == ty::floating || numeric_param(c, to)) return fit::constant;
      break;
    case ty::untyped_bool:
      if (tk == ty::boolean) return fit::constant;
      break;
    case ty::untyped_text:
      if (is_std(c, to, word::string) || is_text_view(c, to)) return fit::constant;
      break;
    case ty::null_type:
      if (tk == ty::pointer || is_std(c, to, word::cfn)) return fit::constant;
      break;
    default: return fit::constant;  // the empty element
  }
  return unites(c, from, to, value, valued, depth);
}

// Handles two references or two pointers. The second word of each says whether it may write.
fit between_references(checker& c, u32 from, u32 to, constant value, bool valued, u32 depth) {
  u8 fk = c.types.kind_of(from);
  u32 fr = c.types.first_of(from), tr = c.types.first_of(to);
  bool to_writes = c.types.second_of(to) != 0, from_writes = c.types.second_of(from) != 0;
  // Write access can be dropped but not gained: a read-only reference skips this block when the
  // target writes.
  if (!to_writes || from_writes) {
    u32 ufr = unalias(c, fr), utr = unalias(c, tr);
    if (ufr != 0 && ufr == utr) return fit::convert;
    // What is referred to is still an untyped constant, so it is fitted by value. `passed` keeps
    // an overflow visible so that the range note can be made instead of a mismatch.
    if (c.types.is_untyped(ufr)) return passed(fits(c, ufr, tr, value, valued, depth + 1), fit::constant);
    // Only references turn into trait references; a pointer to a type that satisfies the trait
    // does not.
    if (fk == ty::reference && named_kind(c, utr) == dk::trait_type) {
      if (satisfies(c, fr, utr)) return fit::convert;
    }
  }
  // Peels one layer off a reference to a reference and tries again. This stands outside the write
  // test because the inner reference has its own write access.
  if (fk == ty::reference) {
    u32 ufr = unalias(c, fr);
    if (ufr != 0 && c.types.kind_of(ufr) == ty::reference)
      return passed(fits(c, fr, to, value, valued, depth + 1), fit::convert);
  }
  return fit::none;
}

bool first_arguments_equal(const checker& c, u32 a, u32 b) {
  return c.types.part_count(a) != 0 && c.types.part_count(b) != 0 && c.types.part_at(a, 0) == c.types.part_at(b, 0);
}

}  // namespace

// The order of the steps matters: parameters of one pack are matched before the alias chase,
// untyped values leave early, and the cheap number test comes before stripping, which interns
// types.
fit fits_slowly(checker& c, u32 from, u32 to, constant value, bool valued, u32 depth) {
  // Ends the recursion through nested references and union fields.
  if (depth > fits_deepest) return fit::none;
  if (c.types.kind_of(from) == ty::param)
    if (u32 pack = pack_of_param(c, from); pack != 0 && pack == pack_of_param(c, to)) return fit::exact;
  to = unalias(c, to);
  from = unalias(c, from);
  // An endless chain was noted by the chase; nothing fits its end.
  if (from == 0 || to == 0) return fit::none;
  if (c.types.is_untyped(from)) return from_untyped(c, from, to, value, valued, depth);

  // `fits` already answered `exact` for types that were equal as written. These became equal only
  // after the chase, so the answer is `convert`.
  if (from == to) return fit::convert;
  u8 fk = c.types.kind_of(from), tk = c.types.kind_of(to);
  // Two number types are their own stripped forms, and differ.
  if (c.types.is_numeric(from) && c.types.is_numeric(to)) {
    u32 fw = c.types.first_of(from), tw = c.types.first_of(to);
    // Numbers only widen within a kind, or go from unsigned to a wider signed type: unsigned 8 to
    // signed 16 converts, while unsigned 32 to signed 32 and any integer to a float do not.
    if (fw < tw && (fk == tk || (fk == ty::unsigned_ && tk == ty::signed_))) return fit::convert;
    return fit::none;
  }
  // Stripping makes types: one side, then the other, so that the types'
  // numbers never hang on the compiler's order.
  u32 stripped = strip(c, from, 0);
  if (stripped == strip(c, to, 0)) return fit::convert;
  if (named_kind(c, from) == dk::enum_type && c.types.is_integer(to)) {
    u32 base = enum_integer(c, c.types.first_of(from));
    // The enumeration goes to its base or to whatever the base widens to: with an `i32` base,
    // `i64` is accepted and `i16` is not.
    if (base == to || fits(c, base, to, {}, false, depth + 1) == fit::convert) return fit::convert;
    return fit::none;
  }
  if ((fk == ty::reference || fk == ty::pointer) && tk == fk) return between_references(c, from, to, value, valued, depth);
  // Tried before the reference is read through, so that a field of the reference type itself can
  // take the reference. When no single field takes it, the value behind the reference gets its
  // turn below.
  if (named_kind(c, to) == dk::union_type) {
    fit f = unites(c, from, to, value, valued, depth);
    if (f != fit::none) return f;
  }
  if (fk == ty::reference && tk != ty::reference)
    return passed(fits(c, c.types.first_of(from), to, value, valued, depth + 1), fit::convert);
  if (is_std(c, to, word::span)) {
    if (is_std(c, from, word::slice) && first_arguments_equal(c, from, to)) return fit::convert;
    if (is_std(c, from, word::string) && is_text_view(c, to)) return fit::convert;
  }
  if (is_std(c, to, word::string) && is_byte_view(c, from)) return fit::convert;
  if (fk == ty::function && tk == ty::function) return same_function(c, from, to) ? fit::convert : fit::none;
  return unites(c, from, to, value, valued, depth);
}

// A field of the very type wins over fields that merely convert, and each group must have exactly
// one member. A signed 8-bit value enters a union of `i16` and a string, but not one of `i16` and
// `i32`, where two fields would take it.
fit unites(checker& c, u32 from, u32 to, constant value, bool valued, u32 depth) {
  u32 u = unalias(c, to);
  if (named_kind(c, u) != dk::union_type) return fit::none;
  std::vector<u32> fields = field_types(c, u);
  // An untyped constant also counts as its settled type, so a field of that type is an exact match
  // even when other number fields would take the constant.
  u32 settled = c.types.is_untyped(from) ? settle(c, from) : from;
  u32 exact = 0, other = 0;
  for (u32 f : fields) {
    // A field whose type failed was noted where it is declared.
    if (f == 0) continue;
    if (f == from || f == settled) {
      ++exact;
      continue;
    }
    // The bound leaves out `unite`, so a field that is itself a union does not take the value
    // through one of its own fields.
    if (fits(c, from, f, value, valued, depth + 1) <= fit::convert) ++other;
  }
  return exact == 1 || (exact == 0 && other == 1) ? fit::unite : fit::none;
}

u32 united_field(checker& c, u32 from, u32 to) {
  u32 u = unalias(c, to);
  if (named_kind(c, u) != dk::union_type) return 0;
  u32 d = c.types.first_of(u);
  u32 settled = c.types.is_untyped(from) ? settle(c, from) : from;
  u32 first_fit = 0;
  std::vector<u32> children = c.decls.list_of(c.decls.children[d]);
  for (u32 f : children) {
    if (c.decls.kind(f) != dk::field) continue;
    // The field's type is read from the declaration next, so the declaration must be resolved
    // first.
    resolve_decl(c, f);
    u32 t = instantiated(c, c.decls.types[f], d, u);
    if (t == 0) continue;
    // An exact field is returned at once, even after an earlier field was kept as a fit;
    // `first_fit` serves only when the loop finds no exact one.
    if (t == from || t == settled) return f;
    if (first_fit != 0) continue;
    fit x = fits(c, from, t, {}, false, 1);
    if (x != fit::none && x != fit::unite && x != fit::overflow) first_fit = f;
  }
  return first_fit;
}

namespace {

// The fit of the value in a row: its type, flags and value read from it.
fit fits_row(checker& c, u64 r, u32 to) {
  u32 from = c.results.type(r);
  if (from == to) return fit::exact;
  // The value is looked up only under the flag. Otherwise an empty constant goes along with
  // `valued` false, so no range is tested.
  const bool known = (c.results.r_flags[r] & rf::known) != 0;
  return fits(c, from, to, known ? c.consts.knowns[c.results.value_in(r)].value : constant{}, known, 0);
}

}  // namespace

fit fits_node(checker& c, u32 node, u32 to) {
  // A node without a row has no type, which fits anything.
  const u64 r = c.slot(node);
  return r < c.results.rows() ? fits_row(c, r, to) : fit::exact;
}

// Tries the plain fit, then the two ways that need the node itself, lending a pointer and wrapping
// a function, and only then makes a note. Returning true without a recorded conversion means the
// value is used as it is.
bool convert_slowly(checker& c, u32 node, u32 to) {
  if (to == 0) return true;
  // Kept to see whether the fit or the wrapping test below met a question that traits have not
  // settled; they report that only by raising the counter.
  u32 undecided = c.fits_undecided;
  // Rows are only added while the fit is worked out, so a row the node
  // has stays its own.
  const u64 r = c.slot(node);
  if (r >= c.results.rows()) return true;
  fit f = fits_row(c, r, to);
  if (f == fit::exact) return true;
  u32 from = c.results.type(r);
  if (f == fit::none) {
    if (lends_pointer(c, node, from, to)) {
      refuse_lent_temporary(c, node);
      // Recorded whatever the call above noted, and true is returned, so a lend never gets a
      // mismatch note as well.
      c.set_convert(node, to);
      return true;
    }
    if (adapts(c, node, from, to)) {
      c.set_convert(node, to);
      // Tells this conversion apart from the plain ones, which record the type alone.
      c.set_flag(node, rf::adapted);
      return true;
    }
  }
  // What traits decide is not worked out yet: the conversion is left
  // unchecked rather than answered either way.
  if (c.fits_undecided != undecided) {
    c.unsupported();
    return false;
  }
  if (f == fit::none) {
    report_mismatch(c, node, from, to);
    return false;
  }
  if (f == fit::overflow) {
    report_out_of_range(c, node, to);
    return false;
  }
  c.results.set_convert_in(r, to);
  reach_trait_reference(c, from, to, node);
  return true;
}

void report_out_of_range(checker& c, u32 node, u32 type) {
  std::string text = "The constant is outside the range of `";
  describe_into(c, type, text, 0);
  text += "`.";
  c.report_text(node, ec::overflow, text);
}

void report_mismatch(checker& c, u32 node, u32 from, u32 to) {
  std::string text = "Expected `";
  describe_into(c, to, text, 0);
  text += "`, but the value is `";
  describe_into(c, from, text, 0);
  text += "`.";
  c.report_text(node, ec::mismatch, text);
}

// A type of 0 yields to the other side, and two zeros give 0.
u32 common(checker& c, u32 a, u32 b) {
  if (a == b || b == 0) return a;
  if (a == 0) return b;
  bool ua = c.types.is_untyped(a), ub = c.types.is_untyped(b);
  if (ua && ub) {
    bool fa = c.types.is_float(a), fb = c.types.is_float(b);
    // Of two untyped numbers the real one wins, so 1 and 2.5 share the untyped real.
    if (fa != fb) return fa ? a : b;
    if (c.types.kind_of(a) == ty::untyped_uint) return a;
    if (c.types.kind_of(b) == ty::untyped_uint) return b;
    if (c.types.is_integer(a) && c.types.is_integer(b)) return a;
    return 0;
  }
  // The typed side wins when the constant's kind fits it. No value is passed, so the range plays
  // no part: 300 beside an unsigned 8-bit operand still gives the 8-bit type.
  if (ua) return fits(c, a, b, {}, false, 0) != fit::none ? b : 0;
  if (ub) return fits(c, b, a, {}, false, 0) != fit::none ? a : 0;
  fit ab = fits(c, a, b, {}, false, 0), ba = fits(c, b, a, {}, false, 0);
  // A conversion that works one way only picks its target: `i16` and `i32` share `i32`. When both
  // ways work, as with two aliases of one type, `a` is kept.
  if (ab == fit::convert && ba == fit::none) return b;
  if (ba == fit::convert && ab == fit::none) return a;
  if (ab == fit::none || ba == fit::none) return 0;
  return a;
}

bool same_function(checker& c, u32 a, u32 b) {
  if (c.types.kind_of(a) != ty::function || c.types.kind_of(b) != ty::function) return false;
  u32 n = c.types.part_count(a);
  if (n != c.types.part_count(b)) return false;
  // Stripped types are interned, so comparing their numbers compares the types. Each side is
  // stripped in its own statement to keep the order of interning fixed.
  u32 result = strip(c, c.types.first_of(a), 0);
  if (result != strip(c, c.types.first_of(b), 0)) return false;
  for (u32 i = 0; i < n; ++i) {
    // Parameters are compared as the function takes them, so a variadic last parameter matches a
    // plain one written as the span of the same type.
    u32 param = strip(c, param_taken(c, a, i), 0);
    if (param != strip(c, param_taken(c, b, i), 0)) return false;
  }
  return true;
}

u32 param_taken(checker& c, u32 f, u32 i) {
  u32 n = c.types.part_count(f);
  if (i >= n) return 0;
  u32 p = c.types.part_at(f, i);
  // Only the last parameter of a variadic function changes: with three parameters, index 2 becomes
  // a span while 0 and 1 stay as written.
  if (c.types.second_of(f) == 0 || i + 1 != n) return p;
  // Without `core`'s span the parameter is compared as it is written.
  u32 span = span_of(c, p);
  return span != 0 ? span : p;
}

}  // namespace analyzer
