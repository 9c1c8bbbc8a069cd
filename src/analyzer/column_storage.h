// Ways of taking a column's storage that only a few tables need: storage of
// the calling thread's own, and storage that is zero already.
#pragma once

#include "analyzer/column.h"

namespace analyzer {

// Storage whose bytes are all zero; large blocks come zero from the system,
// so nothing is written until the caller writes, and on small pages, so
// only the pages written are ever taken.
void* allocate_zeroed_bytes(u64 count, u64 size);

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

// For an empty column: room for `n` elements whose storage is all zero, so
// that the elements past the length read as zero until written.
template <typename T>
void reserve_zeroed(column<T>& col, u64 n) {
  if (col.count != 0 || n == 0) return;
  std::free(col.p);
  col.p = static_cast<T*>(allocate_zeroed_bytes(n, sizeof(T)));
  col.room = n;
}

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
