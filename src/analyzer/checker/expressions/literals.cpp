// Literals, prefix operators, references, conditional values, `else`, `old`,
// `undefined` and interpolated text.
#include <cstring>

#include "analyzer/checker/convert/undecided.h"
#include "analyzer/checker/describe.h"
#include "analyzer/checker/expressions/expressions.h"
#include "analyzer/checker/expressions/handlers.h"
#include "analyzer/checker/expressions/peers.h"
#include "analyzer/checker/lookup.h"
#include "analyzer/checker/operators/operators.h"
#include "analyzer/checker/operators/testing.h"
#include "analyzer/checker/ownership/ownership.h"
#include "analyzer/checker/resolve.h"
#include "analyzer/checker/statements/statements.h"

namespace analyzer {

namespace {

// The top bit of a 64-bit word. It is the sign of a double kept as its bits, which `negate` flips,
// and the sign of a two's complement integer, which `flip` tests.
constexpr u64 sign_bit = u64(1) << 63;
// Bounds the walk in `reference_value` from a field outward to what holds it; past 64 member and
// index steps the rest of the chain is not looked at.
constexpr u32 field_chain = 64;

// Whether the type closes where its scope ends; a question that cannot be
// decided yet leaves its note unmade and is counted unchecked.
bool surely_closes(checker& c, u32 type) {
  answer a = closing(c, type);
  if (a == answer::unknown) c.unsupported();
  return a == answer::yes;
}

// Starts a note with the type's text. The opening backquote is put here but the closing one is
// not, so `rest` has to begin with it: "` closes." after a type `file` gives "`file` closes."
std::string described(const checker& c, u32 type, std::string_view rest) {
  std::string text = "`";
  text += describe_type(c, type);
  text += rest;
  return text;
}

// Untyped kinds are left out on purpose, so an untyped constant is never tested against a width.
// The kind is read as it stands, so callers pass a type with its aliases already removed.
bool typed_scalar(const checker& c, u32 type) {
  u8 k = c.types.kind_of(type);
  return k == ty::boolean || k == ty::signed_ || k == ty::unsigned_ || k == ty::floating;
}

// A folded value that a typed scalar cannot hold is noted; the type stays.
void test_range(checker& c, u32 node, u32 type) {
  // Reads the value from the node, so the caller sets it first. An unresolved type, a value not
  // known or a type that is no typed scalar ends the test without a note.
  u32 u = unalias(c, type);
  if (u == 0 || !c.is_known(node) || !typed_scalar(c, u)) return;
  if (in_range(c, u, c.value_at(node))) return;
  report_out_of_range(c, node, u);
}

// `t` is the operand's type as inferred and `r` what reading it gives. A known operand is folded
// onto the node, and the range test comes last, since it needs both the folded value and the
// result's type.
u32 negate(checker& c, u32 node, u32 operand, u32 t, u32 hint) {
  if (c.types.kind_of(t) == ty::untyped_uint) {
    c.report(node, ec::overflow, "An integer written with `u` is unsigned, so it cannot be negated.");
    return 0;
  }
  // Operators of structs, unions and unbounded parameters are methods.
  if (operates_by_method(c, t)) return operate(c, node, word::negate, operand, 0, hint);
  u32 r = read_type(c, t);
  if (r == 0) return 0;
  if (!numeric_like(c, r)) {
    report_operand(c, node, t, "`-` negates a number.");
    return 0;
  }
  if (c.is_known(operand)) {
    constant v = c.value_at(operand);
    // An integer constant is a magnitude in `word` with its sign apart in `negative`, so 5 becomes
    // {5, negative} and negating that gives 5 again. Zero stays without a sign, so there is one
    // form of 0. A floating constant holds the bits of a double, where flipping the top bit is the
    // whole negation.
    if (v.floating)
      v.word ^= sign_bit;
    else
      v.negative = v.word != 0 && !v.negative;
    c.set_value(node, v);
  }
  u32 result = operated(c, t, t, r);
  test_range(c, node, result);
  return result;
}

u32 deny(checker& c, u32 node, u32 operand, u32 t) {
  u32 r = read_type(c, t);
  if (r == 0) return 0;
  u32 u = unalias(c, r);
  // The alias is removed only for this test; the type returned is `r`, so an alias of `bool` is
  // still named in what follows.
  if (u == 0 || !c.types.is_boolean(u)) {
    report_operand(c, node, t, "`!` denies a `bool`.");
    return 0;
  }
  if (c.is_known(operand)) {
    constant v = c.value_at(operand);
    // A constant counts as true only when it is not floating and its word is not 0, the same test
    // by which `ternary_value` picks its branch.
    bool zero = v.floating || v.word == 0;
    c.set_value(node, constant{zero ? 1u : 0u, false, false});
  }
  return r;
}

u32 flip(checker& c, u32 node, u32 operand, u32 t, u32 hint) {
  if (operates_by_method(c, t)) return operate(c, node, word::bit_not, operand, 0, hint);
  u32 r = read_type(c, t);
  if (r == 0) return 0;
  if (!integer_like(c, r)) {
    report_operand(c, node, t, "`~` flips the bits of an integer.");
    return 0;
  }
  if (c.is_known(operand)) {
    constant v = c.value_at(operand);
    // Turns sign and magnitude into two's complement, using that unsigned subtraction wraps: -6 is
    // held as 6 with a sign, becomes 0xFF...FA, and its complement is 5.
    u64 bits = v.negative ? u64(0) - v.word : v.word;
    bits = ~bits;
    u32 u = unalias(c, r);
    u8 k = c.types.kind_of(u);
    // A narrower unsigned type keeps only its own bits: `~0` in 8 bits is all ones masked by (1 <<
    // 8) - 1, which is 255. A width of 64 has to be left out, since shifting a 64-bit word by 64
    // is undefined.
    if (k == ty::unsigned_ && c.types.first_of(u) < 64) bits &= (u64(1) << c.types.first_of(u)) - 1;
    constant out;
    // Back to sign and magnitude: `~5` is 0xFF...FA, whose top bit is set, so it is stored as 6
    // with a sign, that is -6. Unsigned kinds keep the bits as a large number instead. No range
    // test follows, since ~v is -v - 1, which stays within a signed type that holds v.
    if (k != ty::unsigned_ && k != ty::untyped_uint && (bits & sign_bit) != 0)
      out = constant{u64(0) - bits, true, false};
    else
      out = constant{bits, false, false};
    c.set_value(node, out);
  }
  return operated(c, t, t, r);
}

u32 deref(checker& c, u32 node, u32 t) {
  u32 u = unalias(c, reached(c, t));
  if (u == 0) return 0;
  if (c.types.kind_of(u) != ty::pointer) {
    report_operand(c, node, t, "`*` reaches what a pointer points at.");
    return 0;
  }
  // The node becomes a place, writable only when the pointer's second part is not 0, so what `*p`
  // allows depends on the pointer's type and not on how `p` itself was declared.
  mark_place(c, node, c.types.second_of(u) != 0);
  return c.types.first_of(u);
}

}  // namespace

u32 number_literal(checker& c, u32 node) {
  const u32 token = c.token_of(node);
  const syntax& s = c.syn();
  tk k = c.at.tkinds[token];
  // Most numbers carry their value, and the rest their length.
  constant value;
  if (s.carried_number(token, k, value.word)) {
    // The flag says how the word is to be read, as the bits of a double or as an integer; every
    // fold that looks at `word` depends on it.
    value.floating = k == tk::float_;
    c.set_value(node, value);
    return k == tk::float_ ? u32(bt::untyped_float) : k == tk::unsigned_ ? u32(bt::untyped_uint) : u32(bt::untyped_int);
  }
  std::string_view text = c.src().read(s.token_offsets[token], s.literal_length(token));
  if (k == tk::float_) {
    double v = read_real(text);
    constant value;
    // Copies the bits of the double into the word. An assignment would convert the number instead
    // and turn 1.5 into 1.
    std::memcpy(&value.word, &v, sizeof v);
    value.floating = true;
    c.set_value(node, value);
    // The text is tested for being empty first, since `back` on an empty view is undefined.
    return !text.empty() && text.back() == 'f' ? u32(bt::untyped_float32) : u32(bt::untyped_float);
  }
  // An integer that cannot be read leaves the node without a value and without a type, so nothing
  // is folded from a number that was cut short.
  if (!read_integer(text, value)) {
    c.report(node, ec::overflow, "Integer constants fit in 64 bits.");
    return 0;
  }
  c.set_value(node, value);
  return k == tk::unsigned_ ? u32(bt::untyped_uint) : u32(bt::untyped_int);
}

u32 character_literal(checker& c, u32 node) {
  c.set_value(node, constant{read_character(c.text_of(node)), false, false});
  return bt::untyped_char;
}

u32 boolean_literal(checker& c, u32 node) {
  c.set_value(node, constant{c.token_kind(node) == tk::kw_true ? 1u : 0u, false, false});
  return bt::untyped_bool;
}

u32 istring_value(checker& c, u32 node) {
  // A text literal in a hole is a value like any other; only the pieces
  // between the holes are no expressions.
  for (u32 part : c.run_view(c.left_of(node)))
    if (part != 0 && !(c.kind_of(part) == nk::string && tk::has(c.token_kind(part), tt::interpolated)))
      settle_expr(c, part);
  // The type of interpolated text is the library's `string`, whatever the holes contain. The
  // declaration is resolved before its type is read from the table, and without such a declaration
  // there is no type to give.
  u32 d = std_decl(c, word::string);
  if (d == 0) return 0;
  resolve_decl(c, d);
  return c.decls.types[d];
}

u32 unary_value(checker& c, u32 node, u32 hint) {
  u32 operand = c.left_of(node);
  tk op = c.token_kind(node);
  // Goes before the test of the operand, so `step` is called even when the operand is 0 and has to
  // deal with that itself; the operators below stop there.
  if (op == tk::increment || op == tk::decrement) return step(c, node, operand);
  if (operand == 0) return 0;
  if (op == tk::spread) {
    // The operand is inferred although the spread is refused, so that the notes of its own parts
    // are still made.
    infer_expr(c, operand);
    c.report(node, ec::operands,
             "`...` spreads a view or a pack into the arguments of a call, and is only written there.");
    return 0;
  }
  // The operand is inferred without the hint. Only `negate` and `flip` take the hint on, for
  // operators that are methods.
  u32 t = infer_expr(c, operand);
  if (t == 0) return 0;
  switch (op) {
    case tk::minus: return negate(c, node, operand, t, hint);
    case tk::negate: return deny(c, node, operand, t);
    case tk::bitnot: return flip(c, node, operand, t, hint);
    case tk::star: return deref(c, node, t);
    default: return 0;
  }
}

u32 reference_value(checker& c, u32 node, u32 hint) {
  bool mut = c.node_has(node, nf::mutable_);
  u32 pointee = 0;
  // What the expected type points at, from either a reference or a pointer. It is used only when
  // the operand turns out to be untyped; a typed operand keeps its own type, and any mismatch is
  // left to the caller.
  if (hint != 0) {
    u32 h = unalias(c, hint);
    if (h != 0 && (c.types.kind_of(h) == ty::reference || c.types.kind_of(h) == ty::pointer))
      pointee = c.types.first_of(h);
  }
  u32 operand = c.left_of(node);
  if (operand == 0) return 0;
  u32 t = infer_expr(c, operand);
  if (t == 0) return 0;
  // An untyped constant takes the expected type: for `&1` where `&i64` is expected, 1 is first
  // inferred as an untyped integer, then checked as `i64`, and the result is `&i64`. Without such
  // a hint the untyped type goes into the reference as it is.
  if (c.types.is_untyped(t) && pointee != 0) {
    if (check_expr(c, operand, pointee) == 0) return 0;
    t = pointee;
  }
  if (mut) check_walked(c, operand);
  if (mut && c.kind_of(operand) == nk::member) {
    // A ref with one of the marks names something other than a declaration, so the marks and the
    // count are tested before the number is used as an index into the declarations.
    u32 ref = c.ref_at(operand);
    if (ref != 0 && (ref & ref_marks) == 0 && ref < c.decls.count() && c.decls.kind(ref) == dk::property)
      c.report(node, ec::invalid,
               "A property is read and written through its accessors, so `&mut` has no place to refer to; "
               "assign it instead.");
  }
  u32 u = unalias(c, t);
  if (u == 0) return 0;
  // Referring to what is already a reference gives no reference to a reference: for an `x` of type
  // `&T`, `&x` is again `&T`. With `mut` the reference reached has to be mutable itself, yet the
  // type is given even after the note, so that checking goes on.
  if (decide(c, node, rf::relent, c.types.kind_of(u) == ty::reference)) {
    if (mut && c.types.second_of(u) == 0)
      c.report(node, ec::assignable, "`&mut` refers to what can be written, and this is reached through `&`.");
    return c.types.reference(c.types.first_of(u), mut);
  }
  // Only a place can fail this test; an operand that is no place is not noted here.
  if (mut && is_place(c, operand) && !is_writable(c, operand))
    c.report(node, ec::assignable,
             "`&mut` refers to what can be written, and this is a `val` or a constant, or reached through `&`.");
  // A field of a union is named where the union holds it.
  u32 x = operand;
  // Walks from the outermost member or index to the left: for `&a.b[i].c` it looks at `.c`, `[i]`,
  // `.b` and ends at `a`. A union field anywhere along the way counts, since what lies inside it
  // goes when the union changes its field.
  for (u32 steps = 0; steps < field_chain && x != 0; ++steps) {
    nk k = c.kind_of(x);
    if (k != nk::member && k != nk::index) break;
    if (k == nk::member) {
      u32 ref = c.ref_at(x);
      if (ref != 0 && (ref & ref_marks) == 0 && ref < c.decls.count() && c.decls.kind(ref) == dk::field) {
        u32 owner = c.decls.owners[ref];
        // Unions marked foreign are passed over and the walk goes on to what holds them.
        if (owner != 0 && c.decls.kind(owner) == dk::union_type && !c.decls.has(owner, df::foreign)) {
          if (mut)
            c.report(node, ec::invalid,
                     "`&mut` of a union's field would write it whichever field the union holds: name it where it "
                     "is held, as `if m is some(&mut q)`, or `match` by `&mut`.");
          else if (surely_closes(c, t))
            c.report(node, ec::owned,
                     described(c, t,
                               "` is closed once the union holds another field, so `&` of it could outlive it: name "
                               "it where it is held, as `if r is value(&p)`, or `match` by `&`."));
          // The first such union field settles the matter, so the walk makes one note at most.
          // With `&`, a type that closes nothing passes without a note.
          break;
        }
      }
    }
    u32 left = c.left_of(x);
    u32 lt = left == 0 ? 0 : unalias(c, c.type_at(left));
    // Behind a reference or a pointer the memory belongs to something else, so holders further
    // left say nothing about this operand. A type of 0 also ends the walk.
    if (lt == 0 || c.types.kind_of(lt) == ty::reference || c.types.kind_of(lt) == ty::pointer) break;
    x = left;
  }
  return c.types.reference(t, mut);
}

u32 ternary_value(checker& c, u32 node, u32 hint) {
  u32 condition = c.left_of(node);
  u32 a = c.record(node, ri::ternary::then), b = c.record(node, ri::ternary::else_);
  u32 ct = check_expr(c, condition, bt::boolean);
  // Each branch sees the names the condition's `is` tests bind for it.
  u32 mark = scope_mark(c);
  // Names bound for one branch are unbound before the other is checked, so neither sees the
  // other's. Ownership is tested here only when a hint gives the final type; otherwise it waits
  // until both branches are converted to their shared type.
  auto branch = [&](u32 value, bool when) {
    bind_tests(c, condition, when);
    u32 t = check_expr(c, value, hint);
    if (hint != 0) check_owned(c, value, hint);
    unbind_to(c, mark);
    return t;
  };
  u32 ta = branch(a, true);
  // Checked even when the first branch failed, so the notes of both are made in one run.
  u32 tb = branch(b, false);
  if (hint != 0) return ta == 0 || tb == 0 ? 0 : hint;
  if (ta == 0 || tb == 0) return 0;
  u32 shared = ta == tb ? ta : common(c, ta, tb);
  // The second try looks through one reference on each side, so branches of `&T` and `T` can share
  // `T`.
  if (shared == 0) {
    u32 sa = c.types.kind_of(ta) == ty::reference ? c.types.first_of(ta) : ta;
    u32 sb = c.types.kind_of(tb) == ty::reference ? c.types.first_of(tb) : tb;
    shared = sa == sb ? sa : common(c, sa, sb);
  }
  if (shared == 0) {
    report_operands(c, node, ta, tb, "are the branches, which share no type");
    return 0;
  }
  // Both conversions run before either result is tested; joining them with `&&` would drop the
  // second branch's note.
  bool fits_a = convert(c, a, shared);
  bool fits_b = convert(c, b, shared);
  if (!fits_a || !fits_b) return 0;
  check_owned(c, a, shared);
  check_owned(c, b, shared);
  // Folds only when the condition was checked and all three values are known. This comes after the
  // conversions, so the value copied is that of the converted branch.
  if (ct != 0 && c.is_known(condition) && c.is_known(a) && c.is_known(b)) {
    constant cond = c.value_at(condition);
    c.set_value(node, c.value_at(cond.word != 0 && !cond.floating ? a : b));
  }
  return shared;
}

u32 fallback_value(checker& c, u32 node) {
  u32 x = c.left_of(node);
  u32 binding = c.record(node, ri::fallback::binding);
  u32 fallback = c.record(node, ri::fallback::other);
  bool block = fallback != 0 && c.kind_of(fallback) == nk::block;
  u32 t = infer_expr(c, x);
  if (t == 0) {
    // With no type for the value there is nothing to check the fallback against, so it is inferred
    // alone for its own notes. A block is not visited in this case.
    if (fallback != 0 && !block) infer_expr(c, fallback);
    return 0;
  }
  u32 r = unalias(c, read_type(c, t));
  if (r == 0) return 0;
  // The part counts are tested along with the name, since part 0 is read below as the value held
  // and, for a `result`, part 1 as the error.
  bool maybe = is_std(c, r, word::maybe) && c.types.part_count(r) >= 1;
  bool result = !maybe && is_std(c, r, word::result) && c.types.part_count(r) >= 2;
  if (!maybe && !result) {
    report_operand(c, node, t, "`else` takes what a `result` or a `maybe` holds.");
    return 0;
  }
  u32 held = c.types.part_at(r, 0);
  u32 error = result ? c.types.part_at(r, 1) : 0;
  // Taking the value out of a variable would leave two owners of something that is closed once. An
  // operand that is no place has no variable behind it, so it passes.
  if (is_place(c, x) && closes(c, held))
    c.report(x, ec::owned,
             described(c, held,
                       "` is closed where its scope ends, so the variable tested owns it; name it in place with `if x "
                       "is not value(&v) { ... }` instead."));
  if (binding != 0 && error != 0 && c.name_of(binding) != fixed::underscore && closes(c, error))
    c.report(binding, ec::owned,
             described(c, error,
                       "` is closed where its scope ends, so the result owns the error; leave it unnamed, with `else "
                       "(_)`, or test the result with `is` or `match`."));
  if (fallback == 0) return 0;
  if (!block) {
    if (check_expr(c, fallback, held) == 0) return 0;
    check_owned(c, fallback, held);
    return held;
  }
  // The block runs where the value is missing, with the error named in a
  // scope of its own; it stands in for no value, so it has to leave.
  u32 mark = scope_mark(c);
  if (binding != 0) {
    if (maybe) c.report(binding, ec::invalid, "A `maybe` holds no error, so `else` names none.");
    // Declared even after the note for a `maybe`, where `error` is 0, so that the block still
    // finds the name it uses.
    declare_local(c, binding, c.name_of(binding), error);
  }
  // Where the value held is void there is nothing to stand in for, so the block may run to its
  // end.
  if (check_block(c, fallback) == flow::goes_on && unalias(c, held) != bt::void_type)
    c.report(fallback, ec::control, "The block standing in for the value leaves, by `return`, `break`, or `continue`.");
  unbind_to(c, mark);
  return held;
}

u32 old_value(checker& c, u32 node) {
  u32 x = c.left_of(node);
  u32 t = settle_expr(c, x);
  if (t == 0) return 0;
  u32 r = read_type(c, t);
  if (r == 0) return 0;
  // Where reading changes the type, the operand is converted too, so that what is kept is the
  // value read and the node agrees with the type returned.
  if (r != t && !convert(c, x, r)) return 0;
  if (surely_closes(c, r)) {
    c.report(x, ec::owned,
             described(c, r,
                       "` closes.").insert(0, "`old` keeps a copy of what it is given until the `ensures` is checked, "
                                              "so it takes what closes nothing, as a number or a view, and "));
    return 0;
  }
  return r;
}

u32 undefined_value(checker& c, u32 node) {
  // There is no test here: whatever reaches this handler is misplaced, so a `var` that allows
  // `undefined` has to take it before its value is dispatched.
  c.report(node, ec::invalid, "`undefined` is only a local `var`'s value, which leaves its memory as it is.");
  return 0;
}

}  // namespace analyzer
