// `is` tests and the names they bind.
#include <string>

#include "analyzer/checker/access/access.h"
#include "analyzer/checker/convert/convert.h"
#include "analyzer/checker/describe.h"
#include "analyzer/checker/expressions/expressions.h"
#include "analyzer/checker/lifetimes/lifetimes.h"
#include "analyzer/checker/lookup.h"
#include "analyzer/checker/operators/testing.h"
#include "analyzer/checker/reflection/reflection.h"
#include "analyzer/checker/resolve.h"
#include "analyzer/checker/named.h"
#include "analyzer/checker/resolve_types.h"
#include "analyzer/checker/statements/statements.h"
#include "analyzer/checker/traits/satisfy.h"

namespace analyzer {

namespace {

// `is_test` sorts a test three ways: by a computed descriptor, by a type as the subject, or by a
// value as the subject. A union field test leaves the field as the node's reference and types the
// binding through `declare_binding`; a question about a type leaves a constant answer on the node
// where it can be decided. `bind_tests` then walks a whole condition and brings into scope the
// names that hold in one branch. It relies on the `narrowed` flag that `declare_binding` sets, so
// the condition must have been checked first.
constexpr std::string_view c_union_note =
    "A C union holds nothing saying which field it holds, so `is` and `match` can't ask: read the field it was "
    "written through.";
constexpr std::string_view bound_name_note = "Only a union's field names the value it holds, as `r is data(text)`.";

bool is_union(const checker& c, u32 u) { return named_kind(c, u) == dk::union_type; }

// A reference to a value, not to a trait.
bool reference_to_value(checker& c, u32 u) {
  if (u == 0 || c.types.kind_of(u) != ty::reference) return false;
  return named_kind(c, unalias(c, c.types.first_of(u))) != dk::trait_type;
}

// Only a false answer is held back for an open type, since an instance may still make it true. A
// true one is recorded at once, and `negated` flips whichever answer is recorded.
void record_answer(checker& c, u32 node, u32 s, bool answer, bool negated) {
  // An open type is decided per instance.
  if (!answer && c.types.is_open(s)) return;
  c.set_value(node, constant{answer != negated ? 1u : 0u, false, false});
}

void decide_bound(checker& c, u32 node, u32 type, u32 target, bool negated) {
  if (type == 0 || target == 0) return;
  u32 s = settle(c, type);
  if (s == 0) return;
  u32 trait = trait_of_alias(c, target);
  // A trait asks whether the type satisfies it. For anything else the settled type must be the
  // very same type, with no conversion considered.
  bool answer = named_kind(c, trait) == dk::trait_type ? satisfies(c, s, trait) : s == target;
  record_answer(c, node, s, answer, negated);
}

// Compares only the declaration behind the type, so any arguments will do: a `list<i32>` is an
// instance of the generic `list`. A named type without arguments never counts.
void decide_instance(checker& c, u32 node, u32 type, u32 generic, bool negated) {
  if (type == 0) return;
  u32 s = settle(c, type);
  if (s == 0) return;
  u32 u = unalias(c, s);
  bool answer = u != 0 && c.types.kind_of(u) == ty::named && c.types.part_count(u) != 0 && c.types.first_of(u) == generic;
  record_answer(c, node, s, answer, negated);
}

// The test names a field's type where the field's name was meant.
bool fields_type(checker& c, u32 pattern, u32 t, u32 u) {
  // Instances are skipped so that the note comes from the body itself and not again from each
  // instance. When `t` is the union's own type the test is true, so there is nothing to warn of.
  if (c.at.instance != 0 || t == 0 || t == u || !is_union(c, u)) return false;
  u32 d = c.types.first_of(u);
  for (u32 f : c.decls.list_of(c.decls.children[d])) {
    if (c.decls.kind(f) != dk::field) continue;
    resolve_decl(c, f);
    // The union's arguments are put into the field's type before comparing: a field declared as
    // `T` counts as `i32` in a union instantiated with `i32`.
    if (instantiated(c, c.decls.types[f], d, u) != t) continue;
    std::string text = "`is` with a type asks the value's own type, `";
    describe_into(c, u, text, 0);
    text += "`, so this is never true; name the field holding a `";
    describe_into(c, t, text, 0);
    text += "`, as `is ";
    text += c.decl_text(f);
    text += "`.";
    c.report_text(pattern, ec::invalid, text);
    return true;
  }
  return false;
}

// The name node a binding declares, through `&` or `&mut`.
u32 binding_name(const checker& c, u32 binding) {
  return binding != 0 && c.kind_of(binding) == nk::reference ? c.left_of(binding) : binding;
}

// Finds the field through a descriptor computed while compiling and records it on the node, as a
// test by field name does. The result is `bool` on every path, also after a note, so the
// surrounding condition can still be checked.
u32 descriptor_test(checker& c, u32 node, u32 subject, u32 pattern) {
  u32 st = infer_expr(c, subject);
  u32 pt = pattern == 0 ? 0 : infer_expr(c, pattern);
  // A generic body is checked again in each instance, where `d` is known.
  if ((c.at.instance == 0 && waits_for_instance(c)) || st == 0 || pt == 0) return bt::boolean;
  u32 id = described_arg(c, pattern, "`x is (d)`");
  if (id == no_desc) return bt::boolean;
  u32 read = read_type(c, st);
  u32 u = read == 0 ? 0 : unalias(c, read);
  u32 d = is_union(c, u) ? c.types.first_of(u) : 0;
  if (d != 0 && c.decls.has(d, df::foreign)) {
    c.report(pattern, ec::invalid, c_union_note);
    return bt::boolean;
  }
  u32 f = c.reflection.descs[id].param == 0 ? c.reflection.descs[id].decl : 0;
  // Looking up the field's name in this union must give back the same declaration, so a field of
  // another union that merely shares the name is refused. The tests for 0 come first because the
  // lookups index by `d` and `f`.
  if (d == 0 || f == 0 || c.decls.member(d, c.decls.names[f]) != f || c.decls.kind(f) != dk::field) {
    c.report(pattern, ec::invalid, "`x is (d)` asks which field a union holds, and `d` describes no field of this one.");
    return bt::boolean;
  }
  c.set_ref(node, f);
  return bt::boolean;
}

}  // namespace

u32 tested_type(checker& c, u32 node) {
  if (node == 0) return 0;
  switch (c.kind_of(node)) {
    case nk::type_of: return resolve_type(c, node);
    case nk::name: {
      u32 name = c.name_of(node);
      if (u32 b = bound(c, name)) {
        // A bound entry carries marks beside its number. A local, or an entry that binds no type,
        // is a value; otherwise the low bits are the type, unless it stands for a constant
        // argument.
        if ((b & ref_local) != 0 || (b & binds_type) == 0) return 0;
        u32 t = b & ref_low;
        return is_constant_arg(c, t) ? 0 : t;
      }
      u32 d = lookup_named(c, name, 0).decl;
      if (d == 0 || !is_type_decl(c, d)) return 0;
      resolve_decl(c, d);
      return c.decls.types[d];
    }
    case nk::path: {
      u32 name = c.segment_name(node, 0);
      if (u32 b = bound(c, name)) {
        // The first segment is examined before `path_target` runs, so a path that starts at a
        // value answers 0 right away.
        if ((b & ref_local) != 0 || (b & binds_type) == 0) return 0;
      } else {
        u32 d = lookup_named(c, name, 0).decl;
        if (d == 0 || !is_type_decl(c, d)) return 0;
      }
      found f = path_target(c, node);
      if (f.decl == 0 || !is_type_decl(c, f.decl)) return 0;
      // An associated type reached through an owner is whatever that owner gives for the name, not
      // the type on the declaration itself.
      if (c.decls.kind(f.decl) == dk::assoc_type && f.owner != 0)
        return member_type(c, f.owner, c.decls.names[f.decl]);
      resolve_decl(c, f.decl);
      return c.decls.types[f.decl];
    }
    default: return 0;
  }
}

u32 bare_generic(checker& c, u32 node) {
  if (node == 0 || c.kind_of(node) != nk::type_name) return 0;
  u32 n = c.segment_count(node);
  // Arguments written on any segment, not just the last, make this an ordinary type.
  if (c.left_of(node) != 0)
    for (u32 i = 0; i < n; ++i)
      if (c.run_length(c.left_of(c.segment_node(node, i))) != 0) return 0;
  u32 d = 0;
  if (n == 1) {
    u32 name = c.segment_name(node, 0);
    if (bound(c, name) != 0) return 0;
    d = lookup_named(c, name, 0).decl;
  } else {
    // Notes are silenced for this attempt, because a caller that gets 0 resolves the pattern as a
    // type and reports there. The counter has to be lowered again before anything returns.
    ++c.outcome.quiet;
    found f = path_target(c, node);
    --c.outcome.quiet;
    d = f.decl;
  }
  if (d == 0 || (d & ref_marks) != 0) return 0;
  u8 k = c.decls.kind(d);
  if ((k != dk::struct_type && k != dk::union_type) || c.decls.list_length(c.decls.params[d]) == 0) return 0;
  // The reference is recorded here because `is_test` doesn't resolve the pattern as a type once
  // this function has found a generic.
  c.set_ref(c.segment_node(node, n - 1), d);
  return d;
}

// A `&` binding refers to the field, while a plain name takes its value. The type and the
// `narrowed` flag go on the name node, below the `&` if there is one, which is where `bind_tests`
// looks for them.
void declare_binding(checker& c, u32 binding, u32 field_type, u32 subject) {
  if (binding == 0) return;
  u32 fu = field_type == 0 ? 0 : unalias(c, field_type);
  if (c.kind_of(binding) == nk::reference) {
    u32 name = c.left_of(binding);
    bool mut = c.node_has(binding, nf::mutable_);
    // When the field itself holds a reference, `&name` refers to what that reference refers to: a
    // `&text` field gives `&text`, not a reference to a reference. What `&mut` requires changes
    // with it, from a writable union to a field holding a `&mut` reference.
    bool relent = decide(c, binding, rf::relent, fu != 0 && c.types.kind_of(fu) == ty::reference);
    u32 t = 0;
    if (!relent) {
      if (mut && !is_writable(c, subject))
        c.report(binding, ec::assignable, "`&mut` refers to the field in place, so the union must be writable.");
      t = field_type == 0 ? 0 : c.types.reference(field_type, mut);
    } else {
      if (mut && c.types.second_of(fu) == 0)
        c.report(binding, ec::assignable, "`&mut` refers to what can be written, and the field holds a `&` reference.");
      t = c.types.reference(c.types.first_of(fu), mut);
    }
    if (name == 0) return;
    c.set_type(name, t);
    c.set_flag(name, rf::narrowed);
    return;
  }
  bool discard = c.name_of(binding) == fixed::underscore;
  // A plain name for a `&text` field gets the type `text` and reads through the reference. A
  // reference to a trait stays a reference, and `_` takes no value.
  bool valued = !discard && decide(c, binding, rf::valued, reference_to_value(c, fu));
  u32 t = valued ? c.types.first_of(fu) : field_type;
  u32 st = subject == 0 ? 0 : unalias(c, c.type_at(subject));
  // True when something else goes on holding the field's value: a reference's owner, or the place
  // the union is in. Taking a copy of a type that is closed at the end of its scope would then
  // leave two owners to close it. A union that is a temporary value can give its field away.
  bool owned = valued || is_place(c, subject) || (st != 0 && c.types.kind_of(st) == ty::reference);
  if (!discard && owned && t != 0 && closes(c, t)) {
    std::string text = "`";
    describe_into(c, t, text, 0);
    text += valued ? "` is closed where its scope ends, and the field refers to it where its owner holds it; name it "
                     "by `&` or `&mut` rather than taking a copy of it."
                   : "` is closed where its scope ends, so the variable holding the union owns the field; name it by "
                     "`&` or `&mut` rather than taking a copy of it.";
    c.report_text(binding, ec::owned, text);
  }
  c.set_type(binding, t);
  mark_local(c, binding);
  c.set_flag(binding, rf::narrowed);
  if (!valued) c.set_flag(binding, rf::mutable_);
}

u32 is_test(checker& c, u32 node) {
  u32 subject = c.left_of(node);
  u32 pattern = c.record(node, ri::is_test::type);
  u32 binding = c.record(node, ri::is_test::binding);
  bool negated = c.node_has(node, nf::negated);
  if (c.node_has(node, nf::computed)) return descriptor_test(c, node, subject, pattern);
  u32 tt = tested_type(c, subject);
  // The subject was written as a type but failed to resolve, so it must not be inferred as a value
  // below.
  if (tt == 0 && subject != 0 && c.kind_of(subject) == nk::type_of) return bt::boolean;
  if (tt != 0) {
    if (u32 g = bare_generic(c, pattern))
      decide_instance(c, node, tt, g, negated);
    else
      decide_bound(c, node, tt, resolve_type(c, pattern), negated);
    return bt::boolean;
  }
  u32 st = infer_expr(c, subject);
  if (st == 0) return bt::boolean;
  u32 read = read_type(c, st);
  u32 u = read == 0 ? 0 : unalias(c, read);
  // A single name without arguments is tried as a field first, so a field wins over a type of the
  // same name. If the union has no such field, the pattern is read as a type further down.
  if (is_union(c, u) && pattern != 0 && c.kind_of(pattern) == nk::type_name && c.segment_count(pattern) == 1 &&
      c.left_of(pattern) == 0) {
    u32 d = c.types.first_of(u);
    u32 f = c.decls.member(d, c.segment_name(pattern, 0));
    if (f != 0 && c.decls.kind(f) == dk::field) {
      if (c.decls.has(d, df::foreign)) {
        c.report(pattern, ec::invalid, c_union_note);
        return bt::boolean;
      }
      check_reaches(c, pattern, u, f);
      c.set_ref(node, f);
      // The field must be resolved before its declared type is read on the next line.
      resolve_decl(c, f);
      if (binding != 0) declare_binding(c, binding, instantiated(c, c.decls.types[f], d, u), subject);
      return bt::boolean;
    }
  }
  if (u32 g = bare_generic(c, pattern)) {
    decide_instance(c, node, read, g, negated);
    if (binding != 0) c.report(binding, ec::invalid, bound_name_note);
    return bt::boolean;
  }
  u32 t = resolve_type(c, pattern);
  // This test comes before an answer is recorded: a pattern that names a field's type gets the
  // more helpful note and no constant.
  if (fields_type(c, pattern, t, u)) return bt::boolean;
  decide_bound(c, node, read, t, negated);
  if (binding != 0) c.report(binding, ec::invalid, bound_name_note);
  return bt::boolean;
}

void bind_tests(checker& c, u32 node, bool when) {
  if (node == 0) return;
  // Most conditions are no test nor a chain of them: they bind nothing.
  nk top = c.kind_of(node);
  if (top != nk::is_test && top != nk::binary && top != nk::unary) return;
  if (top == nk::binary && c.token_kind(node) != tk::logand && c.token_kind(node) != tk::logor) return;
  if (top == nk::unary && c.token_kind(node) != tk::negate) return;
  // Chains of `&&` (or `||`) are walked along their left operands, each
  // waiting operand a pair (node, sense) on the shared scratch.
  column<u32>& stack = c.types.scratch;
  // The scratch may already hold a caller's entries, so the walk pops only down to this mark and
  // leaves the column as it found it.
  const u64 mark = stack.length();
  auto push = [&](u32 n, bool w) {
    stack.append(n);
    stack.append(w ? 1 : 0);
  };
  push(node, when);
  while (stack.length() > mark) {
    // The sense was pushed last, so it comes off before its node.
    bool w = stack.back() != 0;
    stack.pop();
    u32 n = stack.back();
    stack.pop();
    if (n == 0) continue;
    switch (c.kind_of(n)) {
      case nk::is_test: {
        // `x is data(t)` binds `t` where it is true and `x is not data(t)` where it is false; in
        // the opposite branch the field isn't known to be held.
        if (c.node_has(n, nf::negated) == w) break;
        u32 name = binding_name(c, c.record(n, ri::is_test::binding));
        if (name != 0 && c.has_flag(name, rf::narrowed) && c.name_of(name) != fixed::underscore)
          bind(c, c.name_of(name), name | ref_local);
        break;
      }
      case nk::binary: {
        tk op = c.token_kind(n);
        // Both sides are certain only when `&&` is true or `||` is false. In the other cases
        // either side may have decided the result, so no name below can be bound.
        if ((op == tk::logand && w) || (op == tk::logor && !w)) {
          // The right side goes on first so that the left is popped first and names are bound in
          // the order they are written.
          push(c.right_of(n), w);
          push(c.left_of(n), w);
        }
        break;
      }
      case nk::unary:
        // Negation flips the sense: for `!(x is not data(t))` being true, the inner test is walked
        // as false and so binds `t`.
        if (c.token_kind(n) == tk::negate) push(c.left_of(n), !w);
        break;
      default: break;
    }
  }
}

}  // namespace analyzer
