// The hash-consed type table (types.h): interning, parts and substitution.
#include "analyzer/checker/types.h"

namespace analyzer {

type_table type_table::new_() {
  type_table t;
  // Slot 0 of `runs` is taken up front, so that a run index of 0 can mean "no parts".
  t.runs.append(0);
  static constexpr struct {
    u8 kind;
    u32 width;
  } fixed_rows[bt::count] = {
      {ty::error, 0},          {ty::void_type, 0},      {ty::null_type, 0},     {ty::boolean, 8},
      {ty::signed_, 8},        {ty::signed_, 16},       {ty::signed_, 32},      {ty::signed_, 64},
      {ty::unsigned_, 8},      {ty::unsigned_, 16},     {ty::unsigned_, 32},    {ty::unsigned_, 64},
      {ty::floating, 32},      {ty::floating, 64},      {ty::untyped_int, 0},   {ty::untyped_uint, 0},
      {ty::untyped_char, 0},   {ty::untyped_float, 0},  {ty::untyped_float32, 0}, {ty::untyped_bool, 0},
      {ty::untyped_text, 0},   {ty::empty, 0},
  };
  // Ids are handed out in order from 0, so a row's position is its id and must agree with the `bt`
  // constants: the first row, `error`, gets id 0 and the 8-bit signed row id 4. Two equal rows
  // would intern to one id and shift those after them.
  for (const auto& row : fixed_rows) t.intern(row.kind, row.width, 0, {});
  return t;
}

bool type_table::same_parts(u32 t, std::span<const u32> list) const {
  auto have = parts_view(t);
  if (have.size() != list.size()) return false;
  for (size_t i = 0; i < list.size(); ++i)
    if (have[i] != list[i]) return false;
  return true;
}

u32 type_table::find(u64 h, u8 kind, u32 first, u32 second, std::span<const u32> list) const {
  id_index::cursor at = index.walk(h);
  while (u32 plus = index.next(at)) {
    // The index answers with the id plus one, since id 0 is a real type and 0 has to mean "not
    // found". Entries met under a hash are compared in full, so a collision cannot merge two
    // types.
    u32 id = plus - 1;
    if (kinds[id] == kind && firsts[id] == first && seconds[id] == second && same_parts(id, list)) return plus;
  }
  return 0;
}

u32 type_table::intern(u8 kind, u32 first, u32 second, std::span<const u32> list) {
  u64 h = list.size();
  h = mix_in(h, kind);
  h = mix_in(h, first);
  h = mix_in(h, second);
  for (u32 p : list) h = mix_in(h, p);
  if (u32 plus = find(h, kind, first, second, list)) return plus - 1;

  // Both flags are worked out once, from the flags of component types already in the table, so
  // components must be interned first. `first` is looked up only for kinds where it is a type id.
  // For a named type it is a declaration, so openness comes from the parts alone.
  u8 open = 0, holds = 0;
  switch (kind) {
    case ty::param: open = 1; break;
    case ty::pack: open = first != 0 && list.empty(); break;
    case ty::reference:
    case ty::pointer:
    case ty::fixed:
    case ty::function:
    case ty::value: open = flags[first] & type_flag::is_open; break;
    default: break;
  }
  switch (kind) {
    case ty::value: holds = 1; break;
    case ty::reference:
    case ty::pointer:
    case ty::function: holds = (flags[first] & type_flag::holds_value) ? 1 : 0; break;
    case ty::fixed: holds = !list.empty() || (flags[first] & type_flag::holds_value); break;
    default: break;
  }
  for (u32 p : list) {
    open |= flags[p] & type_flag::is_open;
    holds |= (flags[p] & type_flag::holds_value) ? 1 : 0;
  }
  u32 run = 0;
  if (!list.empty()) {
    // A run is its length followed by its parts. Parts 7 and 9 added when `runs` has length 12 are
    // stored as 2, 7, 9 in slots 12 to 14, and the type records 12.
    run = static_cast<u32>(runs.length());
    runs.append(static_cast<u32>(list.size()));
    runs.extend(list);
  }
  u32 id = static_cast<u32>(kinds.length());
  // The columns grow together, one entry per type, so that the same id indexes them all.
  kinds.append(kind);
  firsts.append(first);
  seconds.append(second);
  parts.append(run);
  flags.append(static_cast<u8>((open ? type_flag::is_open : 0) | (holds ? type_flag::holds_value : 0)));
  index.add(h, id);
  return id;
}

u32 type_table::intern_scratch(u8 kind, u32 first, u32 second, u64 mark) {
  // Interning reads the parts in place: it appends to `runs`, never to
  // `scratch`, so the view stays valid until the stack is cut back.
  std::span<const u32> list(scratch.p + mark, scratch.count - mark);
  u32 id = intern(kind, first, second, list);
  scratch.count = mark;
  return id;
}

u32 type_table::params_pack(u32 pack_type, u32 from) {
  auto all = parts_view(pack_type);
  // The remaining parts are copied out before the new pack is interned, because `all` looks into
  // `runs`, which interning can move. A `from` past the end gives an empty pack, which is not
  // marked variadic.
  std::vector<u32> rest;
  if (from < all.size()) rest.assign(all.begin() + from, all.end());
  if (seconds[pack_type] == 1 && !rest.empty()) return variadic_pack(rest);
  return pack(rest);
}

u32 type_table::substitute(u32 type, std::span<const u32> params, std::span<const u32> args) {
  if (!is_open(type) || params.empty()) return type;
  // The lists may be runs of this table, which interning while substituting
  // can move; work on copies.
  std::vector<u32> own_params(params.begin(), params.end());
  std::vector<u32> own_args(args.begin(), args.end());
  return substitute_open(type, own_params, own_args);
}

u32 type_table::substitute_open(u32 type, std::span<const u32> params, std::span<const u32> args) {
  if (!is_open(type) || params.empty()) return type;
  u8 kind = kinds[type];
  auto replace = [&](u32 decl) -> u32 {
    for (size_t i = 0; i < params.size(); ++i)
      if (params[i] == decl && i < args.size()) return args[i];
    // A parameter missing from the list stays as it is, so a type can be substituted in part and
    // remain open.
    return type;
  };
  if (kind == ty::param) return replace(firsts[type]);
  if (kind == ty::pack && parts[type] == 0) return replace(firsts[type]);
  if (kind == ty::reference || kind == ty::pointer)
    return intern(kind, substitute_open(firsts[type], params, args), seconds[type], {});
  // `scratch` is used as a stack: nested calls push above this mark and cut back to their own,
  // which keeps the parts gathered here contiguous.
  u64 mark = scratch.length();
  if (kind == ty::fixed) {
    u32 element = substitute_open(firsts[type], params, args);
    for (u32 i = 0, n = part_count(type); i < n; ++i) {
      u32 s = substitute_open(part_at(type, i), params, args);
      scratch.append(s);
    }
    return intern_scratch(ty::fixed, element, seconds[type], mark);
  }
  u32 first = firsts[type];
  u32 second = seconds[type];
  bool spread = false;
  u32 spread_second = 0;
  for (u32 i = 0, n = part_count(type); i < n; ++i) {
    u32 p = part_at(type, i);
    u32 s = substitute_open(p, params, args);
    // A pack parameter replaced by a concrete pack is spread into the function's parameters. With
    // parts (boolean, P) and P standing for the pack (int32, float64), the function gets (boolean,
    // int32, float64), not a pack in second place.
    if (kind == ty::function && kinds[p] == ty::pack && kinds[s] == ty::pack && firsts[s] == 0) {
      for (u32 j = 0, m = part_count(s); j < m; ++j) scratch.append(part_at(s, j));
      spread = true;
      spread_second = seconds[s];
    } else {
      scratch.append(s);
    }
  }
  if (kind == ty::function) {
    first = substitute_open(first, params, args);
    // A function that took in a pack also takes the pack's variadic mark.
    if (spread) second = spread_second;
  }
  return intern_scratch(kind, first, second, mark);
}

u32 type_table::settled(u32 t) const {
  switch (kinds[t]) {
    case ty::untyped_int: return bt::int64;
    case ty::untyped_uint: return bt::uint64;
    case ty::untyped_char: return bt::uint32;
    case ty::untyped_float: return bt::float64;
    case ty::untyped_float32: return bt::float32;
    case ty::untyped_bool: return bt::boolean;
    default: return t;
  }
}

void type_table::forget() {
  // The two kept bits follow from the type's structure and are computed only when it is first
  // interned, so clearing them would lose them for good; the other bits are dropped.
  for (u8& f : flags) f &= type_flag::is_open | type_flag::holds_value;
}

}  // namespace analyzer
