// Inference of type arguments by unification: a parameter type that
// mentions the declaration's parameters matched against an argument type,
// through traits and the bounds of parameters already bound. The first hard
// fact about a parameter wins; a fact from an untyped constant is soft.
#include <vector>

#include "analyzer/checker/access/access.h"
#include "analyzer/checker/convert/convert.h"
#include "analyzer/checker/expressions/expressions.h"
#include "analyzer/checker/generics/generics.h"
#include "analyzer/checker/knowns/knowns.h"
#include "analyzer/checker/named.h"
#include "analyzer/checker/resolve.h"
#include "analyzer/checker/traits/traits.h"

namespace analyzer {

namespace {

// Answers -1 for a parameter of another declaration; `unify_param` and `bind_param` then leave the
// inference untouched.
i64 index_of(const inferred& s, u32 p) {
  for (size_t i = 0; i < s.params.size(); ++i)
    if (s.params[i] == p) return static_cast<i64>(i);
  return -1;
}

// A value is either already known or stands as a parameter flagged `valued`; both count, so a
// value parameter can be bound to another one.
bool valued_type(const checker& c, u32 t) {
  u8 k = c.types.kind_of(t);
  return k == ty::value || (k == ty::param && c.decls.has(c.types.first_of(t), df::valued));
}

// The kind is tested first, since `first_of` is read as a declaration id only for a named type.
bool trait_named(const checker& c, u32 t) {
  return c.types.kind_of(t) == ty::named && c.decls.kind(c.types.first_of(t)) == dk::trait_type;
}

// Overwrites without asking. The rule that a hard fact stays is kept by the callers, which test
// for an unbound or soft slot first.
void bind_at(inferred& s, size_t i, u32 t, bool soft) {
  s.binds[i] = t;
  s.soft[i] = soft ? 1 : 0;
}

void unify_param(checker& c, u32 p_type, u32 a, inferred& s) {
  u32 p = c.types.first_of(p_type);
  // A value parameter takes only a value and a type parameter only a type. A mismatch binds
  // nothing and reports nothing here.
  if (c.decls.has(p, df::valued) != valued_type(c, a)) return;
  i64 at = index_of(s, p);
  if (at < 0) return;
  size_t i = static_cast<size_t>(at);
  bool unbound_now = s.binds[i] == unbound_bind;
  // An untyped constant gives its settled default type, and only softly. With an integer constant
  // first and a real one second, the integer default is replaced; in the other order the binding
  // is already a float and stays.
  if (c.types.is_untyped(a)) {
    u32 settled = settle(c, a);
    if (unbound_now) {
      bind_at(s, i, settled, true);
    } else if (s.soft[i] && (c.types.kind_of(a) == ty::untyped_float || c.types.kind_of(a) == ty::untyped_float32) &&
               !c.types.is_float(s.binds[i])) {
      // A real constant after an integer one: the real default wins.
      bind_at(s, i, settled, true);
    }
    return;
  }
  // A typed argument replaces a soft binding and makes it hard. A later typed argument that
  // disagrees changes nothing.
  if (unbound_now || s.soft[i]) bind_at(s, i, a, false);
}

void unify_function(checker& c, u32 p, u32 a, inferred& s, u32 d) {
  a = unalias(c, a);
  if (a == 0 || c.types.kind_of(a) != ty::function) return;
  u32 pn = c.types.part_count(p), an = c.types.part_count(a);
  // `pn != 0` keeps `pn - 1` from wrapping below zero.
  bool tail = c.types.second_of(p) != 0 && pn != 0 && c.types.is_open_pack(c.types.part_at(p, pn - 1));
  if (tail) {
    // The pack may match no parts, so the argument may have one part fewer than the parameter.
    // With `pn` 3, an argument of 2 parts passes and one of 1 does not; with 5 parts, parts 0 and
    // 1 are matched singly and the pack is made from part 2 on.
    if (an + 1 < pn) return;
    for (u32 i = 0; i + 1 < pn; ++i) unify(c, c.types.part_at(p, i), c.types.part_at(a, i), s, d + 1);
    bind_param(c, c.types.first_of(c.types.part_at(p, pn - 1)), c.types.params_pack(a, pn - 1), s);
  } else {
    if (pn != an) return;
    for (u32 i = 0; i < pn; ++i) unify(c, c.types.part_at(p, i), c.types.part_at(a, i), s, d + 1);
  }
  // The result comes last, so a hard fact from the parameters wins over one from the result.
  unify(c, c.types.first_of(p), c.types.first_of(a), s, d + 1);
}

void unify_fixed(checker& c, u32 p, u32 a, inferred& s, u32 d) {
  a = unalias(c, reached_value(c, a));
  if (a == 0 || c.types.kind_of(a) != ty::fixed) return;
  unify(c, c.types.first_of(p), c.types.first_of(a), s, d + 1);
  if (c.types.part_count(p) == 0) return;
  u32 length = c.types.part_at(p, 0);
  if (c.types.kind_of(length) != ty::param) return;
  // The argument's length is itself a type part here, not a plain number. It is matched only if it
  // is a parameter, since `second_of` is read as the length only when there is no such part.
  if (c.types.part_count(a) != 0) {
    u32 theirs = c.types.part_at(a, 0);
    if (c.types.kind_of(theirs) == ty::param) unify(c, length, theirs, s, d + 1);
    return;
  }
  u32 decl = c.types.first_of(length);
  if (!c.decls.has(decl, df::valued)) return;
  // The number is given the type the length parameter was declared with, which must be an integer
  // type. An argument of length 8 thus binds the parameter to the known value 8 of that type.
  u32 of = unalias(c, constant_type(c, length));
  if (of == 0 || (c.types.kind_of(of) != ty::signed_ && c.types.kind_of(of) != ty::unsigned_)) return;
  u32 k = known_number(c, constant{c.types.second_of(a), false, false}, of);
  unify(c, length, known_type(c, k), s, d + 1);
}

// The member types of the trait `r` belongs to, written for the trait type
// and the implementing type.
u32 member_in_terms(checker& c, u32 r, u32 trait_type, u32 type) {
  // The member must be resolved before its entry in `types` is read on the next line.
  resolve_decl(c, r);
  return trait_in_terms(c, c.decls.types[r], c.types.first_of(trait_type), trait_type, type);
}

// The first visible overload with the same method flag and the same number of parts is used, and
// the walk stops there. Later overloads add nothing, even if this one bound no parameter.
void unify_found_function(checker& c, u32 r, u32 rt, found f, inferred& s, u32 d) {
  bool method = c.decls.has(r, df::method);
  u32 n = c.types.part_count(rt);
  overload_walk w = c.decls.walk_overloads(f.decl);
  for (u32 o = w.next(); o != 0; o = w.next()) {
    if (c.decls.kind(o) != dk::function || c.decls.has(o, df::method) != method || !member_seen(c, o)) continue;
    u32 ot = method_type(c, o, f.owner);
    u32 u = ot == 0 ? 0 : unalias(c, ot);
    if (u == 0 || c.types.kind_of(u) != ty::function || c.types.part_count(u) != n) continue;
    // Part 0 of a method is its receiver, which is skipped on both sides.
    for (u32 i = method ? 1 : 0; i < n; ++i) unify(c, c.types.part_at(rt, i), c.types.part_at(u, i), s, d + 1);
    unify(c, c.types.first_of(rt), c.types.first_of(u), s, d + 1);
    return;
  }
}

bool inside_trait(const checker& c, u32 decl) {
  u32 x = decl;
  // Looks at the declaration itself and up to four owners above it, so the walk ends whatever the
  // owner links hold.
  for (u32 steps = 0; steps <= 4 && x != 0; ++steps) {
    if (c.decls.kind(x) == dk::trait_type) return true;
    x = c.decls.owners[x];
  }
  return false;
}

}  // namespace

// Fills the slots from the left: first the type arguments of the receiver, then the written ones.
// With three parameters, a receiver carrying one argument and two written, slot 0 comes from the
// receiver and slots 1 and 2 from the written list. These bindings are hard, as `soft` stays 0.
inferred begin_inference(checker& c, u32 decl, u32 receiver, std::span<const u32> written) {
  inferred s;
  s.params = c.decls.list_of(c.decls.params[decl]);
  s.binds.assign(s.params.size(), unbound_bind);
  s.soft.assign(s.params.size(), 0);
  size_t next = 0;
  u32 r = receiver == 0 ? 0 : unalias(c, receiver);
  if (r != 0 && c.types.kind_of(r) == ty::named)
    for (u32 a : c.types.parts_view(r)) {
      if (next == s.params.size()) break;
      s.binds[next++] = a;
    }
  for (size_t j = 0; j < written.size() && next < s.params.size(); ++j) {
    // A pack parameter takes every written argument from `j` on, so nothing is left to place after
    // it.
    if (c.decls.has(s.params[next], df::packed)) {
      s.binds[next++] = gather_pack(c, written, static_cast<u32>(j), 0);
      break;
    }
    s.binds[next++] = written[j];
  }
  // A written argument that failed leaves its parameter to the rest.
  for (u32& b : s.binds)
    if (b == 0) b = unbound_bind;
  return s;
}

void unify(checker& c, u32 p, u32 a, inferred& s, u32 d) {
  // A type that is not open mentions no parameter and can teach nothing. The depth limit ends the
  // recursion on nested types, and 0 on either side is passed over.
  if (d > unify_depth || p == 0 || a == 0 || !c.types.is_open(p)) return;
  u8 k = c.types.kind_of(p);
  if (k != ty::param && k != ty::pack && k != ty::reference) a = reached(c, a);
  switch (k) {
    case ty::param: unify_param(c, p, a, s); return;
    case ty::named: {
      u32 x = reached_value(c, a);
      // The alias is looked through only when the names differ, so an argument that already names
      // the parameter's declaration is matched as written.
      if (c.types.kind_of(x) == ty::named && c.types.first_of(x) != c.types.first_of(p)) x = unalias(c, x);
      if (x == 0) return;
      if (c.decls.kind(c.types.first_of(p)) == dk::trait_type && !trait_named(c, x) &&
          c.types.kind_of(x) != ty::param) {
        // The implementation is asked before the members, so the arguments it gives are bound
        // first and hold against what the members suggest.
        unify_named(c, p, x, s, d);
        unify_members(c, p, x, s, d);
        return;
      }
      if (c.types.kind_of(x) != ty::named || c.types.first_of(x) != c.types.first_of(p)) return;
      u32 n = std::min(c.types.part_count(p), c.types.part_count(x));
      for (u32 i = 0; i < n; ++i) unify(c, c.types.part_at(p, i), c.types.part_at(x, i), s, d + 1);
      return;
    }
    case ty::pack: {
      if (c.types.kind_of(a) != ty::pack) return;
      if (c.types.is_open_pack(p)) {
        if (!s.params.empty()) bind_param(c, c.types.first_of(p), a, s);
        return;
      }
      u32 n = c.types.part_count(p);
      // A pack that is not open is matched part by part, which needs a closed argument pack of the
      // same length.
      if (n == 0 || c.types.is_open_pack(a) || c.types.part_count(a) != n) return;
      for (u32 i = 0; i < n; ++i) unify(c, c.types.part_at(p, i), c.types.part_at(a, i), s, d + 1);
      return;
    }
    case ty::function: unify_function(c, p, a, s, d); return;
    case ty::fixed: unify_fixed(c, p, a, s, d); return;
    case ty::reference:
    case ty::pointer: {
      u32 x = unalias(c, a);
      if (x == 0) return;
      // A pointer parameter needs a pointer argument. A reference parameter also accepts a plain
      // one, which is matched against the type referred to.
      if (c.types.kind_of(x) == k)
        unify(c, c.types.first_of(p), c.types.first_of(x), s, d + 1);
      else if (k == ty::reference)
        unify(c, c.types.first_of(p), x, s, d + 1);
      return;
    }
    default: return;
  }
}

// Binds hard, and unlike `unify_param` does not compare value with type; the callers here use it
// for packs.
void bind_param(checker&, u32 p, u32 t, inferred& s) {
  i64 at = index_of(s, p);
  if (at < 0 || t == 0) return;
  size_t i = static_cast<size_t>(at);
  if (s.binds[i] == unbound_bind || s.soft[i]) bind_at(s, i, t, false);
}

void unify_named(checker& c, u32 p, u32 a, inferred& s, u32 d) {
  if (d > unify_depth) return;
  u32 trait = c.types.first_of(p);
  u32 i = implemented(c, reached_value(c, a), trait);
  // The trait's own declared type is passed over, as are results that do not name this trait, so
  // only an implementation's arguments are matched.
  if (i == 0 || i == c.decls.types[trait] || c.types.kind_of(i) != ty::named || c.types.first_of(i) != trait) return;
  u32 n = std::min(c.types.part_count(p), c.types.part_count(i));
  for (u32 j = 0; j < n; ++j) unify(c, c.types.part_at(p, j), c.types.part_at(i, j), s, d + 1);
}

// Infers from the shape of the type: each function or variable the trait asks for is matched
// against the type's member of the same name. A missing member is skipped, not reported.
void unify_members(checker& c, u32 p, u32 a, inferred& s, u32 d) {
  if (d > unify_depth) return;
  u32 trait = c.types.first_of(p);
  for (u32 r : c.decls.list_of(c.decls.children[trait])) {
    u8 rk = c.decls.kind(r);
    if (rk != dk::function && rk != dk::variable) continue;
    found f = find_member(c, a, c.decls.names[r]);
    if (f.decl == 0) {
      if (rk != dk::function || !c.decls.has(r, df::method)) continue;
      u32 b = builtin_method(c, a, c.decls.names[r]);
      if (b == 0) continue;
      u32 rt = member_in_terms(c, r, p, a);
      if (rt != 0) {
        // Both sides lose their receiver, so the remaining parts line up.
        u32 own = past_receiver(c, rt);
        unify(c, own, past_receiver(c, b), s, d + 1);
      }
      continue;
    }
    // A member found in a trait is not the type's own, so it is not used as evidence.
    if (inside_trait(c, f.decl)) continue;
    u32 rt = member_in_terms(c, r, p, a);
    if (rt == 0) continue;
    if (rk == dk::variable) {
      if (c.decls.kind(f.decl) != dk::variable) continue;
      resolve_decl(c, f.decl);
      u32 owner = f.owner != 0 && c.types.kind_of(f.owner) == ty::named ? c.types.first_of(f.owner) : 0;
      // A field of a generic type is written with the owner's parameters; they are replaced by the
      // arguments of `f.owner` before matching.
      u32 ft = owner == 0 ? c.decls.types[f.decl] : instantiated(c, c.decls.types[f.decl], owner, f.owner);
      unify(c, rt, ft, s, d + 1);
      continue;
    }
    u32 ru = unalias(c, rt);
    if (ru != 0 && c.types.kind_of(ru) == ty::function) unify_found_function(c, r, ru, f, s, d);
  }
  // The traits this one is composed of are matched too, against the same type. The growing depth
  // ends the recursion.
  for (u32 composed : c.decls.list_of(composed_of(c, trait))) {
    u32 t = trait_in_terms(c, composed, trait, p, a);
    if (t != 0 && c.types.kind_of(t) == ty::named) unify_members(c, t, a, s, d + 1);
  }
}

void unify_trait(checker& c, u32 b, u32 a, inferred& s, u32 d) {
  if (d > trait_depth || a == 0 || b == 0) return;
  b = unalias(c, b);
  if (b == 0 || !trait_named(c, b)) return;
  u32 trait = c.types.first_of(b);
  resolve_decl(c, trait);
  unify_named(c, b, a, s, d);
  // `from` and `to` run in parallel: the trait's parameters to the arguments of the bound, and its
  // `self` to `a`. If the bound passes E for the trait's P, a method returning P is rewritten to
  // return E, and an implementation returning a 32-bit integer then binds E to it.
  std::vector<u32> from, to;
  auto params = c.decls.list_view(c.decls.params[trait]);
  for (size_t i = 0; i < params.size(); ++i) {
    from.push_back(params[i]);
    to.push_back(i < c.types.part_count(b) ? c.types.part_at(b, static_cast<u32>(i)) : 0);
  }
  from.push_back(self_decl(c, trait));
  to.push_back(a);
  for (u32 r : c.decls.list_of(c.decls.children[trait])) {
    u8 rk = c.decls.kind(r);
    if (rk == dk::assoc_type) {
      u32 x = member_type(c, a, c.decls.names[r]);
      if (x == 0) continue;
      resolve_decl(c, r);
      // The bounds of an associated type are matched against the type `a` gives under that name,
      // which can bind parameters found only there.
      for (u32 bound : c.decls.list_of(c.decls.children[r]))
        unify_trait(c, substitute(c, bound, from, to), x, s, d + 1);
    } else if (rk == dk::function) {
      found f = find_member(c, reached_value(c, a), c.decls.names[r]);
      if (f.decl == 0) {
        if (!c.decls.has(r, df::method)) continue;
        u32 bm = builtin_method(c, a, c.decls.names[r]);
        if (bm == 0) continue;
        resolve_decl(c, r);
        u32 own = past_receiver(c, substitute(c, c.decls.types[r], from, to));
        unify(c, own, past_receiver(c, bm), s, d + 1);
        continue;
      }
      if (c.decls.kind(f.decl) != dk::function) continue;
      resolve_decl(c, r);
      u32 own = substitute(c, c.decls.types[r], from, to);
      unify(c, own, member_function_type(c, f.owner, f.decl), s, d + 1);
    }
  }
}

void unify_bounds(checker& c, inferred& s, u32 pass) {
  if (pass >= bound_passes || unbound(s) == 0) return;
  u32 before = unbound_count(s);
  for (size_t i = 0; i < s.params.size(); ++i) {
    u32 p = s.params[i];
    // A soft binding may still be replaced, so its bounds are not yet used as evidence.
    if (s.binds[i] == unbound_bind || s.soft[i] || c.decls.has(p, df::valued)) continue;
    resolve_decl(c, p);
    for (u32 b : c.decls.list_of(c.decls.children[p])) {
      u32 bound = outer_terms(c, b, s);
      if (bound != 0 && c.types.is_open(bound)) unify_trait(c, bound, s.binds[i], s, 0);
    }
  }
  // Goes round again only after progress. If the bounds of the second parameter bind the first,
  // the first was already passed in this round, and its own bounds are read in the next.
  if (unbound_count(s) != before) unify_bounds(c, s, pass + 1);
}

// Unbound parameters are left in place, so the result may still be open. Soft bindings are
// substituted like hard ones.
u32 apply_known(checker& c, u32 t, const inferred& s) {
  std::vector<u32> from, to;
  for (size_t i = 0; i < s.params.size(); ++i)
    if (s.binds[i] != unbound_bind) {
      from.push_back(s.params[i]);
      to.push_back(s.binds[i]);
    }
  return substitute(c, t, from, to);
}

// Anything that is not a function, 0 included, comes back unchanged; a function without parts
// stays without parts.
u32 past_receiver(checker& c, u32 f) {
  if (f == 0 || c.types.kind_of(f) != ty::function) return f;
  std::vector<u32> rest;
  auto parts = c.types.parts_view(f);
  if (parts.size() > 1) rest.assign(parts.begin() + 1, parts.end());
  return c.types.function(c.types.first_of(f), rest, c.types.second_of(f) != 0);
}

// Gives the first parameter still without a binding, or 0 when all are bound, so it also serves as
// a test.
u32 unbound(const inferred& s) {
  for (size_t i = 0; i < s.params.size(); ++i)
    if (s.binds[i] == unbound_bind) return s.params[i];
  return 0;
}

u32 unbound_count(const inferred& s) {
  u32 n = 0;
  for (u32 b : s.binds) n += b == unbound_bind ? 1 : 0;
  return n;
}

// `outer` and `given` are parallel lists; with no outer parameters the type is returned as it is.
u32 outer_terms(checker& c, u32 t, const inferred& s) {
  if (s.outer.empty()) return t;
  return substitute(c, t, s.outer, s.given);
}

// Unbound slots become 0 instead of being dropped, so each argument keeps the position of its
// parameter. This reverses the step in `begin_inference` that turns 0 into `unbound_bind`.
std::vector<u32> bound_args(const inferred& s) {
  std::vector<u32> out;
  for (u32 b : s.binds) out.push_back(b == unbound_bind ? 0 : b);
  return out;
}

}  // namespace analyzer
