// A hash index of ids, the core of every interning table. It stores only the
// ids, tagged with the high half of their hash; the owner keeps the records
// and decides equality.
#pragma once

#include "analyzer/column.h"

namespace analyzer {

struct id_index {
  u64* slots = nullptr;  // 0 empty, else (hash high half << 32) | (id + 1)
  u64 count = 0;
  u64 room = 0;

  // Where a lookup stands in its probe chain.
  struct cursor {
    u64 slot = 0;
    u32 tag = 0;
  };

  id_index() = default;
  id_index(const id_index&) = delete;
  id_index& operator=(const id_index&) = delete;
  id_index(id_index&& other) noexcept;
  id_index& operator=(id_index&& other) noexcept;
  ~id_index() { close(); }

  void add(u64 hash, u32 id);
  cursor walk(u64 hash) const {
    u32 tag = static_cast<u32>(hash >> 32);
    return {room == 0 ? 0 : tag & (room - 1), tag};
  }
  // The next candidate's id + 1, or 0 when the chain ends.
  u32 next(cursor& at) const {
    if (room == 0) return 0;
    u64 mask = room - 1;
    for (;;) {
      u64 s = slots[at.slot];
      if (s == 0) return 0;
      at.slot = (at.slot + 1) & mask;
      if (static_cast<u32>(s >> 32) == at.tag) return static_cast<u32>(s);
    }
  }
  void close();
};

}  // namespace analyzer
