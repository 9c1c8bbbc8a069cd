// The checker's declarations: parallel columns indexed by declaration id
// (0 means none), the maps from (owner, name) to members, and the sorted
// per-file, per-owner and per-module indexes. The declaration kinds and the
// declaration flags are one list each, with the names that listing.h prints.
#pragma once

#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "analyzer/column.h"
#include "analyzer/keymap.h"
#include "analyzer/kinds.h"

namespace analyzer {

// Declaration traits, one bit per set of declaration kinds.
struct dt {
  enum e : u8 {
    type = 1,    // names a type
    nests = 2,   // goes into `nested`, and names a type over its own parameters
    scope = 4,   // its members see its own type as their scope
    packs = 8,   // takes a pack among its type parameters
  };
};

// X(member, printed word, printed word for many, node kind that makes it,
// traits). A kind that no node makes has `count` for its node kind.
#define QUOREL_DECLS(X)                                                                               \
  X(none, "declaration", "this", count, 0)                                                            \
  X(builtin, "type", "this", count, dt::type | dt::scope)                                             \
  X(function, "function", "functions", function, dt::packs)                                           \
  X(variable, "variable", "variables", variable, 0)                                                   \
  X(field, "field", "fields", field, 0)                                                               \
  X(struct_type, "struct", "structs", struct_decl, dt::type | dt::nests | dt::scope | dt::packs)      \
  X(union_type, "union", "unions", union_decl, dt::type | dt::nests | dt::scope | dt::packs)          \
  X(enum_type, "enum", "enums", enumeration, dt::type | dt::nests | dt::scope)                        \
  X(enum_member, "enum member", "enum members", enumerator, 0)                                        \
  X(trait_type, "trait", "traits", trait_decl, dt::type | dt::nests | dt::packs)                      \
  X(alias_type, "type alias", "aliases", alias, dt::type | dt::nests)                                 \
  X(type_param, "type parameter", "this", count, dt::type)                                            \
  X(assoc_type, "type", "this", assoc_type, dt::type)                                                 \
  X(property, "property", "properties", property, 0)                                                  \
  X(attribute, "constant", "this", count, 0)

// The kind of a declaration (one byte in the table).
struct dk {
  enum e : u8 {
#define QUOREL_DK_MEMBER(member, ...) member,
    QUOREL_DECLS(QUOREL_DK_MEMBER)
#undef QUOREL_DK_MEMBER
    count,
  };

