// Small questions about types: `core`'s well-known types, the fields of a
// struct or union seen through its type arguments, the packs type
// parameters stand for, the order of an enumeration's values and the type a
// value is read as.
#include <algorithm>
#include <vector>

#include "analyzer/checker/convert/convert.h"
#include "analyzer/checker/resolve.h"

namespace analyzer {

namespace {

// Answers questions from the checker's type and declaration tables, with index 0 standing for no
// type, so a failed lookup passes through as 0, false or an empty list. The `core` tests compare
// declarations and chase no aliases in `is_std`, so its callers here unalias first. Whatever reads
// a declaration's type or target resolves that declaration beforehand.
constexpr u32 reference_limit = 8;

// The first type argument of a named type, aliases chased; 0 when none.
u32 first_argument(checker& c, u32 t) {
  if (c.types.part_count(t) == 0) return 0;
  return unalias(c, c.types.part_at(t, 0));
}

}  // namespace

u8 named_kind(const checker& c, u32 t) {
  if (t == 0 || c.types.kind_of(t) != ty::named) return dk::none;
  return c.decls.kind(c.types.first_of(t));
}

std::vector<u32> field_types(checker& c, u32 t) {
  std::vector<u32> out;
  if (t == 0 || c.types.kind_of(t) != ty::named) return out;
  u32 d = c.types.first_of(t);
  // The loop walks its own copy, so nothing that resolving or instantiating adds to the lists can
  // disturb it.
  std::vector<u32> children = c.decls.list_of(c.decls.children[d]);
  for (u32 f : children) {
    if (c.decls.kind(f) != dk::field) continue;
    resolve_decl(c, f);
    out.push_back(instantiated(c, c.decls.types[f], d, t));
  }
  return out;
}

u32 std_type(checker& c, u32 w, std::span<const u32> args) {
  u32 d = std_decl(c, w);
  if (d == 0) return 0;
  resolve_decl(c, d);
  if (args.empty()) return c.decls.types[d];
  return c.types.named(d, args);
}

bool is_std(checker& c, u32 t, u32 w) {
  if (t == 0 || c.types.kind_of(t) != ty::named) return false;
  u32 d = std_decl(c, w);
  return d != 0 && c.types.first_of(t) == d;
}

u32 span_of(checker& c, u32 t) { return std_type(c, word::span, {&t, 1}); }

bool is_text_view(checker& c, u32 t) {
  u32 u = unalias(c, t);
  return is_std(c, u, word::span) && first_argument(c, u) == bt::uint8;
}

bool is_byte_view(checker& c, u32 t) {
  u32 u = unalias(c, t);
  return (is_std(c, u, word::span) || is_std(c, u, word::slice)) && first_argument(c, u) == bt::uint8;
}

bool is_lanes_type(checker& c, u32 t) {
  u32 u = unalias(c, t);
  return is_std(c, u, word::simd) || is_std(c, u, word::mask);
}

// Works in both directions: a parameter standing for one element gives its pack, and a pack that
// is being walked gives itself. Outside such a walk the answer is 0.
u32 pack_of_param(const checker& c, u32 t) {
  if (t == 0 || c.types.kind_of(t) != ty::param || c.generics.element_ins.empty()) return 0;
  u32 d = c.types.first_of(t);
  for (const element_in& e : c.generics.element_ins) {
    u32 pack = c.types.first_of(e.pack);
    if (e.param == d) return pack;
    if (pack == d) return d;
  }
  return 0;
}

u32 enum_integer(checker& c, u32 d) {
  // An enumeration still being resolved is not entered again; its target is read as it stands, and
  // 0 falls back to `int32`.
  if (c.decls.states[d] != ds::resolving) resolve_decl(c, d);
  u32 base = c.decls.targets[d];
  return base == 0 ? bt::int32 : base;
}

// Flipping the top bit makes signed values sort correctly as unsigned keys: -1 becomes
// 0x7FFFFFFFFFFFFFFF and 0 becomes 0x8000000000000000, so -1 comes first.
u64 member_flip(checker& c, u32 t) {
  if (t == 0 || c.types.kind_of(t) != ty::named) return 0;
  u32 base = unalias(c, enum_integer(c, c.types.first_of(t)));
  return c.types.is_signed(base) ? u64(1) << 63 : 0;
}

std::vector<u64> member_order(checker& c, u32 t) {
  std::vector<u64> keys;
  if (t == 0 || c.types.kind_of(t) != ty::named) return keys;
  u64 mask = member_flip(c, t);
  std::vector<u32> children = c.decls.list_of(c.decls.children[c.types.first_of(t)]);
  for (u32 m : children) {
    if (c.decls.kind(m) != dk::enum_member) continue;
    u32 id = c.decl_value(m);
    // A member without a known value adds no key, and equal values collapse below, so the result
    // can be shorter than the member list.
    if (id == 0 || id >= c.consts.knowns.size()) continue;
    const constant& v = c.consts.knowns[id].value;
    // A negative constant holds its magnitude, so -3 has word 3 and becomes 0xFFFFFFFFFFFFFFFD
    // here.
    u64 bits = v.floating ? 0 : v.negative ? ~v.word + 1 : v.word;
    keys.push_back(bits ^ mask);
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

u32 read_type_through(checker& c, u32 type) {
  u32 r = type;
  for (u32 i = 0; i < reference_limit && r != 0 && c.types.kind_of(r) == ty::reference; ++i) r = c.types.first_of(r);
  // Aliases are chased only to recognise numbers and booleans; another type is returned with its
  // alias intact.
  u32 u = unalias(c, r);
  if (u != 0 && (c.types.is_numeric(u) || c.types.is_boolean(u))) return u;
  return r;
}

}  // namespace analyzer
