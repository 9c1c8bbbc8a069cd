// A map from 64-bit keys to 32-bit values: open addressing, Fibonacci
// hashing, linear probing and backward-shift removal. The all-ones key marks
// an empty slot and is never stored. Slot order depends only on the keys
// stored and the order of operations, so walks over the slots are
// deterministic.
#pragma once

#include <bit>
#include <cstring>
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

  // A key and its value side by side, so that a lookup that finds its key
  // reads one cache line rather than one in each of two arrays.
  struct slot {
    u32 key[2];  // low half first
    u32 value;
  };
  static_assert(sizeof(slot) == 12 && std::endian::native == std::endian::little);

  slot* slots = nullptr;
  u64 count = 0;
  u64 room = 0;

  keymap() = default;
  keymap(const keymap&) = delete;
  keymap& operator=(const keymap&) = delete;
  keymap(keymap&& other) noexcept;
  keymap& operator=(keymap&& other) noexcept;
  ~keymap() { close(); }

  // The slot holding `key`, or `room` when it is absent.
  u64 find(u64 key) const {
    if (count == 0) return room;
    u64 mask = room - 1;
    for (u64 s = home(key);; s = (s + 1) & mask) {
      u64 k = key_at(s);
      if (k == key) return s;
      if (k == empty_key) return room;
    }
  }
  // The slot holding `key`, storing the key first when it was absent; the
  // value of a new slot is left for the caller to write. Stores are made
  // at every node and value of a body, so the probe of a map with room is
  // inline and only a map that must grow first makes a call.
  u64 place(u64 key) {
    if (key == empty_key || 3 * room < 4 * count + 4) [[unlikely]]
      return place_slowly(key);
    return probe(key);
  }
  std::optional<u32> get(u64 key) const {
    u64 s = find(key);
    if (s == room) return std::nullopt;
    return slots[s].value;
  }
  u32 get_or(u64 key, u32 fallback) const {
    u64 s = find(key);
    return s == room ? fallback : slots[s].value;
  }
  void set(u64 key, u32 value) {
    u64 s = place(key);  // may move the slots
    slots[s].value = value;
  }
  // False (and the old value kept) when the key was present.
  bool insert(u64 key, u32 value);
  void remove(const u64& key);
  void clear();
  // Takes room for `n` keys at once, so that storing them never grows the
  // map; the slot order then differs from that of a map grown step by step.
  void reserve(u64 n);
  u64 capacity() const { return room; }
  u64 key_at(u64 s) const {
    u64 k;
    std::memcpy(&k, slots[s].key, sizeof k);
    return k;
  }
  u32 value_at(u64 s) const { return slots[s].value; }
  void put_at(u64 s, u32 value) { slots[s].value = value; }
  void close();

 private:
  u64 home(u64 key) const { return mix(key) & (room - 1); }
  void rehash(u64 new_room);
  // `place` for a map that must grow first, or a key that cannot be stored.
  [[gnu::noinline]] u64 place_slowly(u64 key);
  // The slot of `key`, stored into the first empty slot when absent, in a
  // map with room for one more.
  u64 probe(u64 key) {
    u64 mask = room - 1;
    for (u64 s = home(key);; s = (s + 1) & mask) {
      u64 k = key_at(s);
      if (k == key) return s;
      if (k == empty_key) {
        std::memcpy(slots[s].key, &key, sizeof key);
        ++count;
        return s;
      }
    }
  }
};

}  // namespace analyzer
