// Assignments, compound assignments and the increments, the writability
// every write asks for, and whether an expression lends a reference.
#include "analyzer/checker/access/access.h"
#include "analyzer/checker/calls/calls.h"
#include "analyzer/checker/convert/convert.h"
#include "analyzer/checker/expressions/expressions.h"
#include "analyzer/checker/operators/operators.h"
#include "analyzer/checker/ownership/ownership.h"
#include "analyzer/checker/statements/statements.h"

namespace analyzer {

namespace {

// Checks what writes to a place: `assign` takes `=` and the compound operators, `step` takes `++`
// and `--`. `assign` types the left side first, then sends a plain `=` on a reference to
// `assign_reference`, converts the right side for any other plain `=`, and leaves the rest to
// `compound`, which tries operator methods before the built-in numbers. All but the plain `=` on a
// reference pass their target through `require_writable`, which writes its own note. A type of 0
// means that an operand could not be typed, or was refused by `step`.
constexpr u32 base_steps = 64;

// The node that binds the local a name refers to; 0 when it refers to none.
u32 binding_of(const checker& c, u32 node) {
  if (node == 0 || c.kind_of(node) != nk::name) return 0;
  u32 ref = c.ref_at(node);
  // The reference word holds a flag for locals and, in its low bits, the node that binds the name,
  // so the flag is tested before the bits are taken as a node.
  if ((ref & ref_local) == 0) return 0;
  return ref & ref_low;
}

bool names_param(const checker& c, u32 node) {
  u32 b = binding_of(c, node);
  return b != 0 && c.kind_of(b) == nk::param;
}

// The base of a chain of member and index expressions.
u32 base_of(const checker& c, u32 node) {
  // `a.b[i].c` walks down to `a`. A chain longer than the limit stops at a member or index node,
  // for which `binding_of` gives 0.
  for (u32 steps = 0; steps < base_steps && node != 0; ++steps) {
    nk k = c.kind_of(node);
    if (k != nk::member && k != nk::index) break;
    node = c.left_of(node);
  }
  return node;
}

u32 reference_of(checker& c, u32 type) {
  // Gives the reference type with its aliases removed, so callers can read its parts directly.
  u32 u = unalias(c, type);
  return u != 0 && c.types.kind_of(u) == ty::reference ? u : 0;
}

bool is_discard(const checker& c, u32 node) {
  return node != 0 && c.kind_of(node) == nk::name && c.name_of(node) == fixed::underscore;
}

constexpr std::string_view through_read_only = "A `&` reference reads what it refers to; write through a `&mut` one.";

// A plain `=` to a reference-typed place: rebinding the reference, or
// writing what it refers to.
u32 assign_reference(checker& c, u32 node, u32 left, u32 right, u32 lt, u32 ref) {
  u32 rt = infer_expr(c, right);
  // Rebinding needs every one of these; if one is missing, the assignment writes through. For a
  // local variable `r` that holds a reference, `r = &x` can rebind it, while `r = x` writes `x`
  // into what `r` refers to. A parameter's name is never rebound.
  bool rebinds = is_place(c, left) && is_writable(c, left) && !names_param(c, left) && lent(c, right) &&
                 reference_of(c, rt) != 0 && (rt == lt || fits(c, rt, lt, {}, false, 0) != fit::none);
  if (!decide(c, node, rf::valued, !rebinds)) {
    check_walked(c, left);
    convert(c, right, lt);
    return lt;
  }
  // A second part of 0 marks a `&` reference. The left type is still returned after the note, so
  // the expression keeps a type.
  if (c.types.second_of(ref) == 0) {
    c.report(left, ec::assignable, through_read_only);
    return lt;
  }
  // The right side converts to the type referred to, not to the reference, and ownership is looked
  // at only once that conversion has succeeded.
  if (convert(c, right, c.types.first_of(ref))) check_owned(c, right, c.types.first_of(ref));
  return lt;
}

// Whether the left operand's type has an in-place method of the operator
// that takes the right operand.
bool changes_in_place(checker& c, tk op, u32 left, u32 right, u32 lt0) {
  u32 recv = reached(c, lt0);
  found f = find_member_of(c, recv, in_place_word(op), false);
  if (f.decl == 0 || c.decls.kind(f.decl) != dk::function) return false;
  // Having the method is not enough, it must also take this right operand; if not, `compound` goes
  // on to the plain operator method.
  return fits_overload(c, f.decl, left, f.owner, recv, {&right, 1});
}

u32 compound(checker& c, u32 node, tk op, u32 left, u32 right, u32 lt) {
  u32 lt0 = read_type(c, lt);
  u32 u0 = unalias(c, lt0);
  bool numeric = u0 != 0 && c.types.is_numeric(u0);
  if (arithmetic_word(op) != 0) {
    // The left type is only a hint here, because an operator method may take another type on the
    // right.
    u32 rt = right == 0 ? 0 : hinted_expr(c, right, lt0);
    if (rt != 0) {
      u32 r = unalias(c, read_type(c, rt));
      bool r_numeric = r != 0 && c.types.is_numeric(r);
      if (!numeric && operates_by_method(c, lt0) && changes_in_place(c, op, left, right, lt0)) {
        u32 w = in_place_word(op);
        u32 res = operate(c, node, w, left, right, lt0);
        // `v += x` with a fitting `add_assign` is a call that changes `v`, so nothing is written
        // back and a result other than void is reported.
        if (res != 0 && unalias(c, res) != bt::void_type) {
          std::string text = "`";
          text += c.nms->text(w);
          text += "` changes what it is called on in place, so it gives nothing, and it gives `";
          describe_into(c, res, text, 0);
          text += "` here.";
          c.report(node, ec::operands, text);
        }
        return lt;
      }
      // Here the plain method's result is written over the left side, so it must have the left
      // type once aliases are removed. A number on the left can use the right operand's method: `n
      // *= v` is reported if `mul` gives the type of `v` instead of that of `n`.
      if ((!numeric && operates_by_method(c, lt0)) || (numeric && !r_numeric && operates_by_method(c, rt))) {
        u32 w = arithmetic_word(op);
        u32 res = operate(c, node, w, left, right, lt0);
        u32 written = res == 0 ? 0 : unalias(c, read_type(c, res));
        if (res != 0 && written != unalias(c, lt0)) {
          std::string text = "`";
          text += c.text_of(node);
          text += "` writes what `";
          text += c.nms->text(w);
          text += "` gives over the `";
          describe_into(c, lt0, text, 0);
          text += "` it is called on, and `";
          text += c.nms->text(w);
          text += "` gives `";
          describe_into(c, res, text, 0);
          text += "` here.";
          c.report(node, ec::operands, text);
        }
        return lt;
      }
    }
  }
  // The right side of a shift is not converted to the left type, so the two may be different
  // integer types.
  if (op == tk::lshifteq || op == tk::rshifteq) {
    u32 r = infer_expr(c, right);
    if (r != 0 && (!integer_like(c, lt0) || !integer_like(c, read_type(c, r))))
      report_operands(c, node, lt, r, "are not both integers, which a shift takes");
    return lt;
  }
  // A number is no pointer, and is numeric-like.
  if ((op == tk::pluseq || op == tk::minuseq) && !numeric && pointer_like(c, lt0)) {
    // `p += 3` moves a pointer by an integer count, so the right side is checked as `int64` and
    // not as the pointer's type.
    check_expr(c, right, bt::int64);
    return lt;
  }
  // The right side must convert to the left type, which is never widened to suit it.
  check_expr(c, right, lt0);
  if (op == tk::bitandeq || op == tk::bitoreq || op == tk::bitxoreq) {
    if (!integer_like(c, lt0)) report_operand(c, node, lt, "The operator takes integers.");
  } else if (!numeric && !numeric_like(c, lt0)) {
    report_operand(c, node, lt, "The operator takes numbers.");
  }
  return lt;
}

}  // namespace

// The method `compound` looks for first: `+=` gives `add_assign` here and `add` from
// `arithmetic_word`. Plain `=` gives 0.
u32 in_place_word(tk op) {
  switch (op) {
    case tk::pluseq: return word::add_assign;
    case tk::minuseq: return word::sub_assign;
    case tk::stareq: return word::mul_assign;
    case tk::slasheq: return word::div_assign;
    case tk::moduloeq: return word::rem_assign;
    case tk::bitandeq: return word::bit_and_assign;
    case tk::bitoreq: return word::bit_or_assign;
    case tk::bitxoreq: return word::bit_xor_assign;
    case tk::lshifteq: return word::shift_left_assign;
    case tk::rshifteq: return word::shift_right_assign;
    default: return 0;
  }
}

// A missing node or one without a type counts as writable, so no note about writing is added where
// there is nothing to judge. The later tests run from the most particular reason to the general
// one, and one note is written at most.
bool require_writable(checker& c, u32 node) {
  if (node == 0) return true;
  check_walked(c, node);
  if (is_writable(c, node)) return true;
  u32 t = c.type_at(node);
  if (t == 0) return true;
  u32 ref = reference_of(c, t);
  // What a `&mut` reference reaches can be written even when the name holding the reference cannot
  // be changed.
  if (ref != 0 && c.types.second_of(ref) != 0) return true;
  if (!is_place(c, node)) {
    c.report(node, ec::assignable,
             ref != 0 ? through_read_only : "Only a variable, a field, an element, or what a reference reaches is written.");
    return false;
  }
  u32 b = binding_of(c, base_of(c, node));
  // The flags are asked of the name at the base of the chain, so a refused write to `n.x` is
  // explained by how `n` was bound.
  if (b != 0 && c.has_flag(b, rf::narrowed) && c.has_flag(b, rf::valued)) {
    std::string name(c.text_of(base_of(c, node)));
    c.report(node, ec::assignable,
             "`" + name + "` is a copy of what the field refers to, which is only read: `&mut " + name +
                 "` names the reference itself, which writes through.");
    return false;
  }
  c.report(node, ec::assignable,
           "This cannot be written: it is a `val` or a constant, or reached through `&` rather than `&mut`.");
  return false;
}

// Judged by the form of the expression, not its type: a name that holds a reference is not lent,
// so assigning it writes a value. A ternary or `match` lends only if each branch does, and a
// `match` without arms does not.
bool lent(checker& c, u32 node) {
  if (node == 0) return false;
  switch (c.kind_of(node)) {
    case nk::reference: return true;
    case nk::ternary: return lent(c, c.record(node, ri::ternary::then)) && lent(c, c.record(node, ri::ternary::else_));
    case nk::match_value: {
      // The arm a `match const` chooses is recorded by the checking of
      // `match`, which is not part of this checker yet: none is chosen.
      if (c.token_kind(node) == tk::kw_const) return false;
      u32 arms = c.right_of(node);
      if (c.run_length(arms) == 0) return false;
      for (u32 arm : c.run_view(arms))
        if (arm == 0 || !lent(c, c.right_of(arm))) return false;
      return true;
    }
    default: return false;
  }
}

u32 step(checker& c, u32 node, u32 operand) {
  if (operand == 0) return 0;
  u32 t = infer_expr(c, operand);
  if (t == 0) return 0;
  u32 r = read_type(c, t);
  u32 u = unalias(c, t);
  // The number test uses the read type, so `++` on a reference to a number is accepted and gives
  // the number's type.
  if (!numeric_like(c, r) && !(u != 0 && c.types.kind_of(u) == ty::pointer)) {
    report_operand(c, node, t, "`++` and `--` change a number.");
    return 0;
  }
  require_writable(c, operand);
  return r;
}

u32 assign(checker& c, u32 node) {
  tk op = c.token_kind(node);
  u32 left = c.left_of(node), right = c.right_of(node);
  // `_ = f()` has no left type to convert to, so the right side settles its own type. A compound
  // operator on `_` does not stop here.
  if (op == tk::assign && is_discard(c, left)) return settle_expr(c, right);
  u32 lt = infer_expr(c, left);
  if (lt == 0) {
    // The right side is still walked, so its own problems are reported even though the left has no
    // type.
    infer_expr(c, right);
    return 0;
  }
  if (c.kind_of(left) == nk::member) {
    u32 ref = c.ref_at(left);
    // The mark bits must be clear before the word is used as a declaration index. The setter is
    // then asked for on the type the object reaches, for `=` and compound operators alike.
    if (ref != 0 && (ref & ref_marks) == 0 && ref < c.decls.count() && c.decls.kind(ref) == dk::property) {
      u32 object = c.left_of(left);
      u32 ot = object == 0 ? 0 : c.type_at(object);
      want_accessor(c, property_setter(c, ref), ot == 0 ? 0 : reached(c, ot), left);
    }
  }
  if (op == tk::assign) {
    if (u32 ref = reference_of(c, lt)) return assign_reference(c, node, left, right, lt, ref);
  }
  // The answer is not used: the right side is checked even when the left cannot be written.
  require_writable(c, left);
  if (op == tk::assign) {
    if (check_expr(c, right, lt) != 0) check_owned(c, right, lt);
    return lt;
  }
  return compound(c, node, op, left, right, lt);
}

}  // namespace analyzer
