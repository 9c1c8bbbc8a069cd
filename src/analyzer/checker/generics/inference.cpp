// Inferring a generic candidate's type arguments: which facts of the call
// reach unification, and in which order, since the first hard fact about a
// parameter binds it.
#include "analyzer/checker/generics/inference.h"

#include <vector>

#include "analyzer/checker/access/access.h"
#include "analyzer/checker/convert/convert.h"
#include "analyzer/checker/expressions/expressions.h"
#include "analyzer/checker/operators/operators.h"
#include "analyzer/checker/resolve.h"
#include "analyzer/checker/traits/satisfy.h"
#include "analyzer/checker/traits/traits.h"

namespace analyzer {

namespace {

// Aliases are looked through first, so an alias of a type parameter counts as bare, while 0 and a
// type that only contains a parameter do not.
bool is_bare_param(checker& c, u32 t) {
  u32 u = t == 0 ? 0 : unalias(c, t);
  return u != 0 && c.types.kind_of(u) == ty::param;
}

// One parameter without a written type makes the answer false. A lambda with no parameters passes,
// as nothing in it waits for a type from outside.
bool typed_lambda(checker& c, u32 node) {
  if (c.kind_of(node) != nk::lambda) return false;
  for (u32 p : c.run_view(c.left_of(node)))
    if (p != 0 && c.left_of(p) == 0) return false;
  return true;
}

// Inside an instance: the generic's own check passed the argument, of a
// type-parameter type, by borrowing.
bool referred_in_template(checker& c, u32 node) {
  // Outside an instance there is no earlier check of the generic to consult.
  if (c.at.instance == 0) return false;
  u32 own = c.file_table_of(c.at.file, node);
  if (own == checker::none_table) return false;
  // The file's own table holds what the generic's check recorded, apart from the table of the
  // instance. With offset 500 and base 40, node 47 is read at row 507.
  u64 row = u64(c.results.tables[own].offset) + (node - c.results.tables[own].base);
  if ((c.results.r_flags.at_or_zero(row) & rf::borrowed) == 0) return false;
  return is_bare_param(c, c.results.type(row));
}

// Checks the argument against the expected type (0 for none) while the
// result stays free when it mentions what is still unbound.
u32 check_free(checker& c, u32 arg, u32 expected, const inferred& s) {
  // The flag is shared checker state, so the caller's value is put back once the argument is
  // checked.
  bool saved = c.free_result;
  u32 e = expected == 0 ? 0 : unalias(c, expected);
  // The result is left free just for an expected function type whose result still mentions an
  // unbound parameter.
  c.free_result = e != 0 && c.types.kind_of(e) == ty::function && unknown_in(c, c.types.first_of(e), s);
  // An argument checked earlier gives its recorded type and is not checked again, whatever is
  // expected now.
  u32 t = c.has_flag(arg, rf::checked) ? c.type_at(arg) : expr(c, arg, expected);
  c.free_result = saved;
  return t;
}

// Looks at the parameter types alone. A result still unknown does not count, so a lambda can be
// checked against such a type and supply the result itself.
bool params_known(checker& c, u32 f, const inferred& s) {
  for (u32 p : c.types.parts_view(f))
    if (unknown_in(c, p, s)) return false;
  return true;
}

// The function type a type parameter's `invokable` bound names: the
// bound's pack of parameter types and its result; 0 when it has none.
u32 invoked_bound(checker& c, u32 t, const inferred& s) {
  u32 invokable = std_decl(c, word::invokable);
  if (invokable == 0) return 0;
  u32 p = c.types.first_of(t);
  // The parameter is resolved first because its bounds are read from its children next.
  resolve_decl(c, p);
  for (u32 b : c.decls.list_of(c.decls.children[p])) {
    // Each bound is put in the terms of the enclosing declaration's arguments before it is
    // compared.
    u32 bound = outer_terms(c, b, s);
    if (bound == 0 || c.types.kind_of(bound) != ty::named || c.types.first_of(bound) != invokable) continue;
    if (c.types.part_count(bound) != 2) continue;
    u32 pack = c.types.part_at(bound, 0);
    // A pack whose members are not yet known gives no parameter list, so the search moves on to
    // the next bound.
    if (!c.types.is_known_pack(pack)) continue;
    // The first fitting bound decides. A bound with the pack (i32) and the result R becomes the
    // function type from i32 to R.
    return c.types.function(c.types.part_at(bound, 1), c.types.parts_view(pack), c.types.second_of(pack) != 0);
  }
  return 0;
}

// A named function given for a parameter whose type parameter an
// `invokable` bound names: the parameter binds to the bound's function
// type, its result taken from the function where the bound leaves it open,
// when the function adapts to it.
void adapt_bound(checker& c, u32 arg, u32 at, u32 p, inferred& s) {
  u32 pu = p == 0 ? 0 : unalias(c, p);
  if (pu == 0 || c.types.kind_of(pu) != ty::param) return;
  nk k = c.kind_of(arg);
  u32 f = at == 0 ? 0 : unalias(c, at);
  if ((k != nk::name && k != nk::path) || f == 0 || c.types.kind_of(f) != ty::function) return;
  u32 b = invoked_bound(c, pu, s);
  if (b == 0) return;
  u32 known = apply_known(c, b, s);
  // The bound's parameter types must be settled by now, since the function is adapted to them and
  // does not bind them.
  if (!params_known(c, known, s)) return;
  if (unknown_in(c, c.types.first_of(known), s)) {
    // Only the results are unified here. If the bound says i32 to R and the function goes from i32
    // to bool, R becomes bool and the type applied again is i32 to bool.
    unify(c, c.types.first_of(b), c.types.first_of(f), s, 0);
    known = apply_known(c, b, s);
    if (unknown_in(c, c.types.first_of(known), s)) return;
  }
  if (!adapts(c, arg, at, known)) return;
  u32 t = c.types.first_of(pu);
  for (size_t i = 0; i < s.params.size(); ++i)
    if (s.params[i] == t) {
      // This replaces whatever the parameter held, including the function's own type bound
      // earlier, and clearing the soft mark makes it a hard bind.
      s.binds[i] = known;
      s.soft[i] = 0;
    }
}

// A name, a path or a lambda going to a bare type parameter still unbound:
// its own type binds the parameter, checked against what an `invokable`
// bound of the parameter says of it.
void infer_value(checker& c, u32 q, u32 arg, inferred& s) {
  // The caller has made sure that q is a type parameter once aliases are looked through.
  u32 qt = unalias(c, q);
  u32 t = c.types.first_of(qt);
  // The parameter may belong to the enclosing generic and not to this candidate, or be bound
  // already. In both cases nothing is open and the argument is left alone.
  bool open = false;
  for (size_t i = 0; i < s.params.size(); ++i)
    if (s.params[i] == t && s.binds[i] == unbound_bind) open = true;
  if (!open) return;
  u32 b = invoked_bound(c, qt, s);
  u32 expected = 0;
  if (b != 0) {
    u32 known = apply_known(c, b, s);
    // The bound's type is expected of the argument only when all its parameter types are known.
    // Otherwise the argument is checked with no expectation.
    if (params_known(c, known, s)) expected = known;
  }
  u32 got = check_free(c, arg, expected, s);
  if (got == 0) return;
  bind_param(c, t, got, s);
  // The parameter is bound by now, so this step serves the other parameters the bound mentions,
  // such as a result type R read off the lambda's own result.
  if (b != 0) unify(c, b, got, s, 0);
  if (c.kind_of(arg) != nk::lambda) adapt_bound(c, arg, got, qt, s);
}

// The integer type that an `iter` bound of the type parameter gives, 0 when
// none does.
u32 iterated_bound(checker& c, u32 t, const inferred& s) {
  u32 iter = std_decl(c, word::iter);
  if (iter == 0) return 0;
  u32 p = c.types.first_of(t);
  resolve_decl(c, p);
  for (u32 b : c.decls.list_of(c.decls.children[p])) {
    u32 bound = outer_terms(c, b, s);
    if (bound == 0 || c.types.kind_of(bound) != ty::named || c.types.first_of(bound) != iter) continue;
    if (c.types.part_count(bound) != 1) continue;
    u32 of = apply_known(c, c.types.part_at(bound, 0), s);
    u32 u = of == 0 ? 0 : unalias(c, of);
    // Only a closed integer type is accepted. A bound whose item type is still open is passed
    // over.
    if (u != 0 && !c.types.is_open(u) && c.types.is_integer(u)) return of;
  }
  return 0;
}

void infer_later(checker& c, u32 p, u32 arg, inferred& s) {
  // p keeps its parameters so that unification can bind them, while q has the known binds put in
  // and serves as the expected type.
  u32 q = apply_known(c, p, s);
  nk k = c.kind_of(arg);
  u32 qu = q == 0 ? 0 : unalias(c, q);
  if (k == nk::array) {
    u32 pu = unalias(c, p);
    // Each element is a separate fact about the span's item type. For a span of T given an array
    // of i32 values, T meets i32 once per element. Other parameter types learn nothing from an
    // array here.
    if (pu != 0 && is_std(c, pu, word::span) && c.types.is_open(q) && c.types.part_count(pu) == 1)
      for (u32 e : c.run_view(c.left_of(arg))) unify(c, c.types.part_at(pu, 0), infer_expr(c, e), s, 0);
    return;
  }
  bool valued_form = k == nk::lambda || k == nk::name || k == nk::path;
  if (valued_form && qu != 0 && c.types.kind_of(qu) == ty::param) {
    infer_value(c, q, arg, s);
    return;
  }
  if (valued_form && qu != 0 && c.types.kind_of(qu) == ty::function) {
    // With the parameter types known, the argument is checked against q, which gives an untyped
    // lambda its parameter types, and its result then binds what is left. With some unknown, only
    // a fully typed lambda can speak for itself.
    if (params_known(c, qu, s)) {
      unify(c, p, check_free(c, arg, q, s), s, 0);
    } else if (typed_lambda(c, arg)) {
      if (u32 t = infer_expr(c, arg)) unify(c, p, t, s, 0);
    }
    return;
  }
  if (k == nk::range) {
    // For a parameter T with an iter bound over i64, the range is checked as a range of i64 and
    // not by the type its ends would take alone.
    if (qu != 0 && c.types.kind_of(qu) == ty::param)
      if (u32 of = iterated_bound(c, qu, s))
        if (u32 r = std_type(c, word::range, {&of, 1})) q = r;
    u32 t = c.types.is_open(q) ? infer_expr(c, arg) : check_expr(c, arg, q);
    if (t != 0) unify(c, p, t, s, 0);
    return;
  }
  // A call is checked once its parameter's type is closed. Its type is not unified, as nothing in
  // q is left to bind.
  if (k == nk::call && q != 0 && !c.types.is_open(q)) check_expr(c, arg, q);
}

// The trait whose default body the declaration is, its parameters given as
// the receiver's implementation of it gives them, then its `self`.
void give_outer(checker& c, u32 d, u32 receiver_type, inferred& s) {
  // Fills s.outer and s.given in step, so that entry i of one belongs to entry i of the other,
  // which unify_outer relies on.
  u32 trait = enclosing_trait(c, d);
  if (trait == 0 || trait == d || receiver_type == 0) return;
  u32 r = unalias(c, reached(c, receiver_type));
  if (r == 0) return;
  u32 impl = trait_reached(c, d, r);
  auto params = c.decls.list_view(c.decls.params[trait]);
  for (size_t i = 0; i < params.size(); ++i) {
    s.outer.push_back(params[i]);
    // A trait parameter the implementation does not give still gets an entry, holding 0, which
    // keeps the two lists aligned.
    bool has = impl != 0 && c.types.kind_of(impl) == ty::named && i < c.types.part_count(impl);
    s.given.push_back(has ? c.types.part_at(impl, static_cast<u32>(i)) : 0);
  }
  s.outer.push_back(self_decl(c, trait));
  s.given.push_back(r);
}

// The bounds the enclosing declarations' parameters state, unified against
// the types given for those parameters.
void unify_outer(checker& c, u32 d, inferred& s) {
  // The list is flat, a parameter followed by its bound, hence the step of two.
  auto pairs = c.decls.list_of(outer_bounds(c, d));
  for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
    u32 param = pairs[i];
    u32 bound = outer_terms(c, pairs[i + 1], s);
    u32 value = 0;
    for (size_t j = 0; j < s.outer.size(); ++j)
      if (s.outer[j] == param) value = s.given[j];
    // A closed bound has no parameter to bind, and a value of 0 means the parameter's type is not
    // known.
    if (value != 0 && bound != 0 && c.types.is_open(bound)) unify_trait(c, bound, value, s, 0);
  }
}

}  // namespace

