// Trait satisfaction: the memo, the decisions by shape, the structural
// check member by member, and what a reference can reach of a trait.
#include "analyzer/checker/traits/satisfy.h"

#include <vector>

#include "analyzer/checker/convert/convert.h"
#include "analyzer/checker/convert/undecided.h"
#include "analyzer/checker/access/access.h"
#include "analyzer/checker/named.h"
#include "analyzer/checker/resolve.h"
#include "analyzer/checker/statements/statements.h"
#include "analyzer/checker/traits/traits.h"

namespace analyzer {

namespace {

// Depths 0 to 16 are searched. Past that, `unreached` gives back the trait itself, which is
// nonzero, so a composition too deep to follow counts as out of reach.
constexpr u32 unreached_depth = 16;
constexpr u32 satisfy_nesting = 64;

// The name alone is not enough: the declaration must also be the one `std_decl` gives for the
// word, so a different trait that happens to share the name is not taken for it.
bool is_word(checker& c, u32 decl, u32 w) { return c.decls.names[decl] == w && std_decl(c, w) == decl; }

bool integral(u8 k) { return k == ty::signed_ || k == ty::unsigned_; }

bool enum_named(const checker& c, u32 u) { return named_kind(c, u) == dk::enum_type; }

// A question whose answer rests on what is not worked out here: counted as
// unchecked and answered true, so that it never makes a note of its own.
bool unsettled(checker& c) {
  c.unsupported();
  return true;
}

// Whether the method the type answers without a declaration is the asked
// one.
bool builtin_meets(checker& c, u32 t, u32 m, u32 want) {
  // The built-in method's type goes through `as_writing` before the comparison, so that a member
  // asked with `mut this` does not fail on the receiver alone.
  u32 b = builtin_method(c, t, c.decls.names[m]);
  return b != 0 && same_signature(c, as_writing(c, b, m), want);
}

// A method's type seen through the type it was found in: the parameters
// its receiver's type is written over (the owner's, or the method's own when
// it is declared outside the owner) become that type's arguments.
u32 own_method_type(checker& c, u32 method, u32 owner_type) {
  u32 t = c.decls.types[method];
  u32 o = c.decls.owners[method];
  // Substitution makes sense only when `owner_type` is an instance of the method's own owner. In
  // other cases, and when the type is not open, the type is returned as it stands.
  if (t == 0 || !c.types.is_open(t) || owner_type == 0 || c.types.kind_of(owner_type) != ty::named ||
      c.types.first_of(owner_type) != o)
    return t;
  u32 receiver = 0;
  if (c.decls.has(method, df::method) && c.types.kind_of(t) == ty::function && c.types.part_count(t) != 0) {
    receiver = c.types.part_at(t, 0);
    if (c.types.kind_of(receiver) == ty::reference || c.types.kind_of(receiver) == ty::pointer)
      receiver = c.types.first_of(receiver);
  }
  // With no receiver written over the owner, there are no parameters to read off it, so the
  // owner's arguments are put in by `instantiated` instead.
  if (receiver == 0 || c.types.kind_of(receiver) != ty::named || c.types.first_of(receiver) != o)
    return instantiated(c, t, o, owner_type);
  std::vector<u32> from, to;
  u32 n = c.types.part_count(receiver);
  for (u32 i = 0; i < n && i < c.types.part_count(owner_type); ++i) {
    u32 part = c.types.part_at(receiver, i);
    // Parts are paired by position and concrete ones are skipped. With a receiver `Box<U>` and the
    // owner type `Box<int32>`, `U` goes to `from` and `int32` to `to`, so a result written `U`
    // becomes `int32`.
    if (c.types.kind_of(part) != ty::param) continue;
    from.push_back(c.types.first_of(part));
    to.push_back(c.types.part_at(owner_type, i));
  }
  return from.empty() ? t : c.types.substitute(t, from, to);
}

// A signature still being worked out (the question was asked while it
// resolves) cannot be compared yet.
bool resolving(const checker& c, u32 d) { return c.decls.states[d] == ds::resolving; }

bool meets_function(checker& c, u32 t, u32 r, u32 m) {
  if (resolving(c, m)) return unsettled(c);
  resolve_decl(c, m);
  // The asked signature is read for this trait type and this implementing type first; both sides
  // have to be in the same terms before `same_signature` can compare them.
  u32 want = trait_in_terms(c, c.decls.types[m], c.decls.owners[m], r, t);
  u32 u = unalias(c, t);
  found f = find_member_of(c, t, c.decls.names[m], false);
  if (f.decl == 0 || c.decls.kind(f.decl) != dk::function) return builtin_meets(c, t, m, want);
  // For a numeric type the built-in method is tried even though a declaration was found, so a
  // declared function of the same name does not hide it.
  if (u != 0 && c.types.is_numeric(u) && builtin_meets(c, t, m, want)) return true;
  bool wants_method = c.decls.has(m, df::method);
  bool defaults = gives_defaults(c, m);
  std::vector<u32> candidates;
  // At most two overload sets are gathered: the one found, and the one `core_behind` gives behind
  // it.
  for (u32 first = f.decl, round = 0; first != 0 && round < 2; first = core_behind(c, first), ++round) {
    overload_walk w = c.decls.walk_overloads(first);
    for (u32 cand = w.next(); cand != 0; cand = w.next()) candidates.push_back(cand);
  }
  for (u32 cand : candidates) {
    if (c.decls.kind(cand) != dk::function || !member_seen(c, cand)) continue;
    if (resolving(c, cand)) return unsettled(c);
    resolve_decl(c, cand);
    u32 have;
    // A candidate declared in a trait is written in that trait's terms, so it is read through the
    // trait type that `t` implements. One found on a type is read through the owner it was found
    // in.
    if (u32 e = enclosing_trait(c, cand))
      have = trait_in_terms(c, c.decls.types[cand], c.decls.owners[cand], implemented(c, t, e), t);
    else
      have = own_method_type(c, cand, f.owner);
    // A method that only reads its receiver may stand in for one asked with `mut this`, so its
    // receiver is lifted to a writing reference. A candidate that is itself `mut this` is left
    // alone and still has to match a reading request as it is.
    if (c.decls.has(cand, df::method) && !c.decls.has(cand, df::mut_this)) have = as_writing(c, have, m);
    if (c.decls.has(cand, df::method) != wants_method || !same_signature(c, have, want)) continue;
    // This candidate depends on bounds over the owner's arguments. They are checked silently (node
    // 0), and a failure moves on to the next overload instead of rejecting the type. Open owners
    // are not checked here.
    if (c.decls.has(cand, df::bounding)) {
      u32 o = unalias(c, f.owner);
      if (o != 0 && c.types.kind_of(o) == ty::named && !c.types.is_open(o) &&
          !check_args_bounds(c, cand, c.decls.params[cand], c.types.parts_of(o), 0))
        continue;
    }
    // When the trait member gives defaults, a caller may leave those arguments out, so the
    // candidate may not require more. If the member requires 1 and the candidate 2, `2 <= 1` fails
    // and the search goes on.
    if (!defaults || required_params(c, cand) <= required_params(c, m)) return true;
  }
  return builtin_meets(c, t, m, want);
}

// The rows of the word traits that the shape of a type decides. Answers
// whether the trait is one of them; the decision goes to `out`.
bool by_shape(checker& c, u32 u, u32 d, bool& out) {
  u8 k = c.types.kind_of(u);
  auto bounded = [&]() { return param_bounded(c, u, d); };
  u32 w = c.decls.names[d];
  // False means "not decided here" and leaves `out` untouched; it does not mean that the trait is
  // unsatisfied. The caller must read `out` only after true.
  if (std_decl(c, w) != d) return false;
  switch (w) {
    case word::integer: out = integral(k) || bounded(); return true;
    case word::real: out = k == ty::floating || bounded(); return true;
    case word::ordinal: {
      if (integral(k) || enum_named(c, u) || bounded()) {
        out = true;
        return true;
      }
      // A parameter bounded by `integer` counts as ordinal too, which needs its own question
      // because `bounded` asks about `ordinal` alone.
      u32 in = std_decl(c, word::integer);
      out = in != 0 && param_bounded(c, u, in);
      return true;
    }
    case word::pointer: out = k == ty::pointer || bounded(); return true;
    case word::signature: out = signature_function(c, u) != 0 || bounded(); return true;
    case word::reference: out = k == ty::reference || bounded(); return true;
    case word::array: out = k == ty::fixed || bounded(); return true;
    case word::generic: out = (k == ty::named && c.types.part_count(u) != 0) || bounded(); return true;
    case word::closeable: {
      // A parameter has no concrete shape to inspect, so its bounds decide. A bound by `owning` is
      // accepted as well as one by `closeable`.
      if (k == ty::param || k == ty::pack) {
        u32 owning = std_decl(c, word::owning);
        out = bounded() || (owning != 0 && param_bounded(c, u, owning));
        return true;
      }
      out = closes(c, u);
      return true;
    }
    case word::zeroable: {
      if (k == ty::param || k == ty::pack) {
        out = bounded();
        return true;
      }
      out = has_zero(c, u, 0);
      return true;
    }
    case word::lockfree:
      out = integral(k) || k == ty::boolean || enum_named(c, u) || k == ty::pointer || bounded();
      return true;
    default: return false;
  }
}

}  // namespace

bool gives_defaults(const checker& c, u32 f) {
  if (c.decls.has(f, df::accessor)) return false;
  u32 run = c.record_in(f, ri::function::params);
  if (run == 0) return false;
  // Defaults are read from the syntax of the file that declares the function, so this works before
  // the function is resolved.
  const syntax& s = *c.units[c.decls.files[f]].syn;
  for (u32 param : s.run_view(run))
    if (param != 0 && s.record(param, ri::param::init) != 0) return true;
  return false;
}


bool satisfies(checker& c, u32 t, u32 r) {
  if (t == 0 || r == 0) return true;
  // Both ids fit in one key, the type in the high half: type 3 and trait type 5 give 0x300000005.
  u64 key = (u64(t) << 32) | r;
  if (std::optional<u32> known = c.memos.satisfied.get(key)) return *known != 0;
  // Questions within questions that never come back to the same pair (each
  // through a larger type) end here, left unchecked.
  if (c.depths.satisfying >= satisfy_nesting) return unsettled(c);
  // The provisional yes is stored before the work starts. A type whose members lead back to the
  // same pair finds this entry and ends the recursion; without it the question would repeat until
  // the nesting limit.
  c.memos.satisfied.set(key, 1);
  u32 skipped = c.outcome.skipped;
  ++c.depths.satisfying;
  bool answer = works_out(c, t, r);
  --c.depths.satisfying;
  // An open type's answer rests on the bounds in force and is not kept; nor
  // is one that rests on what is left unchecked, so that each later
  // question is counted too.
  if (c.types.is_open(t) || c.outcome.skipped != skipped)
    c.memos.satisfied.remove(key);
  else
    c.memos.satisfied.set(key, answer ? 1 : 0);
  return answer;
}

bool works_out(checker& c, u32 t, u32 r) {
  if (t == 0 || r == 0 || c.types.kind_of(r) != ty::named) return true;
  u32 d = c.types.first_of(r);
  u32 u = unalias(c, t);
  if (u == 0) return true;
  bool shaped = false;
  if (by_shape(c, u, d, shaped)) return shaped;
  u8 k = c.types.kind_of(u);
  if (k == ty::param || k == ty::pack) return param_bounded(c, u, d);
  bool owning = is_word(c, d, word::owning), attribute = is_word(c, d, word::attribute);
  // A reference satisfies a trait through its target when nothing in the trait is out of its reach
  // and the target satisfies it. Otherwise the reference goes on to the checks below in its own
  // right.
  if (k == ty::reference && !owning && !attribute && unreached(c, d, c.types.second_of(u) != 0, 0) == 0 &&
      satisfies(c, c.types.first_of(u), r))
    return true;
  if (named_kind(c, u) == dk::trait_type && composes(c, u, d, 0)) return true;
  // Having the right members does not make a type `owning`: it must name the trait, and its
  // members are still checked afterwards. For `attribute`, naming it settles the question.
  if (owning && !names_trait(c, u, d)) return false;
  if (attribute) return names_trait(c, u, d);
  resolve_decl(c, d);
  for (u32 m : c.decls.list_of(c.decls.children[d])) {
    // Optional members and functions with a body ask nothing of the type.
    if (c.decls.has(m, df::optional) || (c.decls.kind(m) == dk::function && has_body(c, m))) continue;
    if (!meets(c, t, r, m)) return false;
  }
  // Composed traits are rewritten for this trait type before they are asked. If `A<T>` composes
  // `B<T>` and `r` is `A<int32>`, the next question is about `B<int32>`.
  for (u32 x : c.decls.list_of(composed_of(c, d)))
    if (!satisfies(c, t, trait_in_terms(c, x, d, r, t))) return false;
  return true;
}

bool meets(checker& c, u32 t, u32 r, u32 m) {
  u32 owner = c.decls.owners[m];
  bool core = owner != 0 && in_core(c, c.decls.modules[owner]);
  // `cores_own` is raised while a core trait's member is looked up and lowered before returning.
  // The cases therefore set `answer` and break; an early return would leave the count raised.
  if (core) ++c.cores_own;
  bool answer = true;
  switch (c.decls.kind(m)) {
    case dk::variable: {
      u32 f = find_member_of(c, t, c.decls.names[m], false).decl;
      answer = f != 0 && c.decls.kind(f) == dk::variable;
      break;
    }
    case dk::property: {
      u32 f = find_member_of(c, t, c.decls.names[m], false).decl;
      answer = f != 0 && c.decls.kind(f) == dk::property;
      break;
    }
    case dk::assoc_type: {
      u32 f = find_member_of(c, t, c.decls.names[m], true).decl;
      // An associated type that has a target in the trait is met even when the type declares none.
      answer = (f != 0 && dk::is_type(c.decls.kind(f))) || c.decls.targets[m] != 0;
      break;
    }
    case dk::function: answer = meets_function(c, t, r, m); break;
    default: break;
  }
  if (core) --c.cores_own;
  return answer;
}

bool same_signature(checker& c, u32 a, u32 b) {
  // Types are interned, so equal ids are the same type and unequal function types still need the
  // closer comparison.
  if (a == b) return true;
  if (a == 0 || b == 0 || c.types.kind_of(a) != ty::function || c.types.kind_of(b) != ty::function) return false;
  return c.types.second_of(a) == c.types.second_of(b) && same_function(c, a, b);
}

u32 as_writing(checker& c, u32 f, u32 m) {
  if (!c.decls.has(m, df::mut_this) || f == 0 || c.types.kind_of(f) != ty::function || c.types.part_count(f) == 0)
    return f;
  std::vector<u32> params = c.types.parts_of(f);
  if (c.types.kind_of(params[0]) != ty::reference) return f;
  // A new function type is interned with the changed receiver; the one passed in is shared and
  // stays as it was.
  params[0] = c.types.reference(c.types.first_of(params[0]), true);
  return c.types.function(c.types.first_of(f), params, c.types.second_of(f) != 0);
}

u32 unreached(checker& c, u32 d, bool writes, u32 depth) {
  if (depth > unreached_depth) return d;
  u32 s = c.decls.types[self_decl(c, d)];
  resolve_decl(c, d);
  for (u32 x : c.decls.list_of(c.decls.children[d])) {
    resolve_decl(c, x);
    u8 k = c.decls.kind(x);
    // Through a writing reference a property is reachable. Through a reading one it falls to the
    // test below that returns whatever is not a function.
    if (k == dk::property && writes) continue;
    if (k == dk::assoc_type) continue;
    if (k == dk::function && c.decls.has(x, df::mut_this) && c.decls.has(x, df::optional) && !writes) continue;
    if (k == dk::function && has_body(c, x) && typed_default(c, x)) continue;
    if (k != dk::function) return x;
    if (!c.decls.has(x, df::method)) return x;
    if (c.decls.has(x, df::mut_this) && !writes) return x;
    u32 ft = c.decls.types[x];
    if (ft == 0 || c.types.kind_of(ft) != ty::function) continue;
    // A result that mentions `self` would speak of the target type, not of the reference, so such
    // a member is out of reach.
    if (mentions(c, c.types.first_of(ft), s, 0)) return x;
    u32 n = c.types.part_count(ft);
    // Part 0 is the receiver and is skipped. A parameter that is exactly a reference to `self` is
    // accepted; `self` by value, or nested in another type, is not.
    for (u32 i = 1; i < n; ++i) {
      u32 p = c.types.part_at(ft, i);
      bool by_reference = c.types.kind_of(p) == ty::reference && c.types.first_of(p) == s;
      if (!by_reference && mentions(c, p, s, 0)) return x;
    }
  }
  for (u32 x : c.decls.list_of(composed_of(c, d)))
    if (u32 r = unreached(c, c.types.first_of(x), writes, depth + 1)) return r;
  return 0;
}

}  // namespace analyzer