  // The word a note names a declaration of the kind with, and the word for
  // several of them.
  // The kind's printed name, as listings show it.
  static constexpr std::string_view label(u8 k);
  static constexpr std::string_view word(u8 k);
  static constexpr std::string_view words(u8 k);
  static constexpr u8 traits(u8 k);
  // Whether the kind is a type declaration.
  static constexpr bool is_type(u8 k) { return (traits(k) & dt::type) != 0; }
  // Whether declarations of the kind go into `nested` and name a type over
  // their own parameters.
  static constexpr bool nests(u8 k) { return (traits(k) & dt::nests) != 0; }
  // Whether the kind's members see its own type as their scope.
  static constexpr bool gives_scope(u8 k) { return (traits(k) & dt::scope) != 0; }
  // Whether the kind takes a pack among its type parameters.
  static constexpr bool takes_packs(u8 k) { return (traits(k) & dt::packs) != 0; }
  // The kind a declaration node of kind `k` makes; `none` for other nodes.
  static constexpr u8 of_node(nk k);
};
static_assert(dk::count == 15 && dk::attribute == 14);

namespace decls_detail {

struct dk_row {
  std::string_view label;
  std::string_view word;
  std::string_view words;
  nk::e node;
  u8 traits;
};

inline constexpr dk_row rows[] = {
#define QUOREL_DK_ROW(member, word, words, node, traits) \
  {kinds_detail::printed(#member), word, words, nk::node, static_cast<u8>(traits)},
    QUOREL_DECLS(QUOREL_DK_ROW)
#undef QUOREL_DK_ROW
};

inline constexpr auto from_node = [] {
  std::array<u8, nk::count> t{};
  for (u8 k = 0; k < dk::count; ++k)
    if (rows[k].node != nk::count) t[rows[k].node] = k;
  return t;
}();

}  // namespace decls_detail

constexpr std::string_view dk::label(u8 k) { return k < count ? decls_detail::rows[k].label : "unknown"; }
constexpr std::string_view dk::word(u8 k) { return k < count ? decls_detail::rows[k].word : "declaration"; }
constexpr std::string_view dk::words(u8 k) { return k < count ? decls_detail::rows[k].words : "this"; }
constexpr u8 dk::traits(u8 k) { return k < count ? decls_detail::rows[k].traits : 0; }
constexpr u8 dk::of_node(nk k) { return decls_detail::from_node[k]; }

// The resolution state of a declaration.
struct ds {
  enum e : u8 { unresolved, resolving, resolved };
};

// The declaration flags: X(member, bit).
#define QUOREL_DECL_FLAGS(X)                                                                          \
  X(exported, 0x1) X(mutable_, 0x2) X(constant, 0x4) X(method, 0x8) X(mut_this, 0x10)                 \
  X(variadic, 0x20) X(generic, 0x40) X(intrinsic, 0x80) X(foreign, 0x100) X(failed, 0x200)            \
  X(optional, 0x400) X(packed, 0x800) X(accessor, 0x1000) X(setter, 0x2000) X(checked, 0x4000)        \
  X(nodiscard, 0x8000) X(valued, 0x10000) X(bounding, 0x20000) X(allows, 0x40000)                    \
  X(callback, 0x80000) X(inline_, 0x100000) X(composed, 0x200000) X(flawed, 0x400000)                \
  X(chooses, 0x800000)

struct df {
  enum e : u32 { QUOREL_DECL_FLAGS(QUOREL_FLAG_MEMBER) };
  // Every flag in bit order, by its printed name.
  static constexpr flag_name names[] = {QUOREL_DECL_FLAGS(QUOREL_FLAG_NAME)};
};
static_assert(std::size(df::names) == 24 && df::names[20].label == "inline");

constexpr u64 owner_key(u32 owner, u32 name) { return (u64(owner) << 32) | name; }

// Declaration ids per key, each list increasing and without repeats. The
// lists share one column: each holds a stretch of its own with room to grow,
// and a full list moves to the end with twice the room (in place when it is
// last already), so adding is amortized constant and nothing is allocated
// per key.
struct decl_index {
  struct stretch {
    u32 start = 0;
    u32 count = 0;
    u32 room = 0;
  };
  column<stretch> lists;
  column<u32> items;

  void add(u32 key, u32 id);
  // Room for keys below `keys` and `ids` entries in all, taken once.
  void reserve(u64 keys, u64 ids);
  std::span<const u32> of(u32 key) const {
    if (key >= lists.length()) return {};
    const stretch& s = lists[key];
    return {items.p + s.start, s.count};
  }
};

// All lists of ids in one store; list 0 is the empty list.
struct list_store {
  column<u32> items;
  column<u32> starts;  // per list, its first item in `items`; one extra end entry

  void init() {
    starts.append(0);
    starts.append(0);
  }
  u32 make(std::span<const u32> ids) {
    items.extend(ids);
    u32 id = static_cast<u32>(starts.length()) - 1;
    starts.append(static_cast<u32>(items.length()));
    return id;
  }
  u32 length(u32 list) const { return starts[list + 1] - starts[list]; }
  u32 at(u32 list, u32 i) const { return items[starts[list] + i]; }
  std::span<const u32> view(u32 list) const { return {items.p + starts[list], length(list)}; }
};

struct decl_table;

// A walk along an overload chain.
struct overload_walk {
  const decl_table* table = nullptr;
  u32 current = 0;
  u32 first = 0;
  u32 budget = 0xFFFFFFFFu;
  bool started = false;

  // The next declaration of the chain, 0 at its end.
  u32 next();
};

struct decl_table {
  column<u8> kinds;
  column<u32> names;
  column<u32> files;
  column<u32> nodes;
  column<u32> modules;
  column<u32> owners;
  column<u32> types;
  column<u32> overloads;
  column<u32> children;
  column<u32> flags;
  column<u8> states;
  column<u32> params;
  column<u32> targets;
  column<u32> tops;
  u32 top = 0;
  list_store lists;
  keymap members;
  keymap nested;
  keymap added;
  // Only questions about a program (completion, outlines, re-checking) read
  // the per-file and per-module lists; a tool that only checks turns them
  // off before declaring.
  bool placed = true;
  decl_index by_file;
  decl_index by_owner;
  decl_index by_module;
  // A bit per name that some declaration was entered under, as a member or
  // in a module: a lookup of any other name can skip those maps.
  column<u64> entered_names;
  // A bit per declaration entered first under its name in its module, which
  // heads the overloads of that name.
  column<u64> heads;

  static decl_table new_();

  // Room for `n` declarations in all over `file_count` files, taken once
  // rather than grown by doubling (doubling leaves up to half of each
  // column's room unused).
  void reserve(u64 n, u64 file_count);
  u32 add(u8 kind, u32 name, u32 file, u32 node, u32 module);
  u32 count() const { return static_cast<u32>(kinds.length()); }
  void own(u32 decl, u32 owner);
  bool has(u32 decl, u32 bit) const { return (flags[decl] & bit) != 0; }
  void mark(u32 decl, u32 bit) { flags[decl] |= bit; }
  u8 kind(u32 decl) const { return kinds[decl]; }

  u32 member_in(u32 owner, u32 name, bool in_nested) const {
    return (in_nested ? nested : members).get_or(owner_key(owner, name), 0);
  }
  u32 member(u32 owner, u32 name) const {
    u32 d = member_in(owner, name, false);
    return d ? d : member_in(owner, name, true);
  }
  u32 path_member(u32 owner, u32 name) const {
    u32 d = member_in(owner, name, true);
    return d ? d : member_in(owner, name, false);
  }
  // Growing bit sets over names and declarations, a word per 64.
  static void set_bit(column<u64>& bits, u32 at) {
    u64 w = at >> 6;
    if (bits.length() <= w) bits.resize(w + 1);
    bits[w] |= u64(1) << (at & 63);
  }
  static bool has_bit(const column<u64>& bits, u32 at) {
    u64 w = at >> 6;
    return w < bits.length() && ((bits[w] >> (at & 63)) & 1) != 0;
  }
  void enter_name(u32 name) { set_bit(entered_names, name); }
  bool entered(u32 name) const { return has_bit(entered_names, name); }
  void mark_head(u32 decl) { set_bit(heads, decl); }
  bool is_head(u32 decl) const { return has_bit(heads, decl); }
  u32 added_member(u32 owner, u32 name) const { return added.get_or(owner_key(owner, name), 0); }
  void add_added(u32 decl);
  void set_aside(u32 owner, u32 name, bool in_nested);
  bool nests(u32 decl) const { return dk::nests(kinds[decl]); }
  void chain(u32 first, u32 decl);
  overload_walk walk_overloads(u32 first) const { return {this, 0, first}; }

  u32 make_list(std::span<const u32> ids) { return lists.make(ids); }
  std::vector<u32> list_of(u32 list) const {
    auto v = lists.view(list);
    return {v.begin(), v.end()};
  }
  std::span<const u32> list_view(u32 list) const { return lists.view(list); }
  u32 list_length(u32 list) const { return lists.length(list); }
  u32 list_at(u32 list, u32 i) const { return lists.at(list, i); }

  void renew(u32 decl, u32 node, u32 module);
};

}  // namespace analyzer
