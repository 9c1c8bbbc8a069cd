// Conversions with `as`: which pairs of types they allow beyond the
// implicit ones, and what known values become.
#include "analyzer/checker/constants/constants.h"
#include "analyzer/checker/convert/convert.h"
#include "analyzer/checker/generics/generics.h"
#include "analyzer/checker/operators/operators.h"
#include "analyzer/checker/resolve_types.h"
#include "analyzer/checker/traits/traits.h"

namespace analyzer {

namespace {

// `cast` resolves the written type, infers the operand's and looks at both through aliases. An
// operand with a known scalar value is mostly converted right here, and the new constant is
// recorded on the node. What that folding doesn't settle goes to `casts`, which answers yes or no
// for a pair of types and reports nothing, so the note for a refused pair comes from `cast`. Type
// 0 stands for something that failed earlier, and the number and kind helpers answer false for it.
bool is_enum(const checker& c, u32 type) { return named_kind(c, type) == dk::enum_type; }

bool integer(const checker& c, u32 type) { return type != 0 && c.types.is_integer(type); }
bool floating(const checker& c, u32 type) { return type != 0 && c.types.is_float(type); }
bool numeric(const checker& c, u32 type) { return type != 0 && c.types.is_numeric(type); }
bool boolean(const checker& c, u32 type) { return type != 0 && c.types.is_boolean(type); }
bool kind_is(const checker& c, u32 type, u8 kind) { return type != 0 && c.types.kind_of(type) == kind; }

bool pointer_ish(checker& c, u32 type) { return kind_is(c, type, ty::pointer) || is_std(c, type, word::cfn); }

// A type parameter bounded by `numeric`, `integer`, `ordinal` or `real`.
bool param_converts(checker& c, u32 type) {
  if (!kind_is(c, type, ty::param)) return false;
  for (u32 w : {word::numeric, word::integer, word::ordinal, word::real}) {
    u32 d = std_decl(c, w);
    if (d != 0 && param_bounded(c, type, d)) return true;
  }
  return false;
}

}  // namespace

// `from` is the operand's own type and `read` the type its value is read as. The reference rules
// need the first, since reading sees through a reference; the later rules go by the second. `to`
// is examined by kind without being unaliased here, so it should arrive unaliased, as `cast`
// passes it.
bool casts(checker& c, u32 from, u32 to, u32 read) {
  // A number to a number, as most casts are, converts; the tests below would
  // find as much without a note or anything else made.
  if (numeric(c, from) && numeric(c, to)) return true;
  u32 u = unalias(c, from);
  u32 f = read;
  if (from == to || fits(c, from, to, {}, false, 0) != fit::none) return true;
  if (kind_is(c, u, ty::reference)) {
    if (is_std(c, to, word::cfn)) return true;
    // A second part of 0 means the pointer or reference can't write. So `&T` goes only to a
    // read-only pointer, while `&mut T` goes to either kind; the types pointed to aren't compared.
    if (kind_is(c, to, ty::pointer)) return c.types.second_of(to) == 0 || c.types.second_of(u) != 0;
  }
  if (param_converts(c, f) && (integer(c, to) || floating(c, to) || is_enum(c, to) || kind_is(c, to, ty::param)))
    return true;
  if ((integer(c, f) || floating(c, f) || is_enum(c, f)) && param_converts(c, to)) return true;
  if ((numeric(c, f) || boolean(c, f) || is_enum(c, f)) && numeric(c, to)) return true;
  if (numeric(c, f) && boolean(c, to)) return true;
  // A float is absent from this rule and has to become an integer before it can become an enum.
  if ((is_enum(c, f) || integer(c, f)) && is_enum(c, to)) return true;
  if (pointer_ish(c, f) && integer(c, to)) return true;
  if (integer(c, f) && pointer_ish(c, to)) return true;
  if ((pointer_ish(c, f) || kind_is(c, f, ty::reference)) && pointer_ish(c, to)) {
    if (is_std(c, f, word::cfn) || is_std(c, to, word::cfn)) return true;
    // The rule given for references holds between pointers too: a read-only one doesn't become a
    // writable one.
    return c.types.second_of(to) == 0 || c.types.second_of(f) != 0;
  }
  return kind_is(c, f, ty::null_type) && pointer_ish(c, to);
}

u32 cast(checker& c, u32 node) {
  u32 operand = c.left_of(node);
  u32 written = resolve_type(c, c.right_of(node));
  u32 from = infer_expr(c, operand);
  if (written == 0 || from == 0) return 0;
  u32 f = unalias(c, read_type(c, from));
  u32 t = unalias(c, written);
  if (f == 0 || t == 0) return 0;
  constant v;
  bool known = scalar_at(c, operand, v);
  // This must come before the folding and before `casts`: reading sees through the reference, so
  // `&x as u64` would look like a number to a number and pass. Only an operand written with `&` is
  // caught, not a name that holds a reference.
  if (c.kind_of(operand) == nk::reference && (integer(c, t) || floating(c, t) || boolean(c, t) || is_enum(c, t))) {
    c.report(node, ec::conversion,
             "`&x as` a number converts the value `x` holds, not its address: convert to a pointer first for the "
             "address, as `&x as *u8 as u64`, or drop the `&` for the value.");
    return 0;
  }
  if (known && is_enum(c, f) && integer(c, t)) {
    c.set_value(node, v);
    return written;
  }
  // A known number becomes the target's kind of constant: for a float target the integer 3 becomes
  // the real 3.0, and a real going to an integer type is saturated. A value that already suits the
  // target matches none of the branches and is recorded as it is.
  if (known && numeric(c, f) && numeric(c, t)) {
    bool integral = !v.floating;
    if (floating(c, t) && integral) {
      v = real_constant(as_real(v));
    } else if (integer(c, t) && !integral) {
      v = saturate_real(c, real_of(v), t);
    } else if (integer(c, t) && !in_range(c, t, v)) {
      // The operand's own type decides here: a typed 300 going to `u8` wraps to 44, while an
      // untyped literal 300 is reported. After the report the node still has the written type but
      // no value, so checking goes on around it.
      if (!c.types.is_untyped(unalias(c, from))) {
        c.set_value(node, wrap_constant(c, v, t));
        return written;
      }
      report_out_of_range(c, node, written);
      return written;
    }
    c.set_value(node, v);
    return written;
  }
  if (!casts(c, from, t, f)) {
    std::string text = "`";
    describe_into(c, from, text, 0);
    text += "` does not convert to `";
    describe_into(c, written, text, 0);
    text += "` with `as`.";
    c.report(node, ec::conversion, text);
    return 0;
  }
  reach_trait_reference(c, from, written, node);
  // The result is the type as written, alias included, not the unaliased `t` used for the tests.
  return written;
}

}  // namespace analyzer