bool has_value(checker& c, u32 type) {
  u32 u = type == 0 ? 0 : unalias(c, type);
  if (u == 0 || c.types.kind_of(u) != ty::reference) return false;
  u32 r = unalias(c, c.types.first_of(u));
  return r != 0 && named_kind(c, r) != dk::trait_type;
}

bool unknown_in(checker& c, u32 type, const inferred& s) {
  if (type == 0 || !c.types.is_open(type)) return false;
  // Bound parameters are passed over, so a type that mentions only those counts as known even
  // before the binds are put in.
  for (size_t i = 0; i < s.params.size(); ++i) {
    if (s.binds[i] != unbound_bind) continue;
    u32 t = c.decls.types[s.params[i]];
    if (t != 0 && (t == type || mentions(c, type, t, 0))) return true;
  }
  return false;
}

// The candidate's kind, binds and generic mark are written only at the end, once every parameter
// is bound. On failure only infers is set.
bool infer_candidate(checker& c, candidate& k, u32 f, u32 receiver, u32 owner, u32 receiver_type,
                     std::span<const u32> written, std::span<const u32> args, std::span<const u32> kinds,
                     u32 expected, bool sole) {
  u32 d = k.decl;
  bool asks = trait_asks(c, d);
  u32 through = asks ? 0 : owner != 0 ? owner : receiver_type;
  inferred s = begin_inference(c, d, through == 0 ? 0 : reached(c, through), written);
  // A method reached through a receiver has it as part 0 of f, so written argument i meets part i
  // + 1.
  u32 skip = receiver != 0 && c.decls.has(d, df::method) ? 1 : 0;

  std::vector<u32> list;
  bool matches = true;
  for (size_t i = 0; i < args.size(); ++i) {
    if (spreads_pack(c, args[i], kinds[i])) {
      // A spread pack puts several types in the list for one argument, so index i no longer names
      // the same thing in list and args. Every later pass that reads args[i] therefore asks for
      // matches first.
      matches = false;
      for (u32 e : c.types.parts_view(kinds[i])) list.push_back(e);
    } else {
      list.push_back(kinds[i]);
    }
  }
  u32 n = c.types.part_count(f);
  // Only a last parameter that is an open pack collects the tail. With three parts, a receiver and
  // such a pack, fixed is 2: argument 0 meets part 1 and the rest go to the pack.
  bool pack_tail = c.types.second_of(f) != 0 && n != 0 && c.types.is_open_pack(c.types.part_at(f, n - 1));
  u32 fixed = pack_tail ? n - 1 : n;
  auto param_of = [&](size_t i) { return c.types.part_at(f, static_cast<u32>(i + skip)); };
  auto fixed_at = [&](size_t i) { return i + skip < fixed; };

  // The trait's parameters and self are given before the arguments, because the bounds unified
  // here are put in their terms.
  if (typed_default(c, d)) {
    give_outer(c, d, receiver_type, s);
    unify_outer(c, d, s);
  }
  if (matches)
    for (size_t i = 0; i < list.size() && i + skip < n; ++i) {
      if (list[i] == 0) continue;
      bool to_pack = pack_tail && !fixed_at(i);
      if (!to_pack && c.types.kind_of(param_of(i)) != ty::param) continue;
      // Going to a bare parameter or into the pack, a reference that was not lent is taken by its
      // value, so an argument of type reference to i32 binds T to i32. This must precede
      // unification, which reads the changed list.
      if (decide(c, args[i], rf::valued, !lent(c, args[i]) && has_value(c, list[i])))
        list[i] = c.types.first_of(unalias(c, list[i]));
    }
  for (size_t i = 0; i < list.size() && fixed_at(i); ++i) {
    if (list[i] == 0) continue;
    u32 p = param_of(i);
    u32 pu = unalias(c, p);
    // If the enclosing generic's U is itself a reference to i32, unifying the whole parameter
    // would bind T to i32. Meeting the referent with the argument's type binds T to U's full type,
    // as the generic's check had it.
    if (matches && pu != 0 && c.types.kind_of(pu) == ty::reference && referred_in_template(c, args[i]))
      unify(c, c.types.first_of(pu), list[i], s, 0);
    else
      unify(c, p, list[i], s, 0);
  }
  if (pack_tail) {
    std::vector<u32> rest;
    // The guard keeps the unsigned subtraction from wrapping when the pack is the only part and a
    // receiver is skipped. With no arguments left, the pack is bound to an empty list.
    for (size_t i = fixed >= skip ? fixed - skip : 0; i < list.size(); ++i)
      rest.push_back(list[i] == 0 ? 0 : settle(c, list[i]));
    bind_param(c, c.types.first_of(c.types.part_at(f, n - 1)), c.types.pack(rest), s);
  }
  // While other candidates compete, an argument still without a type offers only what it can say
  // without this candidate's parameter type.
  if (!sole && matches)
    for (size_t i = 0; i < list.size() && fixed_at(i); ++i) {
      if (list[i] != 0) continue;
      u32 p = param_of(i);
      if (c.kind_of(args[i]) == nk::array) {
        if (u32 t = waiting(c, args[i])) unify(c, p, settle(c, t), s, 0);
      } else if (typed_lambda(c, args[i]) && is_bare_param(c, p)) {
        unify(c, p, infer_expr(c, args[i]), s, 0);
      }
    }
  if (skip == 1 && n != 0 && receiver_type != 0)
    unify(c, c.types.part_at(f, 0), c.types.reference(unalias(c, receiver_type), false), s, 0);
  // The expected type comes after the arguments, so a parameter they have bound hard keeps that
  // bind.
  if (expected != 0) unify(c, c.types.first_of(f), expected, s, 0);
  unify_bounds(c, s, 0);
  if (sole && matches)
    for (size_t i = 0; i < list.size() && fixed_at(i); ++i) {
      if (list[i] != 0) continue;
      infer_later(c, param_of(i), args[i], s);
      // The bounds are unified after each argument, so the next one sees everything learned so
      // far: a first argument that binds T lets a following lambda take T as its parameter type.
      unify_bounds(c, s, 0);
    }
  // This runs last because adapt_bound replaces binds and needs the bound's parameter types, which
  // any earlier step may have supplied.
  if (matches)
    for (size_t i = 0; i < list.size() && fixed_at(i); ++i)
      if (list[i] != 0) adapt_bound(c, args[i], list[i], param_of(i), s);
  if (u32 open = unbound(s)) {
    k.infers = open;
    return false;
  }
  std::vector<u32> binds = bound_args(s);
  k.kind = substitute(c, f, s.params, binds);
  k.binds = c.types.pack(binds);
  k.generic = true;
  return true;
}

}  // namespace analyzer

