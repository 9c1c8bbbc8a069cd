// A keymap keyed by a packed pair of 32-bit ids.
#pragma once

#include "analyzer/keymap.h"

namespace analyzer {

// A result table and a node of that table's file.
struct table_node {
  u32 table = 0;
  u32 node = 0;
  bool operator==(const table_node&) const = default;
};

// A file and a node of it.
struct file_node {
  u32 file = 0;
  u32 node = 0;
  bool operator==(const file_node&) const = default;
};

constexpr u64 pair_key(table_node p) { return (u64(p.table) << 32) | p.node; }
constexpr u64 pair_key(file_node p) { return (u64(p.file) << 32) | p.node; }

template <typename Pair>
struct keyed {
  keymap map;

  std::optional<u32> get(Pair p) const { return map.get(pair_key(p)); }
  u32 get_or(Pair p, u32 fallback) const { return map.get_or(pair_key(p), fallback); }
  void set(Pair p, u32 value) { map.set(pair_key(p), value); }
  void remove(Pair p) {
    u64 key = pair_key(p);
    map.remove(key);
  }
  void clear() { map.clear(); }
  void close() { map.close(); }
};

// The hash of a `file_node` where it keys a general hash map.
struct file_node_hash {
  size_t operator()(file_node p) const { return static_cast<size_t>(mix(pair_key(p))); }
};

}  // namespace analyzer
