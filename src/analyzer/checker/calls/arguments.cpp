// Arguments paired with parameters: how well each goes to its parameter
// while overloads are tried, the rules of `...` in argument position, and
// the real check of every argument once the callee is chosen.
#include "analyzer/checker/access/access.h"
#include "analyzer/checker/calls/calls.h"
#include "analyzer/checker/expressions/expressions.h"
#include "analyzer/checker/generics/generics.h"
#include "analyzer/checker/operators/operators.h"
#include "analyzer/checker/ownership/ownership.h"
#include "analyzer/checker/statements/statements.h"
#include "analyzer/checker/traits/satisfy.h"

namespace analyzer {

namespace {

// Accepts type 0 and answers false, so callers can pass the result of a failed `unalias` straight
// in.
bool is_kind(const checker& c, u32 t, u8 k) { return t != 0 && c.types.kind_of(t) == k; }

// A literal whose type comes from its parameter.
bool literal_of(const checker& c, u32 arg, nk k) { return arg != 0 && c.kind_of(arg) == k; }

// The type a view of the rest takes at a variadic parameter: what a spread
// operand reaches through references.
u32 spread_operand(const checker& c, u32 arg) { return c.left_of(arg); }

// Checks each type of the pack against the parameter it lands on. `position` is shared with
// `pass_args` and moves once per type, even after a note: a pack of three starting at 1 covers 1,
// 2 and 3 and leaves 4.
void check_spread_pack(checker& c, u32 function_type, u32 arg, u32 pack, u32& position) {
  u32 n = c.types.part_count(pack);
  for (u32 k = 0; k < n; ++k, ++position) {
    u32 p = param_at(c, function_type, position);
    u32 e = c.types.part_at(pack, k);
    if (!spread_fits(c, pack, k, position, function_type)) {
      c.report(arg, ec::arguments,
               "`...` gives the view of the rest that a variadic function's pack holds only for a variadic "
               "parameter.");
      continue;
    }
    if (e == p) continue;
    // The types of a pack carry no known value, so the fit is judged by type alone.
    fit f = fits(c, e, p, {}, false, 0);
    if (f == fit::none || f == fit::overflow) report_mismatch(c, arg, e, p);
  }
}

}  // namespace

// The order of the cases matters: each one returns, and the plain conversion at the end takes only
// what no special rule claimed.
void pass_arg(checker& c, u32 arg, u32 kind, u32 param) {
  // Kind 0 marks an argument that could not be typed alone, such as a lambda or an array literal.
  // It is checked here for the first time, with the parameter as its expected type.
  if (kind == 0) {
    check_expr(c, arg, param);
    return;
  }
  if (is_spread_arg(c, arg)) {
    u32 operand = spread_operand(c, arg);
    u32 r = unalias(c, reached(c, kind));
    // A fixed array whose elements already have the parameter's type needs no conversion; other
    // operands are converted to a span of that type.
    if (r != 0 && c.types.kind_of(r) == ty::fixed && c.types.first_of(r) == param) return;
    u32 view = span_of(c, param);
    if (view != 0) convert(c, operand, view);
    return;
  }
  // A number or a `bool` is no reference, callback or pointer, and owns
  // nothing: it is only converted. Most parameters are such.
  if (param != 0 && (c.types.is_numeric(param) || c.types.is_boolean(param))) {
    convert(c, arg, param);
    return;
  }
  u32 p = param == 0 ? 0 : unalias(c, param);
  if (is_kind(c, p, ty::reference) && lent_whole(c, arg, kind, param)) {
    // A `&mut` parameter may change the argument, so a collection being walked is checked as it is
    // for a receiver.
    if (c.types.second_of(p) != 0) check_walked(c, arg);
    u32 referent = c.types.first_of(p);
    u32 ru = unalias(c, referent);
    // A reference to a trait takes a value of any type that satisfies it, so there is no
    // conversion to the referent; the type's link to the trait is recorded instead.
    if (named_kind(c, ru) == dk::trait_type) {
      u32 s = settle(c, kind);
      if (s != 0 && !satisfies(c, s, ru))
        report_mismatch(c, arg, kind, param);
      else
        reach_trait_reference(c, s, param, arg);
      c.set_flag(arg, rf::borrowed);
      c.set_convert(arg, param);
      return;
    }
    // The value is converted to what the parameter refers to, not to the reference; the `borrowed`
    // flag then marks it as lent.
    convert(c, arg, referent);
    // A temporary is no place and passes, since nothing else can see it change. Only an existing
    // place that cannot be written is reported.
    if (c.types.second_of(p) != 0 && is_place(c, arg) && !is_writable(c, arg))
      c.report(arg, ec::assignable,
               "The parameter is `&mut`, so it takes what can be written: a `var`, a mutable field or element, or a "
               "new value.");
    c.set_flag(arg, rf::borrowed);
    return;
  }
  if (calls_back(c, arg, kind, param)) {
    // The name was first checked without the callback in view; checked again
    // under it, it gives the callback's type.
    c.clear_flag(arg, rf::checked);
    check_expr(c, arg, param);
    return;
  }
  if (lends_pointer(c, arg, kind, param)) {
    u32 k = unalias(c, kind);
    // A pointee that is still untyped has to take its type from the parameter, so the argument is
    // inferred again with the parameter as a hint.
    if (k != 0 && c.types.is_untyped(unalias(c, c.types.first_of(k)))) {
      c.clear_flag(arg, rf::checked);
      hinted_expr(c, arg, param);
    }
    refuse_lent_temporary(c, arg);
    c.set_convert(arg, param);
    return;
  }
  // Ownership is looked at only after the conversion succeeds, so a mismatch does not bring a
  // second note.
  if (convert(c, arg, param)) check_owned(c, arg, param);
}

// For `...x` this is the type of `x`, which is what the other functions here receive as the
// spread's `kind`.
u32 own_type(checker& c, u32 arg) {
  if (arg == 0) return 0;
  if (is_spread_arg(c, arg)) return infer_expr(c, spread_operand(c, arg));
  return infer_expr(c, arg);
}

// Positions past the end repeat the last parameter, which serves a variadic tail: with three
// parameters, position 5 gives the one at index 2. It does not check that the function is
// variadic. No parameters gives 0.
u32 param_at(const checker& c, u32 f, u32 position) {
  u32 n = f == 0 ? 0 : c.types.part_count(f);
  if (n == 0) return 0;
  return c.types.part_at(f, position < n ? position : n - 1);
}

// An open pack answers false because the number of parameters it fills is not known yet.
bool spreads_pack(const checker& c, u32 arg, u32 kind) {
  return is_spread_arg(c, arg) && kind != 0 && c.types.kind_of(kind) == ty::pack && !c.types.is_open_pack(kind);
}

// A pack marked as holding the rest has that view as its last type, and the view fits only the
// last parameter of a variadic function. With four parameters it must land on position 3; every
// other type of the pack passes here.
bool spread_fits(const checker& c, u32 pack, u32 index, u32 position, u32 f) {
  if (c.types.second_of(pack) == 0 || index + 1 != c.types.part_count(pack)) return true;
  u32 n = c.types.part_count(f);
  return c.types.second_of(f) != 0 && n != 0 && position == n - 1;
}

// For a reference or pointer only its outermost mark counts, unlike `reaches_writable`, which
// looks inward. Otherwise a temporary is accepted along with writable places.
bool receiver_writable(checker& c, u32 receiver) {
  u32 t = c.type_at(receiver);
  u32 u = t == 0 ? 0 : unalias(c, t);
  if (is_kind(c, u, ty::reference) || is_kind(c, u, ty::pointer)) return c.types.second_of(u) != 0;
  return is_writable(c, receiver) || !is_place(c, receiver);
}

// Says whether a reference parameter borrows the argument as it stands. A plain value does. An
// argument that is itself a reference does so only for a parameter that refers to that very
// reference type: `&T` for a `&T` parameter gives false and is handed on as a reference.
bool lent_whole(checker& c, u32 arg, u32 kind, u32 param) {
  (void)arg;  // inside an instance, the generic's own decision is taken
  u32 k = unalias(c, kind);
  if (!is_kind(c, k, ty::reference)) return true;
  u32 p = unalias(c, param);
  if (!is_kind(c, p, ty::reference)) return false;
  return k == unalias(c, c.types.first_of(p));
}

// The argument must name a function declaration, not a marked binding or a foreign function, and
// its type must be exactly the callback's one type argument.
bool calls_back(checker& c, u32 arg, u32 kind, u32 param) {
  u32 p = param == 0 ? 0 : unalias(c, param);
  if (!is_std(c, p, word::cfn) || c.types.part_count(p) != 1) return false;
  if (arg == 0 || (c.kind_of(arg) != nk::name && c.kind_of(arg) != nk::path)) return false;
  u32 d = c.ref_at(arg);
  if (d == 0 || (d & ref_marks) != 0 || c.decls.kind(d) != dk::function || c.decls.has(d, df::foreign)) return false;
  return kind == c.types.part_at(p, 0);
}

// Ranks one argument while overloads are tried. Its cases mirror those of `pass_arg`, so a change
// to what one accepts usually needs the same change in the other.
fit arg_fit(checker& c, u32 arg, u32 kind, u32 param, bool in_tail) {
  if (kind == 0) {
    u32 q = param == 0 ? 0 : unalias(c, param);
    // An array literal is exact for a fixed array but only converts to a span, so the two
    // overloads can be told apart.
    if (literal_of(c, arg, nk::array) && is_kind(c, q, ty::fixed)) return fit::exact;
    if (literal_of(c, arg, nk::range))
      return q == 0 || is_std(c, q, word::range) || is_kind(c, q, ty::param) ? fit::convert : fit::none;
    if (q == 0 || is_kind(c, q, ty::function) || is_kind(c, q, ty::fixed) || is_std(c, q, word::span) ||
        is_kind(c, q, ty::param))
      return fit::convert;
    if (literal_of(c, arg, nk::lambda) && is_std(c, q, word::cfn)) return fit::convert;
    return fit::none;
  }
  // A spread view is accepted only in the variadic tail.
  if (is_spread_arg(c, arg)) return in_tail ? fit::convert : fit::none;
  constant value = c.value_at(arg);
  bool known = c.is_known(arg);
  u32 p = param == 0 ? 0 : unalias(c, param);
  if (is_kind(c, p, ty::reference) && lent_whole(c, arg, kind, param)) {
    u32 referent = c.types.first_of(p);
    u32 ru = unalias(c, referent);
    if (named_kind(c, ru) == dk::trait_type) {
      u32 s = settle(c, kind);
      // A type that cannot be settled does not rule the overload out.
      return s == 0 || satisfies(c, s, ru) ? fit::convert : fit::none;
    }
    // The known value goes along so that a constant too large for the referent shows up as
    // `overflow` instead of fitting.
    fit f = kind == referent ? fit::exact : fits(c, kind, referent, value, known, 0);
    if (f == fit::none || f == fit::overflow) return f;
    // Ruling the candidate out here lets an overload that does not write be chosen for a place
    // that cannot be written.
    if (c.types.second_of(p) != 0 && is_place(c, arg) && !is_writable(c, arg)) return fit::none;
    // An untyped constant counts as exact for the type it would settle to by itself, so that
    // overload is told apart from those that need a conversion.
    if (c.types.is_untyped(kind) && settle(c, kind) == referent) return fit::exact;
    return f == fit::exact ? fit::exact : fit::convert;
  }
  if (c.types.is_untyped(kind) && settle(c, kind) == param) return fit::exact;
  // A reference given where a value is wanted, as `&T` for `T`, is read through and has its own
  // rank.
  u32 k = unalias(c, kind);
  if (is_kind(c, k, ty::reference) && p != 0 && !is_kind(c, p, ty::reference) && unalias(c, reached(c, k)) == p)
    return fit::read;
  if (calls_back(c, arg, kind, param) || lends_pointer(c, arg, kind, param)) return fit::convert;
  fit f = kind == param ? fit::exact : fits(c, kind, param, value, known, 0);
  // `overflow` is returned as it is; `adapts` is asked only when nothing fits.
  if (f != fit::none) return f;
  return adapts(c, arg, kind, param) ? fit::convert : fit::none;
}

// Runs before any argument is converted, and true tells `apply_candidate` to stop. `start` is 1
// when the receiver fills the first parameter. Only the first misplaced spread is reported.
bool reports_spread(checker& c, u32 f, u32 start, std::span<const u32> args, std::span<const u32> kinds) {
  u32 position = start;
  u32 n = c.types.part_count(f);
  bool variadic = c.types.second_of(f) != 0;
  for (size_t i = 0; i < args.size(); ++i) {
    u32 arg = args[i], kind = kinds[i];
    if (!is_spread_arg(c, arg)) {
      ++position;
      continue;
    }
    if (spreads_pack(c, arg, kind)) {
      position += c.types.part_count(kind);
      continue;
    }
    u32 r = kind == 0 ? 0 : reached(c, kind);
    // The length of an open pack is unknown, so no later position can be worked out and the check
    // ends without a note.
    if (r != 0 && c.types.is_open_pack(r)) return false;
    // With three parameters, the last variadic, a spread is accepted from position 2 on.
    if (variadic && n != 0 && position >= n - 1) {
      ++position;
      continue;
    }
    c.report(arg, ec::arguments, "`...` gives a view only for a variadic parameter, or a pack for the parameters it fills.");
    return true;
  }
  return false;
}

void pass_args(checker& c, u32 f, std::span<const u32> args, std::span<const u32> kinds, u32 start, bool variadic) {
  (void)variadic;  // the tail's parameter is the last one, by position
  // Without parameters there is nothing to pair, and `param_at` would give 0 for every argument.
  if (c.types.part_count(f) == 0) return;
  u32 position = start;
  for (size_t i = 0; i < args.size(); ++i) {
    u32 arg = args[i], kind = kinds[i];
    if (spreads_pack(c, arg, kind)) {
      // The pack moves `position` itself, so the step at the end of the loop is skipped.
      check_spread_pack(c, f, arg, kind, position);
      continue;
    }
    pass_arg(c, arg, kind, param_at(c, f, position));
    ++position;
  }
}

}  // namespace analyzer