namespace analyzer {

// The hint's parameter types and then its result are unified with the declaration's own. For a
// function from T to T and a hint from i32 to i32, T becomes i32 and the type returned is the
// hint's shape.
u32 instance_type(checker& c, u32 f, u32 hint, inferred& s) {
  u32 h = hint == 0 ? 0 : unalias(c, hint);
  if (h == 0 || c.types.kind_of(h) != ty::function) return 0;
  // The declaration's type is read only after it is resolved.
  resolve_decl(c, f);
  u32 t = c.decls.types[f];
  if (t == 0 || c.types.kind_of(t) != ty::function) return 0;
  u32 n = std::min(c.types.part_count(t), c.types.part_count(h));
  for (u32 i = 0; i < n; ++i) unify(c, c.types.part_at(t, i), c.types.part_at(h, i), s, 0);
  unify(c, c.types.first_of(t), c.types.first_of(h), s, 0);
  if (unbound(s) != 0) return 0;
  return substitute(c, t, s.params, bound_args(s));
}

u32 function_instance(checker& c, u32 node, u32 f, u32 hint, u32 owner) {
  inferred s = begin_inference(c, f, owner, {});
  u32 t = instance_type(c, f, hint, s);
  if (t == 0) return 0;
  // Arguments that break a bound are noted and make no instance; the value
  // keeps its type.
  std::vector<u32> args = bound_args(s);
  // instance_of may refuse and return 0, which record_called ignores, so the node then has no
  // instance recorded.
  if (check_args_bounds(c, f, c.decls.params[f], args, node)) record_called(c, node, instance_of(c, f, args, node));
  return t;
}

}  // namespace analyzer
