// The alias chase: what an alias stands for, chased at most 32 steps, and a
// type with its aliases replaced at every level.
#include <string>
#include <vector>

#include "analyzer/checker/choosing/choosing.h"
#include "analyzer/checker/convert/convert.h"
#include "analyzer/checker/describe.h"
#include "analyzer/checker/generics/generics.h"
#include "analyzer/checker/resolve.h"

namespace analyzer {

namespace {

constexpr u32 chain_limit = 32;
constexpr u32 strip_depth = 16;

// The chase from a type that aliases: the end of its chain, or 0 with
// `endless` set after the note.
u32 chase(checker& c, u32 type, bool& endless) {
  endless = false;
  u32 t = type;
  for (u32 steps = 0; aliases(c, t); ++steps) {
    if (steps == chain_limit) {
      report_endless(c, type);
      endless = true;
      return 0;
    }
    t = alias_target(c, t);
  }
  return t;
}

std::string endless_text(checker& c, u32 type) {
  return "`" + describe_type(c, type) +
         "` is not worked out within 32 steps of its aliases and `match const` choices, so they never end.";
}

}  // namespace

bool is_alias(const checker& c, u32 t) {
  return t != 0 && c.types.kind_of(t) == ty::named && c.decls.kind(c.types.first_of(t)) == dk::alias_type;
}

bool aliases(checker& c, u32 t) {
  u8& flags = c.types.flags[t];
  if (flags & type_flag::alias_known) return (flags & type_flag::alias) != 0;
  // A `match const` choice that cannot be reduced yet is an alias while the
  // cases under way prove one of its arms; that depends on the case, so
  // nothing is remembered.
  bool matched = c.types.kind_of(t) == ty::matched;
  if (matched && !choosable(c, t)) return proved_choice(c, t) != 0;
  bool alias = matched || is_alias(c, t);
  flags |= type_flag::alias_known;
  if (alias) flags |= type_flag::alias;
  return alias;
}

u32 alias_target(checker& c, u32 t) {
  if (c.types.kind_of(t) == ty::matched) {
    if (choosable(c, t)) return reduce_match(c, t);
    u32 proved = proved_choice(c, t);
    return proved != 0 ? proved : t;
  }
  if (!is_alias(c, t)) return t;
  u32 d = c.types.first_of(t);
  resolve_decl(c, d);
  return instantiated(c, c.decls.targets[d], d, t);
}

u32 follow_aliases(checker& c, u32 type) {
  bool endless;
  return chase(c, type, endless);
}

u32 unalias_slow(checker& c, u32 type) {
  if (!aliases(c, type)) return type;
  return follow_aliases(c, type);
}

u32 chase_aliases(checker& c, u32 type) {
  if (!aliases(c, type)) return type;
  bool endless;
  chase(c, type, endless);
  return endless ? 0 : type;
}

void report_endless(checker& c, u32 type) {
  if (c.outcome.quiet > 0 || type == 0) return;
  if (c.types.kind_of(type) == ty::matched) {
    u8& flags = c.types.flags[type];
    if (flags & type_flag::reported) return;
    flags |= type_flag::reported;
    c.report_place(c.types.first_of(type), c.types.second_of(type), ec::cycle, endless_text(c, type));
    return;
  }
  if (c.types.kind_of(type) != ty::named) return;
  u32 d = c.types.first_of(type);
  if (c.decls.has(d, df::failed)) return;
  c.decls.mark(d, df::failed);
  c.report_decl(d, ec::cycle, endless_text(c, type));
}

u32 strip(checker& c, u32 t, u32 depth) {
  if (depth > strip_depth || c.types.is_untyped(t)) return t;
  u32 u = unalias(c, t);
  u8 k = c.types.kind_of(u);
  switch (k) {
    case ty::reference:
    case ty::pointer:
    case ty::fixed: {
      u32 element = strip(c, c.types.first_of(u), depth + 1);
      std::vector<u32> parts = c.types.parts_of(u);
      return c.types.intern(k, element, c.types.second_of(u), parts);
    }
    case ty::named:
      if (c.types.part_count(u) == 0) return u;
      [[fallthrough]];
    case ty::function: {
      std::vector<u32> parts = c.types.parts_of(u);
      for (u32& p : parts) p = strip(c, p, depth + 1);
      u32 first = k == ty::function ? strip(c, c.types.first_of(u), depth + 1) : c.types.first_of(u);
      return c.types.intern(k, first, c.types.second_of(u), parts);
    }
    default: return u;
  }
}

u32 instantiated(checker& c, u32 type, u32 decl, u32 inst) {
  if (type == 0 || !c.types.is_open(type)) return type;
  auto params = c.decls.list_view(c.decls.params[decl]);
  if (params.empty()) return type;
  std::vector<u32> from(params.begin(), params.end());
  std::vector<u32> args = c.types.parts_of(inst);
  // The checker's substitution, so that lengths and values riding in the
  // member's type are worked out for the instance: `T[N]` of `buf<4>` is the
  // plain `T[4]`, not an array whose length is still a part.
  return substitute(c, type, from, args);
}

}  // namespace analyzer
