// The candidates after `.` (the members of the value before it) and after
// `::` (what the path before it holds).
#include "analyzer/checker/access/access.h"
#include "analyzer/checker/convert/convert.h"
#include "analyzer/checker/expressions/expressions.h"
#include "analyzer/checker/lookup.h"
#include "analyzer/checker/resolve.h"
#include "analyzer/checker/steps.h"
#include "analyzer/checker/traits/traits.h"
#include "analyzer/listing.h"
#include "analyzer/queries/completion.h"

namespace analyzer {

namespace {

// Limits that let the searches end even when declarations refer to themselves: aliases followed
// from one type, levels of spread fields or composed traits, overloads looked at under one name,
// and path segments read before the cursor.
constexpr u32 passes = 16;
constexpr u32 nesting = 16;
constexpr u32 chain_steps = 64;
constexpr u32 path_segments = 16;

// Each key holds the owner in its high 32 bits, so finding an owner's values means passing over
// the whole map. The result follows slot order, not the order in which the members were written.
std::vector<u32> owned_values(const keymap& map, u32 owner) {
  std::vector<u32> out;
  for (u64 slot = 0; slot < map.capacity(); ++slot) {
    u64 key = map.key_at(slot);
    if (key == keymap::empty_key || (key >> 32) != owner) continue;
    out.push_back(map.value_at(slot));
  }
  return out;
}

// The traits a struct, union or trait is composed of, as declarations.
std::vector<u32> composed_traits(checker& c, u32 d) {
  // This must run before the memo is read, as it prepares the list; a memo of 0 means nothing is
  // composed.
  resolve_composed(c, d);
  std::vector<u32> traits;
  u32 list = c.memos.composed.get_or(d, 0);
  if (list == 0) return traits;
  for (u32 t : c.decls.list_of(list))
    if (u32 td = type_decl(c, t)) traits.push_back(td);
  return traits;
}

bool is_alias_type(const checker& c, u32 t) {
  return t != 0 && c.types.kind_of(t) == ty::named && c.decls.kind(c.types.first_of(t)) == dk::alias_type;
}

}  // namespace

// Looks through one pointer, then offers what the type has and, for an alias, goes on to its
// target. A value whose type is an alias of a struct is thus offered the alias's own members in
// the first pass and the struct's fields and members in the second.
void offer_value(checker& c, offering& o, u32 t) {
  t = reached(c, t);
  if (t != 0 && c.types.kind_of(t) == ty::pointer) t = c.types.first_of(t);
  for (u32 pass = 0; pass < passes && t != 0; ++pass) {
    if (c.types.kind_of(t) == ty::param) {
      // A type parameter has no members of its own: candidates come from the traits bounding it
      // and, for `self` inside a trait, from that trait as well.
      u32 p = c.types.first_of(t);
      for (u32 bound : c.decls.list_of(c.decls.children[p]))
        if (u32 trait = type_decl(c, bound)) offer_trait(c, o, trait, 0);
      u32 owner = c.decls.owners[p];
      if (c.decls.names[p] == fixed::self && owner != 0 && c.decls.kind(owner) == dk::trait_type)
        offer_trait(c, o, owner, 0);
      return;
    }
    if (u32 d = type_decl(c, t)) {
      u8 k = c.decls.kind(d);
      // Fields need their own call, because offer_members leaves them out in its instance form.
      if (k == dk::struct_type || k == dk::union_type) offer_fields(c, o, d, 0);
      offer_members(c, o, d, true);
      if (k == dk::struct_type || k == dk::union_type)
        for (u32 trait : composed_traits(c, d)) offer_trait(c, o, trait, 0);
      if (k == dk::trait_type) offer_trait(c, o, d, 0);
    }
    if (!is_alias_type(c, t)) return;
    t = alias_target(c, t);
  }
}

// With `instance` set, only methods, accessors and properties fit; without it, all kinds but
// fields do, and nested declarations follow. Each name is offered once, by the first overload that
// fits and can be seen: if a plain function precedes a method of the same name, the method is what
// `.` offers.
void offer_members(checker& c, offering& o, u32 d, bool instance) {
  std::vector<u32> members = owned_values(c.decls.members, d);
  std::vector<u32> nested = owned_values(c.decls.nested, d);
  for (u32 m : members) {
    overload_walk chain = c.decls.walk_overloads(m);
    chain.budget = chain_steps;
    for (u32 x = chain.next(); x != 0; x = chain.next()) {
      u8 k = c.decls.kind(x);
      bool fits = instance ? (k == dk::function && (c.decls.has(x, df::method) || c.decls.has(x, df::accessor))) ||
                                 k == dk::property
                           : k != dk::field;
      if (!fits || !visible(c, x) || !member_seen(c, x)) continue;
      offer_decl(c, o, x);
      break;
    }
  }
  if (instance) return;
  for (u32 n : nested)
    if (visible(c, n)) offer_decl(c, o, n);
}

void offer_fields(checker& c, offering& o, u32 d, u32 depth) {
  if (depth > nesting) return;
  for (u32 m : c.decls.list_of(c.decls.children[d])) {
    if (c.decls.kind(m) != dk::field || !visible(c, m)) continue;
    offer_decl(c, o, m);
    // A spread field lends out the fields of the struct it holds, so those are offered as well.
    // The depth limit stops a struct that spreads itself.
    if (!is_spread(c, m)) continue;
    // The field's type is read just below, so the field has to be resolved first.
    resolve_decl(c, m);
    u32 inner = type_decl(c, reached(c, c.decls.types[m]));
    if (inner != 0 && c.decls.kind(inner) == dk::struct_type) offer_fields(c, o, inner, depth + 1);
  }
}

void offer_trait(checker& c, offering& o, u32 d, u32 depth) {
  if (d == 0 || depth > nesting || c.decls.kind(d) != dk::trait_type) return;
  offer_members(c, o, d, true);
  for (u32 trait : composed_traits(c, d)) offer_trait(c, o, trait, depth + 1);
}

// Reads the path backwards from `colon`, the offset where the text before the last `::` ends, and
// then resolves it forwards. For `a::b<c>::` the segments are gathered as `b`, `a`, so the last
// element is where resolving starts.
void offer_path(checker& c, offering& o, std::string_view text, u32 colon) {
  std::vector<u32> segments;  // nearest the cursor first
  u32 p = colon;
  while (segments.size() < path_segments) {
    // Skips generic arguments by counting brackets back to the matching `<`, so `a<b<c>>` leaves
    // `a`. The first byte read is a `>`, which keeps the count above zero when a `<` lowers it. A
    // `::` written before the `<` is skipped too.
    if (p > 0 && text[p - 1] == '>') {
      u32 count = 0;
      u32 at = p;
      while (at > 0) {
        --at;
        if (text[at] == '>') {
          ++count;
        } else if (text[at] == '<') {
          if (--count == 0) break;
        }
      }
      if (count != 0) break;
      p = at;
      if (p >= 2 && text[p - 1] == ':' && text[p - 2] == ':') p -= 2;
    }
    u32 start = word_start(text, p);
    if (start == p) break;
    segments.push_back(c.nms->intern(text.substr(start, p - start)));
    if (start >= 2 && text[start - 1] == ':' && text[start - 2] == ':') {
      p = start - 2;
      continue;
    }
    break;
  }
  if (segments.empty()) return;
  u32 name = segments.back();
  u32 module = 0, decl = 0;
  // The outermost segment is tried as a bound type, then as a module, then through the ordinary
  // name lookup. A bound type that leads to no declaration ends the search instead of falling
  // through.
  u32 binding = bound(c, name);
  if (binding != 0 && (binding & binds_type) != 0) {
    decl = type_decl(c, binding & ref_low);
    if (decl == 0) return;
  } else if (u32 m = lookup_module(c, name)) {
    module = m;
  } else {
    decl = lookup_name(c, name, 0, true).decl;
    if (decl == 0) return;
  }
  for (size_t i = segments.size() - 1; i-- > 0;) {
    u32 segment = segments[i];
    // Exactly one of `module` and `decl` is set at each turn. Inside a module a declaration is
    // preferred to a child module of the same name, and once a declaration is reached the
    // remaining segments are looked up as its members.
    if (module != 0) {
      if (u32 d = c.modules.decl_of(module, segment)) {
        decl = d;
        module = 0;
      } else if (u32 m = c.modules.child(module, segment)) {
        module = m;
      } else {
        return;
      }
    } else {
      u32 d = c.decls.member_in(decl, segment, true);
      decl = d != 0 ? d : c.decls.path_member(decl, segment);
      if (decl == 0) return;
    }
  }
  if (module != 0) {
    offer_module_decls(c, o, module, c.modules.within(c.at.home, module));
    offer_modules(c, o, module);
    // The libraries' modules of the path, read or not.
    std::vector<std::string> path;
    module_segments(c, module, path);
    for (const std::string& name : modules_within(c.shelves, path)) offer_name(o, name, {}, {}, symbol::namespace_);
    return;
  }
  // Only declarations that name a type hold something after `::`; for others, such as a function
  // or a variable, nothing is offered.
  switch (c.decls.kind(decl)) {
    case dk::builtin:
    case dk::struct_type:
    case dk::union_type:
    case dk::enum_type:
    case dk::trait_type:
    case dk::alias_type:
    case dk::type_param:
    case dk::assoc_type: break;
    default: return;
  }
  resolve_decl(c, decl);
  u32 t = c.decls.types[decl];
  // Follows aliases as offer_value does, but offers the members reached through the type's name
  // instead of through a value.
  for (u32 pass = 0; pass < passes && t != 0; ++pass) {
    if (u32 d = type_decl(c, t)) offer_members(c, o, d, false);
    if (!is_alias_type(c, t)) return;
    t = alias_target(c, t);
  }
}

}  // namespace analyzer
