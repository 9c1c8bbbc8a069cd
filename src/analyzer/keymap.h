// A map from 64-bit keys to 32-bit values: open addressing, Fibonacci
// hashing, linear probing and backward-shift removal. The all-ones key marks
// an empty slot and is never stored. Slot order depends only on the keys
// stored and the order of operations, so walks over the slots are
// deterministic.
#pragma once

#include <optional>

#include "analyzer/column.h"

namespace analyzer {

// The one mixing step of the analyzer's hashes.
constexpr u64 mix(u64 x) {
  u64 h = x * 0x9E3779B97F4A7C15ull;
  return h ^ (h >> 29);
}

struct keymap {
  static constexpr u64 empty_key = ~0ull;

  u64* keys = nullptr;
  u32* values = nullptr;
  u64 count = 0;
  u64 room = 0;

  keymap() = default;
  keymap(const keymap&) = delete;
  keymap& operator=(const keymap&) = delete;
  keymap(keymap&& other) noexcept;
  keymap& operator=(keymap&& other) noexcept;
  ~keymap() { close(); }

  // The slot holding `key`, or `room` when it is absent.
  u64 find(u64 key) const;
  // The slot holding `key`, storing the key first when it was absent; the
  // value of a new slot is left for the caller to write.
  u64 place(u64 key);
  std::optional<u32> get(u64 key) const;
  u32 get_or(u64 key, u32 fallback) const;
  void set(u64 key, u32 value);
  // False (and the old value kept) when the key was present.
  bool insert(u64 key, u32 value);
  void remove(const u64& key);
  void clear();
  u64 capacity() const { return room; }
  u64 key_at(u64 slot) const { return keys[slot]; }
  u32 value_at(u64 slot) const { return values[slot]; }
  void close();

 private:
  u64 home(u64 key) const { return mix(key) & (room - 1); }
  void grow_room();
};

}  // namespace analyzer
