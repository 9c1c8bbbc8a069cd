/*
 * Fills, moves and frees an open-addressed table with linear probing, whose room is a power of two
 * so that a mask can wrap the probe.
 */
#include "analyzer/idindex.h"

namespace analyzer {

id_index::id_index(id_index&& other) noexcept : slots(other.slots), count(other.count), room(other.room) {
  other.slots = nullptr;
  other.count = other.room = 0;
}

id_index& id_index::operator=(id_index&& other) noexcept {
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

void id_index::add(u64 hash, u32 id) {
  // For this id, id + 1 would carry into the tag bits and leave a zero low half.
  if (id == ~0u) internal_fault("an id of the index must leave room for id + 1");
  // Keeps a quarter of the slots empty, so probes end: 64 slots take 48 ids and the 49th doubles
  // them.
  if (3 * room < 4 * count + 4) {
    u64 new_room = room == 0 ? 64 : 2 * room;
    u64* fresh = static_cast<u64*>(allocate_bytes(new_room, sizeof(u64)));
    std::memset(fresh, 0, new_room * sizeof(u64));
    u64 mask = new_room - 1;
    for (u64 i = 0; i < room; ++i) {
      u64 s = slots[i];
      if (s == 0) continue;
      // The tag kept in the slot is enough to place it again.
      u64 c = (s >> 32) & mask;
      while (fresh[c] != 0) c = (c + 1) & mask;
      fresh[c] = s;
    }
    std::free(slots);
    slots = fresh;
    room = new_room;
  }
  u64 mask = room - 1;
  u64 c = (hash >> 32) & mask;
  while (slots[c] != 0) c = (c + 1) & mask;
  slots[c] = (hash & 0xFFFFFFFF00000000ull) | (u64(id) + 1);
  ++count;
}

void id_index::close() {
  std::free(slots);
  slots = nullptr;
  count = room = 0;
}

}  // namespace analyzer
