// Ways of taking a column's storage that only a few tables need: storage of
// the calling thread's own, mapped storage, and storage fitted to the length.
#pragma once

#include <utility>

#include "analyzer/column.h"

namespace analyzer {

// Grows the room of a column to at least `n` elements in new storage, the
// old freed: storage taken this way comes from the calling thread's own part
// of the allocator, not from that of whichever thread made the column, so
// threads filling columns made elsewhere do not all wait on one lock.
template <typename T>
void reserve_anew(column<T>& col, u64 n) {
  if (col.room >= n) return;
  T* q = static_cast<T*>(allocate_bytes(n, sizeof(T)));
  if (col.count != 0) std::memcpy(static_cast<void*>(q), col.p, col.count * sizeof(T));
  std::free(col.p);
  col.p = q;
  col.room = n;
}

// Storage of its own for a large column that is written and given back in
// parts (`platform::release_pages`): a mapping, page-aligned, all zero and
// kept on small pages, so that which of its pages can go back and what
// touching one costs depend on the column alone, not on where the
// allocator puts it or what it advises for its blocks.
void* map_zeroed(u64 count, u64 size);
// Grows a block `map_zeroed` made, moved or not; the new elements are zero.
void* remap_zeroed(void* p, u64 count, u64 new_count, u64 size);
void unmap_zeroed(void* p, u64 count, u64 size);

// A column whose room may be such a mapping (`map`). Mapped, it grows only
// through `remap` or `resize`, never through the other ways a column grows.
template <typename T>
struct mapped_column : column<T> {
  bool mapped = false;

  mapped_column() = default;
  mapped_column(mapped_column&& other) noexcept : column<T>(std::move(other)), mapped(other.mapped) {
    other.mapped = false;
  }
  mapped_column& operator=(mapped_column&& other) noexcept {
    if (this != &other) {
      close();
      column<T>::operator=(std::move(other));
      mapped = other.mapped;
      other.mapped = false;
    }
    return *this;
  }
  ~mapped_column() { close(); }

  // Room for `n` elements, all zero, the column emptied.
  void map(u64 n) {
    close();
    this->p = static_cast<T*>(map_zeroed(n, sizeof(T)));
    this->room = n;
    mapped = true;
  }
  // Room for `n` elements, the ones past the length still zero.
  void remap(u64 n) {
    this->p = static_cast<T*>(remap_zeroed(this->p, this->room, n, sizeof(T)));
    this->room = n;
  }
  void resize(u64 n) {
    if (mapped && this->room < n) remap(2 * this->room > n ? 2 * this->room : n);
    column<T>::resize(n);
  }
  void close() {
    if (!mapped) {
      column<T>::close();
      return;
    }
    unmap_zeroed(this->p, this->room, sizeof(T));
    this->p = nullptr;
    this->count = this->room = 0;
    mapped = false;
  }
};

// Fits an array: when more than an eighth of its length plus 16 entries would
// be wasted, it is copied into storage of exactly its length.
template <typename T>
void fitted(column<T>& col) {
  // Shrinking in place gives storage of exactly the length without a copy
  // where the allocator can (large blocks are remapped, not moved).
  if (col.room - col.count > col.count / 8 + 16) {
    col.p = static_cast<T*>(reallocate_bytes(col.p, col.count, sizeof(T)));
    col.room = col.count;
  }
}

}  // namespace analyzer
