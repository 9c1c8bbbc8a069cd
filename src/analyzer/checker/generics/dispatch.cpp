// What a trait reference reaches: the members of the referred type that fill
// the trait's slots, and the instances those need. A method of a generic
// type, or a default made per trait instance, that only a trait reference
// calls is made and checked here with every other instance, so that its
// notes are given before anything is lowered.
#include <vector>

#include "analyzer/checker/access/access.h"
#include "analyzer/checker/convert/convert.h"
#include "analyzer/checker/generics/generics.h"
#include "analyzer/checker/resolve.h"
#include "analyzer/checker/traits/traits.h"

namespace analyzer {

namespace {

// Trait composition is followed this many levels down, as the tables are.
constexpr u32 composition_depth = 16;
// References followed to the value a trait reference refers to.
constexpr u32 reference_levels = 8;

// The trait's methods in slot order: those of the traits it composes first,
// depth first, then its own methods and accessors; each once.
void collect_slots(checker& c, std::vector<u32>& slots, u32 trait, u32 depth) {
  if (depth > composition_depth || trait == 0) return;
  auto add = [&](u32 d) {
    for (u32 x : slots)
      if (x == d) return;
    slots.push_back(d);
  };
  for (u32 composed : c.decls.list_of(composed_of(c, trait)))
    if (composed != 0) collect_slots(c, slots, c.types.first_of(composed), depth + 1);
  for (u32 child : c.decls.list_of(c.decls.children[trait])) {
    u8 kind = c.decls.kind(child);
    if (kind == dk::function) {
      add(child);
    } else if (kind == dk::property) {
      for (u32 accessor : c.decls.list_of(c.decls.children[child])) add(accessor);
    }
  }
}

// The trait that asks for the member, 0 when none does.
u32 asking_trait(const checker& c, u32 member) {
  if (!trait_asks(c, member)) return 0;
  u32 owner = c.decls.owners[member];
  if (owner != 0 && c.decls.kind(owner) == dk::property) owner = c.decls.owners[owner];
  return owner;
}

// The named type of the method's owner that a receiver of the type reaches
// it through: the type itself, its settled type (a text literal's), or the
// owner the member lookup finds (a spread field's type); 0 when none.
u32 owner_type(checker& c, u32 method, u32 receiver_type) {
  u32 member = method;
  u32 decl = c.decls.owners[member];
  if (c.decls.has(method, df::accessor) && decl != 0) {
    member = decl;
    decl = c.decls.owners[member];
  }
  auto owned = [&](u32 t) {
    u32 u = t == 0 ? 0 : unalias(c, t);
    return u != 0 && c.types.kind_of(u) == ty::named && c.types.first_of(u) == decl ? u : 0;
  };
  if (u32 u = owned(settle(c, receiver_type))) return u;
  return owned(find_member_of(c, receiver_type, c.decls.names[member], false).owner);
}

}  // namespace

u32 owner_instance(checker& c, u32 method, u32 receiver_type, u32 node) {
  if (method == 0 || !c.decls.has(method, df::generic) || own_param_count(c, method) != 0) return 0;
  u32 r = owner_type(c, method, receiver_type);
  if (r == 0) return 0;
  // The owner's arguments stand for its parameters, which the method takes
  // as its own.
  std::vector<u32> args = c.types.parts_of(r);
  if (args.empty() || c.decls.list_length(c.decls.params[method]) != args.size()) return 0;
  return instance_of(c, method, args, node);
}

u32 implementing_member(checker& c, u32 type, u32 method, u32 trait_type) {
  u32 member = find_member_of(c, type, c.decls.names[method], false).decl;
  if (member == 0) return 0;
  if (c.decls.has(method, df::accessor)) {
    if (c.decls.kind(member) != dk::property) return 0;
    return c.decls.has(method, df::setter) ? property_setter(c, member) : property_reader(c, member, false);
  }
  resolve_decl(c, method);
  u32 bound = bound_for(c, trait_type, asking_trait(c, method));
  u32 wanted = unalias(c, trait_in_terms(c, c.decls.types[method], c.decls.owners[method], bound, type));
  u32 n = c.types.part_count(wanted);
  bool mut_this = c.decls.has(method, df::mut_this);
  // Of the overloads with a receiver, the one with the trait method's
  // parameter count and `mut this`; else the first with that count; else
  // the first.
  u32 first = 0, counted = 0;
  for (u32 d = member; d != 0; d = c.decls.overloads[d]) {
    if (c.decls.kind(d) != dk::function || !c.decls.has(d, df::method)) continue;
    resolve_decl(c, d);
    if (first == 0) first = d;
    if (c.types.part_count(unalias(c, c.decls.types[d])) != n) continue;
    if (counted == 0) counted = d;
    if (c.decls.has(d, df::mut_this) == mut_this) return d;
  }
  return counted != 0 ? counted : first;
}

void reach_dispatch(checker& c, u32 type, u32 trait_type, u32 node) {
  u32 t = type == 0 ? 0 : unalias(c, type);
  u32 q = trait_type == 0 ? 0 : unalias(c, trait_type);
  if (t == 0 || q == 0 || named_kind(c, q) != dk::trait_type || c.types.is_open(t) || c.types.is_open(q)) return;
  u8 k = c.types.kind_of(t);
  if (k == ty::reference || k == ty::param || named_kind(c, t) == dk::trait_type) return;
  u64 key = u64(t) << 32 | q;
  if (c.generics.dispatched.get_or(key, 0) != 0) return;
  c.generics.dispatched.set(key, 1);
  std::vector<u32> slots;
  collect_slots(c, slots, c.types.first_of(q), 0);
  for (u32 method : slots) {
    u32 j = implementing_member(c, t, method, q);
    if (j != 0 && asking_trait(c, j) == 0) {
      // The type's own member: an instance when the type is generic; one
      // of `core`'s given bodies needs none.
      if (!c.decls.has(j, df::intrinsic)) owner_instance(c, j, t, node);
      continue;
    }
    u32 with = has_body(c, method) ? method : j != 0 && has_body(c, j) ? j : 0;
    if (with == 0) continue;
    // A default body: made per instance of a generic trait, else checked
    // once with its trait.
    default_instance(c, with, bound_for(c, q, asking_trait(c, with)), t, {});
  }
}

void reach_trait_reference_slowly(checker& c, u32 from, u32 to, u32 node) {
  // Code checked with notes dropped is a trial, or a case of generic code
  // that never runs: what it would reach is not the program's.
  if (c.outcome.quiet > 0 || from == 0 || to == 0) return;
  u32 r = unalias(c, to);
  if (r == 0 || c.types.kind_of(r) != ty::reference) return;
  u32 trait = unalias(c, c.types.first_of(r));
  if (named_kind(c, trait) != dk::trait_type) return;
  // The value referred to, through the references a lowered conversion
  // reads through.
  u32 v = unalias(c, from);
  for (u32 level = 0; v != 0 && c.types.kind_of(v) == ty::reference && level < reference_levels; ++level)
    v = unalias(c, c.types.first_of(v));
  if (v == 0 || c.types.kind_of(v) == ty::reference) return;
  reach_dispatch(c, v, trait, node);
}

}  // namespace analyzer
