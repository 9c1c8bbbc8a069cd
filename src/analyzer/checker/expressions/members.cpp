// Members named after `::` in a type: its own declarations and those other
// modules add to it, fields reached through spread fields, the defaults of
// the traits it implements, and what a trait asks for.
#include "analyzer/checker/expressions/members.h"

#include "analyzer/checker/expressions/peers.h"
#include "analyzer/checker/lookup.h"
#include "analyzer/checker/resolve.h"
#include "analyzer/checker/traits/traits.h"

namespace analyzer {

namespace {

// Bounds how many aliases a lookup follows, so a chain that leads back to itself ends with nothing
// found.
constexpr u32 lookup_steps = 16;
constexpr u32 default_depth = 16;
constexpr u32 spread_depth = 8;
constexpr u32 module_chain = 64;

// Climbs from the module being checked to its parents, so a module counts as home for itself and
// for those nested in it. Module 0 ends the climb, after it has been compared.
bool in_home(const checker& c, u32 module) {
  u32 m = c.at.home;
  for (u32 steps = 0; steps < module_chain; ++steps) {
    if (m == module) return true;
    if (m == 0) return false;
    m = c.modules.parents[m];
  }
  return false;
}

// Whether a member that some module declares for a type is seen here.
bool member_seen(const checker& c, u32 d) {
  u32 o = c.decls.owners[d];
  // An accessor is owned by its property, so one step up reaches the property, whose owner is the
  // type to compare with.
  if (o != 0 && c.decls.kind(o) == dk::property) {
    d = o;
    o = c.decls.owners[d];
  }
  if (o == 0) return true;
  u32 module = c.decls.modules[d];
  // A member declared in its type's own module is seen wherever the type is. A builtin type is
  // left out of this rule, so its members have to pass by home, core or import.
  if (c.decls.kind(o) != dk::builtin && c.decls.modules[o] == module) return true;
  if (in_home(c, module) || c.in_core(module)) return true;
  u32 imports = c.units[c.at.file].imports;
  if (imports != 0)
    for (u32 m : c.decls.list_view(imports))
      if (m == module) return true;
  return false;
}

// The declaration itself when it is seen, else the first of its overloads
// that is.
u32 first_seen(const checker& c, u32 x) {
  if (x == 0 || member_seen(c, x)) return x;
  overload_walk w = c.decls.walk_overloads(x);
  for (u32 o = w.next(); o != 0; o = w.next())
    if (member_seen(c, o)) return o;
  return 0;
}

u32 member_here(checker& c, u32 d, u32 name, bool path) {
  // Outside the core modules, a visible added member goes before the type's own; one that is
  // hidden falls through to the ordinary lookup instead of failing it.
  if (!c.in_core(c.at.home) && c.cores_own == 0) {
    if (u32 kept = first_seen(c, c.decls.added_member(d, name)); kept != 0 && visible(c, kept)) return kept;
  }
  return first_seen(c, path ? c.decls.path_member(d, name) : c.decls.member(d, name));
}

bool has_body(const checker& c, u32 f) {
  // The body lies in record slot 0 for an accessor and in slot 5 for other functions.
  return c.decls.kind(f) == dk::function && c.record_in(f, c.decls.has(f, df::accessor) ? 0 : 5) != 0;
}

// Searches depth first in the order the traits are listed, and the first member that has a body
// and that its trait asks for wins. The depth limit ends traits that compose each other in a
// circle.
found find_default(checker& c, u32 d, u32 name, u32 depth) {
  if (depth > default_depth) return {};
  for (u32 x : c.decls.list_of(composed_of(c, d))) {
    if (c.types.kind_of(x) != ty::named) continue;
    u32 xd = c.types.first_of(x);
    u32 m = c.decls.member(xd, name);
    if (m != 0 && has_body(c, m) && trait_asks(c, m)) return {m, x};
    found deeper = find_default(c, xd, name, depth + 1);
    if (deeper.decl != 0) return deeper;
  }
  return {};
}

// The inner name a spread field's renames give for the name.
u32 renamed(checker& c, u32 field, u32 name) {
  u32 written = c.record_in(field, 2);
  if (written == 0) return name;
  // The field may be written in another file than the one being checked, so its nodes are read
  // from the syntax of its own file.
  const syntax& s = *c.units[c.decls.files[field]].syn;
  u32 renames = s.node_rights[written];
  if (renames == 0) return name;
  for (u32 r : s.run_view(renames)) {
    if (r == 0 || s.node_kinds[r] != nk::rename) continue;
    u32 fresh = s.node_lefts[r];
    // The left of a rename is the name seen from outside and its own token the inner one: a rename
    // of inner `x` to `px` gives `x` when asked for `px`.
    if (fresh != 0 && s.token_names[s.node_tokens[fresh]] == name) return s.token_names[s.node_tokens[r]];
  }
  return name;
}

found find_spread(checker& c, u32 d, u32 type, u32 name, u32 depth) {
  if (depth > spread_depth) return {};
  for (u32 f : c.decls.list_of(c.decls.children[d])) {
    if (c.decls.kind(f) != dk::field || !is_spread(c, f)) continue;
    resolve_decl(c, f);
    // Puts the owner's type arguments into the field's type before searching it. The search calls
    // back into `find_member_in` with one more level, which is what makes the depth limit work.
    u32 ft = instantiated(c, c.decls.types[f], d, type);
    found hit = find_member_in(c, ft, renamed(c, f, name), false, depth + 1);
    // Only fields come through a spread field; a method found there is passed over and the next
    // spread field is tried.
    if (hit.decl != 0 && c.decls.kind(hit.decl) == dk::field) return hit;
  }
  return {};
}

}  // namespace

bool is_spread(const checker& c, u32 field) {
  u32 written = c.record_in(field, 2);
  return written != 0 && c.units[c.decls.files[field]].syn->node_kinds[written] == nk::spread;
}

found find_member_in(checker& c, u32 type, u32 name, bool path, u32 depth) {
  u32 t = type;
  for (u32 steps = 0; steps < lookup_steps && t != 0; ++steps) {
    // The order decides what hides what: the type's own and added members first, then fields
    // reached through spread fields, then defaults of traits. An alias is tried for members of its
    // own before its target is.
    u32 d = c.type_decl(t);
    if (d != 0)
      if (u32 hit = member_here(c, d, name, path)) return {hit, t};
    if (c.types.kind_of(t) != ty::named) return {};
    switch (c.decls.kind(d)) {
      case dk::alias_type: {
        u32 next = alias_target(c, t);
        // An alias whose target is itself leads nowhere, so the lookup ends.
        if (next == t) return {};
        t = next;
        continue;
      }
      case dk::struct_type: {
        found hit = find_spread(c, d, t, name, depth);
        if (hit.decl != 0) return hit;
        return find_default(c, d, name, 0);
      }
      case dk::union_type: return find_default(c, d, name, 0);
      case dk::trait_type: {
        u32 m = trait_member(c, d, name);
        if (m == 0) return {};
        return {m, declaring_bound(c, t, m)};
      }
      default: return {};
    }
  }
  return {};
}

}  // namespace analyzer
