// Binary operators: logical, shifts, pointer arithmetic, enumeration flags,
// comparisons and arithmetic, with the type both operands share and the
// folding of known operands.
#include "analyzer/checker/access/access.h"
#include "analyzer/checker/constants/constants.h"
#include "analyzer/checker/convert/convert.h"
#include "analyzer/checker/describe.h"
#include "analyzer/checker/expressions/expressions.h"
#include "analyzer/checker/lookup.h"
#include "analyzer/checker/operators/operators.h"
#include "analyzer/checker/operators/testing.h"
#include "analyzer/checker/resolve.h"
#include "analyzer/checker/traits/traits.h"

namespace analyzer {

namespace {

// Gives a binary operator its type and stores its value on the node when both operands are known.
// `binary` hands `&&` and `||` to `logical` at once, types both operands for the rest, sends
// shifts to a method or `shift`, and lets `special` claim pointers, operator methods, enumerations
// and strings. What remains gets one shared type and ends in `comparison` or `arithmetic`. A
// result of 0 means the operator has no type, and callers pass it up unchanged. The depth limit
// here bounds the walk of `native_equality` through nested arrays.
constexpr u32 equality_depth = 8;

bool is_enum(const checker& c, u32 type) { return named_kind(c, type) == dk::enum_type; }

bool typed_integer(const checker& c, u32 type) {
  u8 k = c.types.kind_of(type);
  return k == ty::signed_ || k == ty::unsigned_;
}

bool is_equality(tk op) { return op == tk::equals || op == tk::noteq; }

// A typed number and an untyped constant that goes to it whatever its value:
// an integer or a character to an integer or a float, a float to a float.
bool number_and_constant(const checker& c, u32 typed, u32 constant) {
  // The order of the arguments matters, so `binary` asks both ways. A signed integer with an
  // untyped `3` passes, and with an untyped `2.5` it does not and is left to `shared_type`.
  const u8 t = c.types.kind_of(typed), k = c.types.kind_of(constant);
  if (k == ty::untyped_int || k == ty::untyped_char) return t == ty::signed_ || t == ty::unsigned_ || t == ty::floating;
  if (k == ty::untyped_float || k == ty::untyped_float32) return t == ty::floating;
  return false;
}

bool is_bitwise(tk op) { return op == tk::bitand_ || op == tk::bitor_ || op == tk::bitxor; }

// The read type of a type, aliases chased.
u32 read_unaliased(checker& c, u32 type) { return unalias(c, read_type(c, type)); }


// Whether the type parameter is bounded by `ordinal`, `integer` or `real`.
bool param_ordinal(checker& c, u32 type) {
  if (c.types.kind_of(type) != ty::param) return false;
  return bounded_by(c, c.types.first_of(type), std_decl(c, word::ordinal), std_decl(c, word::integer),
                    std_decl(c, word::real));
}

u32 logical(checker& c, u32 node, tk op, u32 left, u32 right) {
  // The names `is` tests on the left bind are seen on the right only.
  u32 a = check_expr(c, left, bt::boolean);
  // The mark is taken before the names are bound and undone before any return, so the names do not
  // outlive the right side.
  u32 mark = scope_mark(c);
  // The flag is the outcome of the left side that leads to the right one: true for `&&`, false for
  // `||`.
  bind_tests(c, left, op == tk::logand);
  u32 b = check_expr(c, right, bt::boolean);
  unbind_to(c, mark);
  if (a == 0 || b == 0) return 0;
  fold(c, node, op, left, right);
  return bt::boolean;
}

u32 shift(checker& c, u32 node, tk op, u32 left, u32 right, u32 lt, u32 rt) {
  u32 l = read_type(c, lt), r = read_type(c, rt);
  if (!integer_like(c, l) || !integer_like(c, r)) {
    report_operands(c, node, lt, rt, "are not both integers, which a shift takes");
    return 0;
  }
  // An untyped count becomes `uint64`, not the left type. When both sides are untyped, nothing is
  // settled here.
  if (c.types.is_untyped(r) && !c.types.is_untyped(l) && check_expr(c, right, bt::uint64) == 0) return 0;
  // A shift folds in 64 bits; the machine keeps only the left type's width.
  if (fold(c, node, op, left, right) && typed_integer(c, unalias(c, l)))
    c.set_value(node, wrap_constant(c, c.value_at(node), l));
  // The left type alone decides the result, so it is passed for both operands: a 32-bit value
  // shifted by a 64-bit count stays 32-bit.
  return operated(c, lt, lt, l);
}

// Steps 4 to 7 of an operator that did not end in a shift: pointer
// arithmetic, operator methods, enumeration flags and strings against
// views. Gives true with the answer in `out` when one of them decided.
bool special(checker& c, u32 node, tk op, u32 left, u32 right, u32 lt, u32 rt, u32 expected, u32& out) {
  if ((op == tk::plus || op == tk::minus) && pointer_like(c, lt)) {
    u32 ul = unalias(c, lt);
    u32 r = read_unaliased(c, rt);
    // The difference of two pointers is an `int64` count. Comparing with `ul` also admits a
    // pointer-like type that is not itself of the pointer kind.
    if (op == tk::minus && (c.types.kind_of(r) == ty::pointer || r == ul)) {
      out = bt::int64;
      return true;
    }
    if (r != 0 && c.types.is_integer(r)) {
      // `p + 3` keeps the type of `p`. When the untyped count does not fit `int64`, the answer is
      // 0 but still decided, so the caller does not go on to look for a shared type.
      out = c.types.is_untyped(rt) && check_expr(c, right, bt::int64) == 0 ? 0 : lt;
      return true;
    }
  }
  if (arithmetic_word(op) != 0) {
    u32 l = read_unaliased(c, lt);
    // The left operand's method comes first. The right one's is tried only when the left is a
    // number, as in `2 * v`, and the operands keep their written order.
    if (l == 0 || !c.types.is_numeric(l)) {
      if (operates_by_method(c, lt)) {
        out = operate(c, node, arithmetic_word(op), left, right, expected);
        return true;
      }
    } else {
      u32 r = read_unaliased(c, rt);
      if ((r == 0 || !c.types.is_numeric(r)) && operates_by_method(c, rt)) {
        out = operate(c, node, arithmetic_word(op), left, right, expected);
        return true;
      }
    }
  }
  if (is_bitwise(op)) {
    u32 a = lt, b = rt;
    bool changed = false;
    for (int side = 0; side < 2; ++side) {
      u32 operand = side == 0 ? left : right;
      // `t` refers to `a` or `b`, so replacing it changes the type shared below while `lt` and
      // `rt` stay as they were.
      u32& t = side == 0 ? a : b;
      u32 u = read_unaliased(c, t);
      if (!is_enum(c, u)) continue;
      t = enum_integer(c, c.types.first_of(u));
      c.set_convert(operand, t);
      changed = true;
    }
    // `flag | 1` has the integer type and not the enumeration's. If the two sides have no common
    // type, nothing is decided here and `shared_type` is asked later.
    if (changed) {
      u32 shared = a == b ? a : common(c, a, b);
      if (shared != 0) {
        fold(c, node, op, left, right);
        out = shared;
        return true;
      }
    }
  }
  if (tk::compares(op)) {
    u32 l = read_unaliased(c, lt), r = read_unaliased(c, rt);
    // Caught here, before a shared type is looked for, so the message can say how to compare the
    // two. The type 0 given with true ends the operator.
    if ((is_std(c, l, word::string) && is_byte_view(c, read_type(c, rt))) ||
        (is_std(c, r, word::string) && is_byte_view(c, read_type(c, lt)))) {
      c.report(node, ec::operands,
               "A string owns its text and a view only reads one, so compare the text of both, as `s.span == v`.");
      out = 0;
      return true;
    }
  }
  return false;
}

u32 comparison(checker& c, u32 node, tk op, u32 left, u32 right, u32 lt, u32 rt, u32 s) {
  u32 l = read_unaliased(c, lt), r = read_unaliased(c, rt);
  // Typed integers of different sign keep their own types, since converting one could change its
  // value: -1 as an unsigned 32-bit number is 4294967295, which is not below 1.
  bool mixed = l != 0 && r != 0 && typed_integer(c, l) && typed_integer(c, r) &&
               c.types.is_signed(l) != c.types.is_signed(r);
  if (!mixed) {
    // Both sides are converted before either answer is tested, so one failure does not hide a
    // problem in the other.
    bool a = convert_operand(c, left, s);
    bool b = convert_operand(c, right, s);
    if (!a || !b) return 0;
  }
  check_compared(c, node, op, s);
  fold(c, node, op, left, right);
  // `1 < 2` stays untyped because both sides are untyped and the value is known; `x < 2` with a
  // typed `x` gives `boolean`.
  if (c.types.is_untyped(lt) && c.types.is_untyped(rt) && c.is_known(node)) return bt::untyped_bool;
  return bt::boolean;
}

u32 arithmetic(checker& c, u32 node, tk op, u32 left, u32 right, u32 lt, u32 rt, u32 s) {
  bool a = convert_operand(c, left, s);
  bool b = convert_operand(c, right, s);
  if (!a || !b) return 0;
  u32 st = read_type(c, s);
  if (is_bitwise(op)) {
    if (!integer_like(c, st)) {
      report_operands(c, node, lt, rt, "are not both integers, which the operator takes");
      return 0;
    }
  } else if (!numeric_like(c, st)) {
    report_operands(c, node, lt, rt, "are not both numbers, which the operator takes");
    return 0;
  }
  constant x, y, out;
  // `fold` is not used because its false does not tell an unknown operand from a failed
  // calculation. Here both values are known, so a failure is an overflow or a division by zero and
  // is reported.
  if (scalar_at(c, left, x) && scalar_at(c, right, y)) {
    if (!fold_binary(op, x, y, out)) {
      c.report(node, ec::overflow, "The constant overflows 64 bits, or divides by zero.");
      return 0;
    }
    c.set_value(node, out);
  }
  u32 su = unalias(c, st);
  u8 k = su == 0 ? u8(ty::error) : c.types.kind_of(su);
  // Folding works in 64 bits, so the result is then held against the shared type: 200 + 100 in an
  // unsigned 8-bit type folds to 300 and is reported. The expression keeps its type after that
  // note.
  if (c.is_known(node) && (k == ty::boolean || k == ty::signed_ || k == ty::unsigned_ || k == ty::floating) &&
      !in_range(c, su, c.value_at(node))) {
    report_out_of_range(c, node, st);
  }
  return operated(c, lt, rt, st);
}

}  // namespace

// Compound operators are reduced to the operator they apply, so `+` and `+=` both give `add`.
// Comparisons and the other operators give 0, which callers read as having no operator method.
u32 arithmetic_word(tk op) {
  switch (tk::applied(op)) {
    case tk::plus: return word::add;
    case tk::minus: return word::sub;
    case tk::star: return word::mul;
    case tk::slash: return word::div;
    case tk::modulo: return word::rem;
    case tk::bitand_: return word::bit_and;
    case tk::bitor_: return word::bit_or;
    case tk::bitxor: return word::bit_xor;
    case tk::lshift: return word::shift_left;
    case tk::rshift: return word::shift_right;
    default: return 0;
  }
}

bool scalar_at(const checker& c, u32 node, constant& out) {
  // Only a known number or real is a scalar; for anything else `out` is left untouched.
  u32 id = known_id_at(c, node);
  if (id == 0 || id >= c.consts.knowns.size()) return false;
  u8 k = c.consts.knowns[id].kind;
  if (k != kk::number && k != kk::real) return false;
  out = c.consts.knowns[id].value;
  return true;
}

// False covers an unknown operand and a calculation that fails. Neither writes a note nor sets a
// value on the node.
bool fold(checker& c, u32 node, tk op, u32 left, u32 right) {
  constant a, b, out;
  if (!scalar_at(c, left, a) || !scalar_at(c, right, b)) return false;
  if (!fold_binary(op, a, b, out)) return false;
  c.set_value(node, out);
  return true;
}

u32 binary(checker& c, u32 node, u32 expected) {
  tk op = c.token_kind(node);
  u32 left = c.left_of(node), right = c.right_of(node);
  // Must come before the operands are typed: the right side may use names bound by tests on the
  // left, which `logical` puts in scope first.
  if (op == tk::logand || op == tk::logor) return logical(c, node, op, left, right);
  u32 lt = infer_expr(c, left);
  u32 rt = infer_expr(c, right);
  // Tested after both operands are typed, so problems on both sides are reported.
  if (lt == 0 || rt == 0) return 0;
  if (op == tk::lshift || op == tk::rshift) {
    // Only the left operand's type can supply a shift method.
    if (operates_by_method(c, lt)) return operate(c, node, arithmetic_word(op), left, right, expected);
    return shift(c, node, op, left, right, lt, rt);
  }
  // Two numbers take none of the special forms.
  u32 decided = 0;
  const bool numbers = c.types.is_numeric(lt) && c.types.is_numeric(rt);
  if (!numbers && special(c, node, op, left, right, lt, rt, expected, decided)) return decided;
  // Two numbers of one type share it, and a typed number and a constant that
  // goes to it share the typed one's, as `shared_type` would find.
  u32 s = 0;
  if (numbers && lt == rt)
    s = lt;
  else if (numbers && number_and_constant(c, lt, rt))
    s = lt;
  else if (numbers && number_and_constant(c, rt, lt))
    s = rt;
  else
    s = shared_type(c, node, op, lt, rt);
  if (s == 0) return 0;
  if (tk::compares(op)) return comparison(c, node, op, left, right, lt, rt, s);
  return arithmetic(c, node, op, left, right, lt, rt, s);
}

u32 shared_type(checker& c, u32 node, tk op, u32 lt, u32 rt) {
  u32 a = read_type(c, lt), b = read_type(c, rt);
  u32 shared = a == b ? a : common(c, a, b);
  if (shared != 0) return shared;
  u32 ua = unalias(c, a), ub = unalias(c, b);
  bool ia = ua != 0 && c.types.is_integer(ua), ib = ub != 0 && c.types.is_integer(ub);
  // Integers without a common type can still be compared. A typed one wins over an untyped one,
  // and of two typed ones the left is taken; `comparison` leaves both unconverted when their signs
  // differ.
  if (ia && ib && tk::compares(op)) return c.types.is_untyped(ua) ? b : a;
  // An enumeration beside an integer is replaced by its integer type and the search starts again.
  // Two different enumerations without a common type do not get this treatment.
  if (is_enum(c, ua) && ib) return shared_type(c, node, op, enum_integer(c, c.types.first_of(ua)), rt);
  if (is_enum(c, ub) && ia) return shared_type(c, node, op, lt, enum_integer(c, c.types.first_of(ub)));
  if (ua != 0 && ub != 0) {
    // A float and a typed integer share the float type, and `convert_operand_slowly` then records
    // the integer's conversion.
    if (c.types.is_float(ua) && typed_integer(c, ub)) return ua;
    if (c.types.is_float(ub) && typed_integer(c, ua)) return ub;
    // Null takes the other side's type, but only in comparisons, so arithmetic with null is
    // reported below.
    if (tk::compares(op) && c.types.kind_of(ua) == ty::null_type) return b;
    if (tk::compares(op) && c.types.kind_of(ub) == ty::null_type) return a;
  }
  report_operands(c, node, lt, rt, "share no type, so convert one with `as`");
  return 0;
}

bool convert_operand_slowly(checker& c, u32 node, u32 type) {
  u32 target = unalias(c, type);
  u32 t = unalias(c, read_type(c, c.type_at(node)));
  if (target != 0 && t != 0 && c.types.is_float(target) && typed_integer(c, t)) {
    // Inside an operator a typed integer goes to a float without `convert` being asked. The
    // conversion recorded is to `type` as given, with its aliases kept.
    c.set_convert(node, type);
    return true;
  }
  return convert(c, node, type);
}

bool native_equality(checker& c, u32 type, u32 depth) {
  // Each array level adds one, so nesting deeper than the limit counts as having no native
  // equality.
  if (depth > equality_depth) return false;
  u32 u = unalias(c, type);
  if (u == 0) return false;
  u8 k = c.types.kind_of(u);
  if (c.types.is_numeric(u) || c.types.is_boolean(u) || is_enum(c, u) || k == ty::pointer || is_std(c, u, word::cfn))
    return true;
  if (k == ty::fixed) {
    u32 element = c.types.first_of(u);
    // An array is comparable when its element is, natively or through an `equals` method.
    return native_equality(c, element, depth + 1) || has_method(c, element, word::equals);
  }
  return false;
}

// Only writes a note: `comparison` goes on to give its boolean type either way. Numbers,
// enumerations and pointers pass for every comparison, booleans and null for `==` and `!=` alone.
// Other types need native equality, a suitable bound on a type parameter, or the method `equals`
// or `compare`.
void check_compared(checker& c, u32 node, tk op, u32 s) {
  u32 t = read_unaliased(c, s);
  if (t == 0) return;
  bool equality = is_equality(op);
  u8 k = c.types.kind_of(t);
  if (c.types.is_numeric(t) || is_enum(c, t) || pointer_like(c, t)) return;
  if (equality && (c.types.is_boolean(t) || k == ty::null_type)) return;
  if (equality && native_equality(c, t, 0)) return;
  if (param_ordinal(c, t)) return;
  if (has_method(c, t, equality ? word::equals : word::compare)) return;
  std::string text = "`";
  // Describes `s` and not the unaliased `t`, so the message can show the type under its alias.
  describe_into(c, s, text, 0);
  text += equality ? "` has no `==`: a struct or union compares by implementing `equatable`."
                   : "` has no order: a struct or union is ordered by implementing `ordered`.";
  c.report(node, ec::operands, text);
}

}  // namespace analyzer
