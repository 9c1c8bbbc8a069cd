/*
 * Implements growth, removal and ownership for an open-addressed hash table held in one allocated
 * block. Storing a key reaches `place_slowly` once the table would pass three quarters full, and
 * `rehash` then moves the keys to a larger block and frees the old one. Removal closes the gap it
 * makes, because a lookup stops at the first empty slot.
 */
#include "analyzer/keymap.h"

namespace analyzer {

keymap::keymap(keymap&& other) noexcept : slots(other.slots), count(other.count), room(other.room) {
  other.slots = nullptr;
  other.count = other.room = 0;
}

keymap& keymap::operator=(keymap&& other) noexcept {
  if (this != &other) {
    close();
    slots = other.slots;
    count = other.count;
    room = other.room;
    other.slots = nullptr;
    other.count = other.room = 0;
  }
  return *this;
}

void keymap::rehash(u64 new_room) {
  slot* fresh = static_cast<slot*>(allocate_bytes(new_room, sizeof(slot)));
  std::memset(fresh, 0xFF, new_room * sizeof(slot));
  u64 mask = new_room - 1;
  // The old slots are taken in order, as before; the home slot of a key a
  // few slots ahead is fetched early, since the moves are cache misses.
  constexpr u64 ahead = 8;
  for (u64 i = 0; i < room; ++i) {
    if (i + ahead < room) {
      u64 next = key_at(i + ahead);
      if (next != empty_key) __builtin_prefetch(fresh + (mix(next) & mask), 1);
    }
    u64 k = key_at(i);
    if (k == empty_key) continue;
    u64 s = mix(k) & mask;
    while (fresh[s].key[0] != ~0u || fresh[s].key[1] != ~0u) s = (s + 1) & mask;
    fresh[s] = slots[i];
  }
  std::free(slots);
  slots = fresh;
  room = new_room;
}

void keymap::reserve(u64 n) {
  u64 want = room == 0 ? 16 : room;
  while (3 * want < 4 * n + 4) want *= 2;
  if (want != room) rehash(want);
}

u64 keymap::place_slowly(u64 key) {
  if (key == empty_key) internal_fault("the all-ones key marks empty map slots and cannot be stored");
  // Sixteen slots take twelve keys: at a count of 12, 48 < 52 holds, so the thirteenth doubles the
  // room first.
  if (3 * room < 4 * count + 4) rehash(room == 0 ? 16 : 2 * room);
  return probe(key);
}

bool keymap::insert(u64 key, u32 value) {
  u64 before = count;
  u64 s = place(key);
  if (count == before) return false;
  slots[s].value = value;
  return true;
}

void keymap::remove(const u64& key) {
  if (count == 0) return;
  u64 hole = find(key);
  if (hole == room) return;
  u64 mask = room - 1;
  u64 j = (hole + 1) & mask;
  for (u64 k = key_at(j); k != empty_key; k = key_at(j)) {
    u64 h = home(k);
    // A key stays put when its home lies after the hole. With 16 slots, hole 14 and j 1, home 15
    // stays (3 > 2) and home 13 moves (3 <= 4).
    if (((j - hole) & mask) <= ((j - h) & mask)) {
      slots[hole] = slots[j];
      hole = j;
    }
    j = (j + 1) & mask;
  }
  std::memset(&slots[hole], 0xFF, sizeof(slot));
  --count;
}

void keymap::clear() {
  if (room != 0) std::memset(slots, 0xFF, room * sizeof(slot));
  count = 0;
}

void keymap::close() {
  std::free(slots);
  slots = nullptr;
  count = room = 0;
}

}  // namespace analyzer
