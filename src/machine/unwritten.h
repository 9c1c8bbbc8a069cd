// Memory nothing wrote yet, one bit a byte in bitmaps of 4 KiB pages, and
// the lists of runs (start, size pairs sorted by start) of memory the
// program mapped, unmapped or may read besides its own regions.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "machine/address_map.h"

namespace machine {

inline constexpr uint64_t page_shift = 12;
inline constexpr uint64_t page_bytes = uint64_t(1) << page_shift;

// The bits of word `w` of a page bitmap that cover the byte offsets from
// `low` up to, not including, `high`.
uint64_t word_mask(uint64_t low, uint64_t high, uint64_t w);

// Page number → its 64 words, a bit a byte: a lookup is one probe of an
// address map, and a page's words stay where they were made.
struct page_bitmaps {
  using words = std::array<uint64_t, page_bytes / 64>;
  address_map numbers;  // page address, plus one → index in `store`
  std::deque<words> store;

  uint64_t* find(uint64_t page);
  // Cleared words for a page that has none; null when memory ran out.
  uint64_t* make(uint64_t page);
  // The words of a page that has them.
  const words& at(uint64_t page) const { return store[numbers.at(page << page_shift | 1)]; }
  uint64_t size() const { return store.size(); }
  bool empty() const { return store.empty(); }
  void clear() {
    numbers.clear();
    store.clear();
  }
};

struct unwritten_marks {
  // A page without words has no unwritten byte.
  page_bitmaps pages;
  // Pages looked up lately and their words (null when one has none), by
  // the low bits of the page number: a program's accesses go back and
  // forth between a few pages.
  static constexpr uint32_t seen_ways = 64;
  uint64_t seen_page[seen_ways];
  uint64_t* seen_bits[seen_ways];

  unwritten_marks() { forget_seen(); }
  void forget_seen() {
    for (uint32_t k = 0; k < seen_ways; ++k) seen_page[k] = ~uint64_t(0), seen_bits[k] = nullptr;
  }
  void see(uint64_t page, uint64_t* bits) {
    seen_page[page & (seen_ways - 1)] = page;
    seen_bits[page & (seen_ways - 1)] = bits;
  }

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
