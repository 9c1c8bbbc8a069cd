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
  bool forget(uint64_t a, uint64_t n);
  void wrote(uint64_t a, uint64_t n);
  bool unwritten_in(uint64_t a, uint64_t n);
  // The marks travel with the bytes, overlapping ranges as a move; false
  // when memory for a bitmap ran out on the way.
  bool copy(uint64_t to, uint64_t from, uint64_t n);
  void clear();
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
