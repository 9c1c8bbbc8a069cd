#include "analyzer/keymap.h"

#include <cstring>

namespace analyzer {

keymap::keymap(keymap&& other) noexcept
    : keys(other.keys), values(other.values), count(other.count), room(other.room) {
  other.keys = nullptr;
  other.values = nullptr;
  other.count = other.room = 0;
}

keymap& keymap::operator=(keymap&& other) noexcept {
  if (this != &other) {
    close();
    keys = other.keys;
    values = other.values;
    count = other.count;
    room = other.room;
    other.keys = nullptr;
    other.values = nullptr;
    other.count = other.room = 0;
  }
  return *this;
}

u64 keymap::find(u64 key) const {
  if (count == 0) return room;
  u64 mask = room - 1;
  for (u64 slot = home(key);; slot = (slot + 1) & mask) {
    u64 k = keys[slot];
    if (k == key) return slot;
    if (k == empty_key) return room;
  }
}

void keymap::grow_room() {
  u64 new_room = room == 0 ? 16 : 2 * room;
  u64* new_keys = static_cast<u64*>(allocate_bytes(new_room, sizeof(u64)));
  u32* new_values = static_cast<u32*>(allocate_bytes(new_room, sizeof(u32)));
  std::memset(new_keys, 0xFF, new_room * sizeof(u64));
  u64 mask = new_room - 1;
  for (u64 i = 0; i < room; ++i) {
    u64 k = keys[i];
    if (k == empty_key) continue;
    u64 slot = mix(k) & mask;
    while (new_keys[slot] != empty_key) slot = (slot + 1) & mask;
    new_keys[slot] = k;
    new_values[slot] = values[i];
  }
  std::free(keys);
  std::free(values);
  keys = new_keys;
  values = new_values;
  room = new_room;
}

u64 keymap::place(u64 key) {
  if (key == empty_key) internal_fault("the all-ones key marks empty map slots and cannot be stored");
  if (3 * room < 4 * count + 4) grow_room();
  u64 mask = room - 1;
  for (u64 slot = home(key);; slot = (slot + 1) & mask) {
    u64 k = keys[slot];
    if (k == key) return slot;
    if (k == empty_key) {
      keys[slot] = key;
      ++count;
      return slot;
    }
  }
}

std::optional<u32> keymap::get(u64 key) const {
  u64 slot = find(key);
  if (slot == room) return std::nullopt;
  return values[slot];
}

u32 keymap::get_or(u64 key, u32 fallback) const {
  u64 slot = find(key);
  return slot == room ? fallback : values[slot];
}

void keymap::set(u64 key, u32 value) {
  u64 slot = place(key);
  values[slot] = value;
}

bool keymap::insert(u64 key, u32 value) {
  u64 before = count;
  u64 slot = place(key);
  if (count == before) return false;
  values[slot] = value;
  return true;
}

void keymap::remove(const u64& key) {
  if (count == 0) return;
  u64 hole = find(key);
  if (hole == room) return;
  u64 mask = room - 1;
  u64 j = (hole + 1) & mask;
  while (keys[j] != empty_key) {
    u64 h = home(keys[j]);
    if (((j - hole) & mask) <= ((j - h) & mask)) {
      keys[hole] = keys[j];
      values[hole] = values[j];
      hole = j;
    }
    j = (j + 1) & mask;
  }
  keys[hole] = empty_key;
  --count;
}

void keymap::clear() {
  if (room != 0) std::memset(keys, 0xFF, room * sizeof(u64));
  count = 0;
}

void keymap::close() {
  std::free(keys);
  std::free(values);
  keys = nullptr;
  values = nullptr;
  count = room = 0;
}

}  // namespace analyzer
