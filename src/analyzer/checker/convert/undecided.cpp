#include "analyzer/checker/convert/undecided.h"

#include <vector>

#include "analyzer/checker/convert/convert.h"
#include "analyzer/checker/resolve.h"

namespace analyzer {

namespace {

constexpr u32 closing_depth = 16;
constexpr u32 reference_limit = 8;

// Whether the declaration writes a list of traits after its name.
bool writes_traits(const checker& c, u32 decl) {
  u32 run = c.record_in(decl, 3);
  return run != 0 && c.units[c.decls.files[decl]].syn->run_length(run) != 0;
}

bool is_trait_type(const checker& c, u32 t) { return named_kind(c, t) == dk::trait_type; }

// One bound against the traits asked for.
answer bound_answer(const checker& c, u32 bound, std::span<const u32> traits) {
  if (!is_trait_type(c, bound)) return answer::no;
  u32 d = c.types.first_of(bound);
  for (u32 t : traits)
    if (t != 0 && t == d) return answer::yes;
  return writes_traits(c, d) ? answer::unknown : answer::no;
}

// The bounds of a type parameter declaration: its own, those proved around
// the code, and a trait's `self` bounded by its trait.
template <typename F>
answer over_bounds(checker& c, u32 param, F&& each) {
  resolve_decl(c, param);
  bool unknown = false;
  auto take = [&](u32 bound) {
    answer a = each(bound);
    if (a == answer::unknown) unknown = true;
    return a == answer::yes;
  };
  std::vector<u32> bounds = c.decls.list_of(c.decls.children[param]);
  for (u32 b : bounds)
    if (take(b)) return answer::yes;
  for (size_t i = 0; i < c.proved_params.size(); ++i)
    if (c.proved_params[i] == param && take(c.proved_bounds[i])) return answer::yes;
  u32 owner = c.decls.owners[param];
  if (c.decls.names[param] == fixed::self && owner != 0 && c.decls.kind(owner) == dk::trait_type &&
      take(c.decls.types[owner]))
    return answer::yes;
  return unknown ? answer::unknown : answer::no;
}

answer closing_at(checker& c, u32 t, u32 depth) {
  if (t == 0 || c.types.is_untyped(t) || depth > closing_depth) return answer::no;
  u32 u = unalias(c, t);
  if (u == 0) return answer::no;
  u32 owning = c.std_decl(word::owning);
  switch (c.types.kind_of(u)) {
    case ty::fixed: return closing_at(c, c.types.first_of(u), depth + 1);
    case ty::named: {
      u8 k = named_kind(c, u);
      if (k != dk::struct_type && k != dk::union_type) return answer::no;
      // Whether the type names `owning` and has a usable `close` is decided
      // with trait composition; a type that writes no traits does not.
      bool unknown = owning != 0 && writes_traits(c, c.types.first_of(u));
      for (u32 f : field_types(c, u)) {
        answer a = closing_at(c, f, depth + 1);
        if (a == answer::yes) return a;
        if (a == answer::unknown) unknown = true;
      }
      return unknown ? answer::unknown : answer::no;
    }
    case ty::param: {
      if (owning == 0) return answer::no;
      u32 wanted[1] = {owning};
      return bounded_by_any(c, u, wanted);
    }
    default: return answer::no;
  }
}

}  // namespace

answer bounded_by_any(checker& c, u32 param_type, std::span<const u32> traits) {
  if (param_type == 0 || c.types.kind_of(param_type) != ty::param) return answer::no;
  bool any = false;
  for (u32 t : traits) any |= t != 0;
  if (!any) return answer::no;
  return over_bounds(c, c.types.first_of(param_type), [&](u32 b) { return bound_answer(c, b, traits); });
}

answer implements(checker& c, u32 type, u32 trait_type) {
  u32 u = unalias(c, type);
  if (u == 0 || trait_type == 0) return answer::no;
  if (u == trait_type) return answer::yes;
  if (c.types.kind_of(u) != ty::param) return answer::unknown;
  // A bound naming the trait with other arguments, or one that composes
  // further traits, is decided with satisfaction.
  return over_bounds(c, c.types.first_of(u), [&](u32 b) {
    if (b == trait_type) return answer::yes;
    if (!is_trait_type(c, b)) return answer::no;
    u32 d = c.types.first_of(b);
    return d == c.types.first_of(trait_type) || writes_traits(c, d) ? answer::unknown : answer::no;
  });
}

answer closing(checker& c, u32 type) { return closing_at(c, type, 0); }

u32 through_references(checker& c, u32 type) {
  u32 t = type;
  for (u32 i = 0; i < reference_limit; ++i) {
    u32 u = unalias(c, t);
    if (u == 0 || c.types.kind_of(u) != ty::reference) break;
    t = c.types.first_of(u);
  }
  return t;
}

}  // namespace analyzer
