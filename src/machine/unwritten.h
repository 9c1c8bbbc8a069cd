// Memory nothing wrote yet, one bit a byte in bitmaps of 4 KiB pages, and
// the lists of runs (start, size pairs sorted by start) of memory the
// program mapped, unmapped or may read besides its own regions.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "machine/page_table.h"

namespace machine {

inline constexpr uint64_t page_shift = 12;
inline constexpr uint64_t page_bytes = uint64_t(1) << page_shift;

// The bits of word `w` of a page bitmap that cover the byte offsets from
// `low` up to, not including, `high`.
uint64_t word_mask(uint64_t low, uint64_t high, uint64_t w);

struct unwritten_marks {
  // Page number → its 64 words, a bit a byte; a page without words has no
  // unwritten byte.
  using words = std::array<uint64_t, page_bytes / 64>;
  page_table<words> pages;

  // Nothing is tracked until something is first marked unwritten.
  bool tracked() const { return !pages.empty(); }
  uint64_t* bits_of(uint64_t page);
  // False when memory for a page's bitmap ran out: the pages before it
  // are marked.
  bool forget(uint64_t a, uint64_t n) {
    uint64_t* bits = recent_word(a, n);
    if (bits == nullptr) return forget_apart(a, n);
    *bits |= bits_from(a & 63, n);
    return true;
  }
  void wrote(uint64_t a, uint64_t n) {
    if (uint64_t* bits = recent_word(a, n))
      *bits &= ~bits_from(a & 63, n);
    else
      wrote_apart(a, n);
  }
  bool unwritten_in(uint64_t a, uint64_t n) {
    if (const uint64_t* bits = recent_word(a, n)) return (*bits & bits_from(a & 63, n)) != 0;
    return unwritten_in_apart(a, n);
  }
  // The marks travel with the bytes, overlapping ranges as a move; false
  // when memory for a bitmap ran out on the way.
  bool copy(uint64_t to, uint64_t from, uint64_t n);
  void clear();

 private:
  // The mask of `n` bits (n < 64) from bit `from`.
  static uint64_t bits_from(uint64_t from, uint64_t n) { return ((uint64_t(1) << n) - 1) << from; }
  // The word holding a small range that lies within it, of a page with
  // words that was looked up lately; null for any other range, to be taken
  // the whole way, out of line.
  uint64_t* recent_word(uint64_t a, uint64_t n) const {
    words* w = nullptr;
    if ((a & 63) + n > 64 || n >= 64 || n == 0 || !pages.recently(a >> page_shift, w) || w == nullptr)
      return nullptr;
    return &(*w)[(a & (page_bytes - 1)) >> 6];
  }
  bool forget_apart(uint64_t a, uint64_t n);
  void wrote_apart(uint64_t a, uint64_t n);
  bool unwritten_in_apart(uint64_t a, uint64_t n);
};

// Index of the last run whose start is not above `a`; the number of runs
// when there is none.
uint64_t find_run(const std::vector<uint64_t>& runs, uint64_t a);
// After every run whose start is not above `s`.
void insert_run(std::vector<uint64_t>& runs, uint64_t s, uint64_t z);
// Drops the runs that lie wholly inside the range.
void drop_runs(std::vector<uint64_t>& runs, uint64_t s, uint64_t z);
// Cuts the range out of the runs: a run that reaches past either end of it
// keeps the parts outside, one on each side, and the rest goes.
void cut_runs(std::vector<uint64_t>& runs, uint64_t s, uint64_t z);
// The run at index `i` holds `a` (one past its end excluded).
inline bool run_holds(const std::vector<uint64_t>& runs, uint64_t i, uint64_t a) {
  return 2 * i < runs.size() && a - runs[2 * i] < runs[2 * i + 1];
}

}  // namespace machine
