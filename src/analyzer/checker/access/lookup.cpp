// The members a type has under a name: its own declarations and those other
// modules add to it, fields reached through spread fields, the defaults of
// the traits it implements, what a trait asks for and what the bounds of a
// type parameter ask for.
#include "analyzer/checker/access/access.h"

#include "analyzer/checker/convert/convert.h"
#include "analyzer/checker/lookup.h"
#include "analyzer/checker/resolve.h"
#include "analyzer/checker/traits/traits.h"

namespace analyzer {

namespace {

// Each hop of `lookup` follows one alias. After sixteen types the search gives up with nothing, so
// an alias chain that never ends cannot hang it.
constexpr u32 lookup_steps = 16;
// Depth counts from 0 and is refused only above this limit, so `find_default` visits levels 0 to
// 16.
constexpr u32 default_depth = 16;
// Spread fields are followed at most this many levels deep, so that structs
// spreading one another cannot send the lookup round for ever.
constexpr u32 spread_depth = 16;

// The type is not unaliased here, so an alias that names a trait answers false.
bool is_trait(const checker& c, u32 type) {
  return type != 0 && c.types.kind_of(type) == ty::named && c.decls.kind(c.types.first_of(type)) == dk::trait_type;
}

// Declared ahead because `find_spread` and `lookup` call each other, passing `spreads` along to
// bound the recursion.
found lookup(checker& c, u32 type, u32 name, bool path, u32 spreads);

// Spread fields are tried in the order they are declared, and the first that leads to a field
// wins.
found find_spread(checker& c, u32 d, u32 type, u32 name, u32 spreads) {
  if (spreads >= spread_depth) return {};
  for (u32 f : c.decls.list_of(c.decls.children[d])) {
    if (c.decls.kind(f) != dk::field || !is_spread(c, f)) continue;
    resolve_decl(c, f);
    // The field's type is written with the struct's own parameters, so it takes the arguments of
    // `type` before anything is looked up in it.
    u32 ft = instantiated(c, c.decls.types[f], d, type);
    found hit = lookup(c, ft, renamed(c, f, name), false, spreads + 1);
    // Spreading lends fields only. A method or property found inside is dropped and the next
    // spread field is tried.
    if (hit.decl != 0 && c.decls.kind(hit.decl) == dk::field) return hit;
  }
  return {};
}

found lookup(checker& c, u32 type, u32 name, bool path, u32 spreads) {
  u32 t = type;
  for (u32 steps = 0; steps < lookup_steps && t != 0; ++steps) {
    u32 d = type_decl(c, t);
    // This comes before the kind is looked at, so what the declaration itself has under the name
    // wins over alias targets, bounds, spread fields and defaults.
    if (d != 0)
      if (u32 hit = member_here(c, d, name, path)) return {hit, t};
    u8 k = c.types.kind_of(t);
    if (k == ty::param) return find_in_bounds(c, t, name);
    if (k != ty::named) return {};
    switch (c.decls.kind(d)) {
      case dk::alias_type: {
        u32 next = alias_target(c, t);
        // An alias that leads to itself has nothing further to search.
        if (next == t) return {};
        t = next;
        continue;
      }
      case dk::struct_type: {
        // Spread fields come before trait defaults, so a field reached through a spread hides a
        // default method of the same name.
        found hit = find_spread(c, d, t, name, spreads);
        if (hit.decl != 0) return hit;
        return find_default(c, d, name, 0);
      }
      case dk::union_type: return find_default(c, d, name, 0);
      case dk::trait_type: {
        u32 m = trait_member(c, d, name);
        if (m == 0) return {};
        // The member may come from another trait than the one asked, so the owner returned is the
        // bound that declares it, not `t`.
        return {m, declaring_bound(c, t, m)};
      }
      default: return {};
    }
  }
  return {};
}

}  // namespace

// Gives 0 when no declaration under the name is seen from the code at hand, which lets `lookup` go
// on to spread fields and defaults.
u32 member_here(checker& c, u32 d, u32 name, bool path) {
  if (c.decls.added.count != 0 && !in_core(c, c.at.home) && c.cores_own == 0) {
    // A member that a module outside `core` adds under a name `core` already
    // gives the type shadows the `core` one where it is seen.
    if (u32 kept = first_seen(c, c.decls.added_member(d, name)); kept != 0 && visible(c, kept)) return kept;
  }
  return first_seen(c, path ? c.decls.path_member(d, name) : c.decls.member(d, name));
}

found find_member_of(checker& c, u32 type, u32 name, bool path) {
  if (type == 0 || name == 0) return {};
  // The declaration that looks into the type depends on it.
  if (c.at.decl != 0)
    if (u32 u = unalias(c, type)) depend(c, type_decl(c, u));
  return lookup(c, type, name, path, 0);
}

found find_member(checker& c, u32 type, u32 name) { return find_member_of(c, type, name, false); }

// Decides whether the code at hand knows of a member at all, which depends on the module that
// declares it; `visible` is a separate test.
bool member_seen(const checker& c, u32 d) {
  if (d == 0) return false;
  u32 o = c.decls.owners[d];
  // An accessor is owned by its property, so the walk goes up one level to compare modules with
  // the type that owns the property.
  if (o != 0 && c.decls.kind(o) == dk::property) {
    d = o;
    o = c.decls.owners[d];
  }
  if (o == 0) return true;
  u32 module = c.decls.modules[d];
  // A member declared in its type's own module needs no import. Builtin types are left out of this
  // rule and go on to the tests below.
  if (c.decls.kind(o) != dk::builtin && c.decls.modules[o] == module) return true;
  if (c.modules.within(c.at.home, module) || in_core(c, module)) return true;
  // A file index outside `units` counts as having no imports.
  u32 imports = c.at.file < c.units.size() ? c.units[c.at.file].imports : 0;
  if (imports != 0)
    for (u32 m : c.decls.list_view(imports))
      if (m == module) return true;
  return false;
}

// If the head is not seen, its overloads are walked for the first one that is. The result may
// therefore be another declaration than `x`.
u32 first_seen_slowly(const checker& c, u32 x) {
  if (x == 0 || member_seen(c, x)) return x;
  overload_walk w = c.decls.walk_overloads(x);
  for (u32 o = w.next(); o != 0; o = w.next())
    if (member_seen(c, o)) return o;
  return 0;
}

// Finds what a member added outside `core` stands in front of. It gives 0 for a member without an
// owner, one declared in `core`, or a name nobody added to the owner.
u32 core_behind(const checker& c, u32 d) {
  if (d == 0) return 0;
  u32 owner = c.decls.owners[d];
  if (owner == 0 || in_core(c, c.decls.modules[d])) return 0;
  u32 name = c.decls.names[d];
  if (c.decls.added_member(owner, name) == 0) return 0;
  return first_seen(c, c.decls.member_in(owner, name, false));
}

// The bounds written on the parameter are asked first, then those proved for it where the code
// stands, and last the enclosing trait when the parameter is its `self`.
found find_in_bounds(checker& c, u32 param_type, u32 name) {
  if (param_type == 0 || c.types.kind_of(param_type) != ty::param) return {};
  u32 p = c.types.first_of(param_type);
  resolve_decl(c, p);
  auto look = [&](u32 bound) -> found {
    if (!is_trait(c, bound)) return {};
    u32 m = trait_member(c, c.types.first_of(bound), name);
    return m == 0 ? found{} : found{m, declaring_bound(c, bound, m)};
  };
  for (u32 b : c.decls.list_of(c.decls.children[p]))
    if (found f = look(b); f.decl != 0) return f;
  // `proved_params` and `proved_bounds` run in parallel: entry `i` of one belongs to entry `i` of
  // the other.
  for (size_t i = 0; i < c.proved_params.size(); ++i)
    if (c.proved_params[i] == p)
      if (found f = look(c.proved_bounds[i]); f.decl != 0) return f;
  u32 owner = c.decls.owners[p];
  if (c.decls.names[p] == fixed::self && owner != 0 && c.decls.kind(owner) == dk::trait_type) {
    if (u32 m = trait_member(c, owner, name)) return {m, declaring_bound(c, c.decls.types[owner], m)};
  }
  return {};
}

// The search is depth first: all that the first trait is composed of is searched before the second
// trait is looked at.
found find_default(checker& c, u32 d, u32 name, u32 depth) {
  if (depth > default_depth) return {};
  for (u32 x : c.decls.list_of(composed_of(c, d))) {
    if (c.types.kind_of(x) != ty::named) continue;
    u32 xd = c.types.first_of(x);
    u32 m = c.decls.member(xd, name);
    // A member without a body is only a demand, so it does not end the search; a composed trait
    // may still supply the body.
    if (m != 0 && c.decls.kind(m) == dk::function && has_body(c, m) && trait_asks(c, m)) return {m, x};
    found deeper = find_default(c, xd, name, depth + 1);
    if (deeper.decl != 0) return deeper;
  }
  return {};
}

bool is_spread(const checker& c, u32 field) {
  if (field == 0 || c.decls.nodes[field] == 0) return false;
  u32 written = c.record_in(field, ri::field::type);
  return written != 0 && c.units[c.decls.files[field]].syn->node_kinds[written] == nk::spread;
}

// Translates a name used on the outer struct into the one the spread type uses. If a spread
// renames `x` to `px`, asking for `px` gives `x`; a name no rename introduces comes back
// unchanged.
u32 renamed(const checker& c, u32 field, u32 name) {
  if (!is_spread(c, field)) return name;
  u32 written = c.record_in(field, ri::field::type);
  const syntax& s = *c.units[c.decls.files[field]].syn;
  u32 renames = s.node_rights[written];
  if (renames == 0) return name;
  for (u32 r : s.run_view(renames)) {
    if (r == 0 || s.node_kinds[r] != nk::rename) continue;
    u32 fresh = s.node_lefts[r];
    if (fresh != 0 && s.name_at(s.node_tokens[fresh]) == name) return s.name_at(s.node_tokens[r]);
  }
  return name;
}

// Repeats the walk of `find_spread` but returns the spread field itself, so `check_reaches` can
// test its visibility. Order and conditions must stay in step with that walk. A member the struct
// declares itself gives 0.
u32 spread_of(checker& c, u32 type, u32 name) {
  u32 u = type == 0 ? 0 : unalias(c, type);
  if (u == 0 || c.types.kind_of(u) != ty::named) return 0;
  u32 d = c.types.first_of(u);
  if (c.decls.kind(d) != dk::struct_type || c.decls.member(d, name) != 0) return 0;
  for (u32 f : c.decls.list_of(c.decls.children[d])) {
    if (c.decls.kind(f) != dk::field || !is_spread(c, f)) continue;
    resolve_decl(c, f);
    u32 ft = instantiated(c, c.decls.types[f], d, u);
    // Starts at 1 because this loop already stands for the first level of spreading.
    found hit = lookup(c, ft, renamed(c, f, name), false, 1);
    if (hit.decl != 0 && c.decls.kind(hit.decl) == dk::field) return f;
  }
  return 0;
}

}  // namespace analyzer
