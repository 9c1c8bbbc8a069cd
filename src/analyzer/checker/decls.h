// The checker's declarations: parallel columns indexed by declaration id
// (0 means none), the maps from (owner, name) to members, and the sorted
// per-file, per-owner and per-module indexes.
#pragma once

#include <span>
#include <vector>

#include "analyzer/column.h"
#include "analyzer/keymap.h"

namespace analyzer {

// The kind of a declaration.
struct dk {
  enum e : u8 {
    none, builtin, function, variable, field, struct_type, union_type, enum_type, enum_member, trait_type,
    alias_type, type_param, assoc_type, property, attribute,
  };
};

// The resolution state of a declaration.
struct ds {
  enum e : u8 { unresolved, resolving, resolved };
};

// The declaration flags.
struct df {
  enum e : u32 {
    exported = 0x1, mutable_ = 0x2, constant = 0x4, method = 0x8, mut_this = 0x10, variadic = 0x20,
    generic = 0x40, intrinsic = 0x80, foreign = 0x100, failed = 0x200, optional = 0x400, packed = 0x800,
    accessor = 0x1000, setter = 0x2000, checked = 0x4000, nodiscard = 0x8000, valued = 0x10000,
    bounding = 0x20000, allows = 0x40000, callback = 0x80000, inline_ = 0x100000, composed = 0x200000,
    flawed = 0x400000, chooses = 0x800000,
  };
};

constexpr u64 owner_key(u32 owner, u32 name) { return (u64(owner) << 32) | name; }

// Declaration ids per key, each list increasing and without repeats.
struct decl_index {
  std::vector<std::vector<u32>> lists;

  void add(u32 key, u32 id);
  std::span<const u32> of(u32 key) const {
    if (key >= lists.size()) return {};
    return lists[key];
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
  decl_index by_file;
  decl_index by_owner;
  decl_index by_module;

  static decl_table new_();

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
  u32 added_member(u32 owner, u32 name) const { return added.get_or(owner_key(owner, name), 0); }
  void add_added(u32 decl);
  void set_aside(u32 owner, u32 name, bool in_nested);
  static bool nests_kind(u8 kind) {
    return kind == dk::struct_type || kind == dk::union_type || kind == dk::enum_type || kind == dk::trait_type ||
           kind == dk::alias_type;
  }
  bool nests(u32 decl) const { return nests_kind(kinds[decl]); }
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
