// The checker's types, hash-consed: a type is a row of parallel columns and
// equal types always have equal ids, so types compare as two u32 ids.
#pragma once

#include <span>
#include <vector>

#include "analyzer/column.h"
#include "analyzer/idindex.h"

namespace analyzer {

// The kind of a type.
struct ty {
  enum e : u8 {
    error, void_type, null_type, boolean, signed_, unsigned_, floating, untyped_int, untyped_uint, untyped_char,
    untyped_float, untyped_float32, untyped_bool, untyped_text, empty, reference, pointer, fixed, function, named,
    param, pack, value, matched,
  };
};

// The fixed type ids, made first by every type table.
struct bt {
  enum e : u32 {
    error, void_type, null_type, boolean, int8, int16, int32, int64, uint8, uint16, uint32, uint64, float32,
    float64, untyped_int, untyped_uint, untyped_char, untyped_float, untyped_float32, untyped_bool, untyped_text,
    empty, count,
  };
};
static_assert(bt::count == 22);

// The fact bits of a type.
struct type_flag {
  enum e : u8 {
    is_open = 1, holds_value = 2, alias_known = 4, alias = 8, closes_known = 16, closes = 32, reported = 64,
    // Known to have a zero value (statements/owning.cpp).
    zero_known = 128,
  };
};

// The mixing step of the checker's hashes: (h ^ x) * golden, then h ^ h >> 29.
constexpr u64 mix_in(u64 h, u64 x) {
  u64 m = (h ^ x) * 0x9E3779B97F4A7C15ull;
  return m ^ (m >> 29);
}

struct type_table {
  column<u8> kinds;
  column<u32> firsts;
  column<u32> seconds;
  column<u32> parts;
  column<u8> flags;
  column<u32> runs;
  id_index index;
  // A stack of ids the checker shares for lists it builds for a moment:
  // each user takes its mark (the length), appends, reads by index (the
  // room can move while nested work appends) and cuts back to the mark.
  column<u32> scratch;

  static type_table new_();

  u32 intern(u8 kind, u32 first, u32 second, std::span<const u32> parts_of_type);
  u32 intern_scratch(u8 kind, u32 first, u32 second, u64 mark);

  u32 reference(u32 target, bool writable) { return intern(ty::reference, target, writable ? 1 : 0, {}); }
  u32 pointer(u32 target, bool writable) { return intern(ty::pointer, target, writable ? 1 : 0, {}); }
  u32 fixed(u32 element, u32 count) { return intern(ty::fixed, element, count, {}); }
  u32 fixed_of(u32 element, u32 count_type) { return intern(ty::fixed, element, 0, {&count_type, 1}); }
  u32 function(u32 result, std::span<const u32> params, bool variadic) {
    return intern(ty::function, result, variadic ? 1 : 0, params);
  }
  u32 named(u32 decl, std::span<const u32> args) { return intern(ty::named, decl, 0, args); }
  // `decl` named without arguments; `held` is a type that may be that one
  // already (the declaration's own), which saves the search.
  u32 named_bare(u32 decl, u32 held) {
    if (held != 0 && held < count() && kinds[held] == ty::named && firsts[held] == decl && seconds[held] == 0 &&
        parts[held] == 0)
      return held;
    return intern(ty::named, decl, 0, {});
  }
  u32 param(u32 decl) { return intern(ty::param, decl, 0, {}); }
  u32 pack(std::span<const u32> elements) { return intern(ty::pack, 0, 0, elements); }
  u32 open_pack(u32 decl) { return intern(ty::pack, decl, 0, {}); }
  u32 variadic_pack(std::span<const u32> elements) { return intern(ty::pack, 0, 1, elements); }
  u32 params_pack(u32 pack_type, u32 from);
  u32 substitute(u32 type, std::span<const u32> params, std::span<const u32> args);
  u32 substitute_open(u32 type, std::span<const u32> params, std::span<const u32> args);

  u8 kind_of(u32 t) const { return kinds[t]; }
  u32 first_of(u32 t) const { return firsts[t]; }
  u32 second_of(u32 t) const { return seconds[t]; }
  u32 part_count(u32 t) const { return parts[t] == 0 ? 0 : runs[parts[t]]; }
  u32 part_at(u32 t, u32 i) const { return runs[parts[t] + 1 + i]; }
  std::span<const u32> parts_view(u32 t) const {
    u32 r = parts[t];
    if (r == 0) return {};
    return {runs.p + r + 1, runs[r]};
  }
  std::vector<u32> parts_of(u32 t) const {
    auto v = parts_view(t);
    return {v.begin(), v.end()};
  }
  bool same_parts(u32 t, std::span<const u32> list) const;

  bool is_open(u32 t) const { return flags[t] & type_flag::is_open; }
  bool holds_value(u32 t) const { return flags[t] & type_flag::holds_value; }
  bool is_open_pack(u32 t) const { return kinds[t] == ty::pack && parts[t] == 0 && firsts[t] != 0; }
  bool is_known_pack(u32 t) const { return kinds[t] == ty::pack && !is_open_pack(t); }
  bool is_integer(u32 t) const {
    u8 k = kinds[t];
    return k == ty::signed_ || k == ty::unsigned_ || k == ty::untyped_int || k == ty::untyped_uint ||
           k == ty::untyped_char;
  }
  bool is_float(u32 t) const {
    u8 k = kinds[t];
    return k == ty::floating || k == ty::untyped_float || k == ty::untyped_float32;
  }
  bool is_numeric(u32 t) const { return is_integer(t) || is_float(t); }
  bool is_signed(u32 t) const { return kinds[t] == ty::signed_ || kinds[t] == ty::untyped_int; }
  bool is_boolean(u32 t) const { return kinds[t] == ty::boolean || kinds[t] == ty::untyped_bool; }
  bool is_untyped(u32 t) const {
    u8 k = kinds[t];
    return k == ty::null_type || (k >= ty::untyped_int && k <= ty::empty);
  }
  u32 settled(u32 t) const;
  u32 count() const { return static_cast<u32>(kinds.length()); }
  void forget();

 private:
  u32 find(u64 h, u8 kind, u32 first, u32 second, std::span<const u32> list) const;
};

}  // namespace analyzer
