// Bitmaps of unwritten bytes and the run lists of mapped memory.
#include "machine/unwritten.h"

#include <algorithm>

#include "machine/room.h"

namespace machine {

namespace {

// Calls `each(page, lo, hi)` for the part of the range in every page it
// touches, in address order; a range that would pass the top of the
// address space stops there.
template <class F>
void by_pages(uint64_t a, uint64_t n, F each) {
  if (n == 0) return;
  uint64_t end = a + n < a ? ~uint64_t(0) : a + n;
  for (uint64_t at = a; at < end;) {
    uint64_t page = at >> page_shift, base = page << page_shift;
    uint64_t stop = end - base < page_bytes ? end : base + page_bytes;
    if (!each(page, at - base, stop - base)) return;
    if (stop <= at) return;
    at = stop;
  }
}

}  // namespace

uint64_t word_mask(uint64_t low, uint64_t high, uint64_t w) {
  const uint64_t top = high - 64 * w;
  uint64_t upper = top >= 64 ? ~uint64_t(0) : (uint64_t(1) << top) - 1;
  return upper & ~((uint64_t(1) << (low & 63)) - 1);
}

uint64_t* unwritten_marks::bits_of(uint64_t page) {
  words* w = pages.find(page);
  return w == nullptr ? nullptr : w->data();
}

bool unwritten_marks::forget_apart(uint64_t a, uint64_t n) {
  // A small block within one word of a page that has its words.
  if ((a & 63) + n <= 64 && n < 64 && n != 0) {
    if (uint64_t* bits = bits_of(a >> page_shift)) {
      bits[(a & (page_bytes - 1)) >> 6] |= bits_from(a & 63, n);
      return true;
    }
  }
  bool made_all = true;
  by_pages(a, n, [&](uint64_t page, uint64_t lo, uint64_t hi) {
    // A page whose words could not be made has no entry.
    words* w = pages.make(page);
    if (w == nullptr) {
      made_all = false;
      return false;
    }
    uint64_t* bits = w->data();
    for (uint64_t w = lo >> 6; 64 * w < hi; ++w) bits[w] |= word_mask(std::max(lo, 64 * w), hi, w);
    return true;
  });
  return made_all;
}

void unwritten_marks::wrote_apart(uint64_t a, uint64_t n) {
  if (!tracked()) return;
  if ((a & 63) + n <= 64 && n < 64) {
    if (uint64_t* bits = bits_of(a >> page_shift)) bits[(a & (page_bytes - 1)) >> 6] &= ~bits_from(a & 63, n);
    return;
  }
  by_pages(a, n, [&](uint64_t page, uint64_t lo, uint64_t hi) {
    uint64_t* bits = bits_of(page);
    if (bits != nullptr)
      for (uint64_t w = lo >> 6; 64 * w < hi; ++w) bits[w] &= ~word_mask(std::max(lo, 64 * w), hi, w);
    return true;
  });
}

bool unwritten_marks::unwritten_in_apart(uint64_t a, uint64_t n) {
  if (!tracked()) return false;
  if ((a & 63) + n <= 64 && n < 64) {
    const uint64_t* bits = bits_of(a >> page_shift);
    return bits != nullptr && (bits[(a & (page_bytes - 1)) >> 6] & bits_from(a & 63, n)) != 0;
  }
  bool found = false;
  by_pages(a, n, [&](uint64_t page, uint64_t lo, uint64_t hi) {
    const uint64_t* bits = bits_of(page);
    if (bits != nullptr)
      for (uint64_t w = lo >> 6; 64 * w < hi && !found; ++w)
        found = (bits[w] & word_mask(std::max(lo, 64 * w), hi, w)) != 0;
    return !found;
  });
  return found;
}

bool unwritten_marks::copy(uint64_t to, uint64_t from, uint64_t n) {
  if (!tracked()) return true;
  if (!unwritten_in(from, n)) {
    wrote(to, n);
    return true;
  }
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t k = from < to ? n - 1 - i : i;
    if (unwritten_in(from + k, 1)) {
      if (!forget(to + k, 1)) return false;
    } else {
      wrote(to + k, 1);
    }
  }
  return true;
}

void unwritten_marks::clear() {
  pages.clear();
}

uint64_t find_run(const std::vector<uint64_t>& runs, uint64_t a) {
  const uint64_t n = runs.size() / 2;
  uint64_t lo = 0, hi = n;  // the first run whose start is above a
  while (lo < hi) {
    uint64_t mid = (lo + hi) / 2;
    if (runs[2 * mid] <= a) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo == 0 ? n : lo - 1;
}

void insert_run(std::vector<uint64_t>& runs, uint64_t s, uint64_t z) {
  uint64_t k = runs.size() / 2;
  while (k > 0 && runs[2 * (k - 1)] > s) k -= 1;
  const uint64_t pair[2] = {s, z};
  runs.insert(runs.begin() + static_cast<std::ptrdiff_t>(2 * k), pair, pair + 2);
}

void drop_runs(std::vector<uint64_t>& runs, uint64_t s, uint64_t z) {
  uint64_t kept = 0;
  for (uint64_t k = 0; k + 1 < runs.size(); k += 2) {
    const uint64_t t = runs[k], y = runs[k + 1];
    if (s <= t && t - s <= z && y <= z - (t - s)) continue;
    runs[kept] = t;
    runs[kept + 1] = y;
    kept += 2;
  }
  runs.resize(kept);
}

void cut_runs(std::vector<uint64_t>& runs, uint64_t s, uint64_t z) {
  const uint64_t e = s + z < s ? ~uint64_t(0) : s + z;
  std::vector<uint64_t> tails;
  uint64_t kept = 0;
  for (uint64_t k = 0; k + 1 < runs.size(); k += 2) {
    const uint64_t t = runs[k], y = runs[k + 1];
    const uint64_t end = t + y < t ? ~uint64_t(0) : t + y;
    if (end <= s || t >= e) {
      runs[kept] = t;
      runs[kept + 1] = y;
      kept += 2;
      continue;
    }
    if (t < s) {
      runs[kept] = t;
      runs[kept + 1] = s - t;
      kept += 2;
    }
    if (end > e) {
      tails.push_back(e);
      tails.push_back(end - e);
    }
  }
  runs.resize(kept);
  // A part past the end starts later than its run did: it goes in by order.
  for (uint64_t k = 0; k + 1 < tails.size(); k += 2) insert_run(runs, tails[k], tails[k + 1]);
}

}  // namespace machine
