// The page index of the checked heap against the plain rule it speeds up:
// per page a list of starts, appended when a block is made, the removed
// entry's place taken by the last; the block holding an address is the
// first in the list that holds it, else the last that ends there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "machine/block_index.h"

namespace {

using machine::block_index;

// The rule as a walk over lists of starts, sizes looked up by start.
struct reference {
  std::map<uint64_t, std::vector<uint64_t>> pages;
  std::map<uint64_t, uint64_t> sizes;

  void add(uint64_t s, uint64_t n) {
    sizes[s] = n;
    for (uint64_t p = s >> 12; p <= (s + n) >> 12; ++p) pages[p].push_back(s);
  }
  void remove(uint64_t s, uint64_t n) {
    sizes.erase(s);
    for (uint64_t p = s >> 12; p <= (s + n) >> 12; ++p) {
      auto found = pages.find(p);
      if (found == pages.end()) continue;
      std::vector<uint64_t>& list = found->second;
      auto at = std::find(list.begin(), list.end(), s);
      if (at == list.end()) continue;
      *at = list.back();
      list.pop_back();
    }
  }
  uint64_t find(uint64_t a) const {
    auto found = pages.find(a >> 12);
    if (found == pages.end()) return 0;
    uint64_t end_of = 0;
    for (uint64_t s : found->second) {
      const uint64_t n = sizes.at(s);
      if (s <= a && a - s < n) return s;
      if (s <= a && a - s == n) end_of = s;
    }
    return end_of;
  }
};

uint64_t found_in(const block_index& x, uint64_t a, uint64_t* size = nullptr) {
  uint64_t n = ~uint64_t(0);
  const uint64_t s = x.find(a, n);
  if (size != nullptr) *size = n;
  return s;
}

constexpr uint64_t base = uint64_t(0x7100000) << 12;

TEST(BlockIndex, EdgesOfPagesAndBlocksOverSeveralPages) {
  block_index x;
  // The last granule of a page, a block across the boundary, and a block
  // of a whole page that starts on one.
  const uint64_t last = base + 4096 - 16, across = base + 4096, whole = base + 3 * 4096;
  ASSERT_TRUE(x.add(last, 16));
  ASSERT_TRUE(x.add(across, 4096 + 100));
  ASSERT_TRUE(x.add(whole, 4096));
  struct row {
    const char* name;
    uint64_t address, start, size;
  } rows[] = {
      {"the page's last granule", last + 15, last, 16},
      {"inside wins over one past the end before it", across, across, 4196},
      {"the second page of a block", across + 4096 + 99, across, 4196},
      {"one past the end, in the next page", across + 4196, across, 4196},
      {"past that", across + 4197, 0, 0},
      {"a page-sized block's own page", whole + 4095, whole, 4096},
      {"its one past the end, on the next page", whole + 4096, whole, 4096},
      {"below every block", base, 0, 0},
      {"a page with no list", base + 100 * 4096, 0, 0},
  };
  for (const row& c : rows) {
    uint64_t size = 0;
    EXPECT_EQ(found_in(x, c.address, &size), c.start) << c.name;
    if (c.start != 0) {
      EXPECT_EQ(size, c.size) << c.name;
    }
  }
  EXPECT_EQ(x.listed((whole >> 12) + 1), std::vector<uint64_t>{whole}) << "listed under the page past its end";
  EXPECT_EQ(x.listed((across >> 12) + 1), std::vector<uint64_t>{across});
}

TEST(BlockIndex, ReleasedAndReusedPlaces) {
  block_index x;
  const uint64_t a = base, b = base + 16, c = base + 32;
  ASSERT_TRUE(x.add(a, 16));
  ASSERT_TRUE(x.add(b, 16));
  ASSERT_TRUE(x.add(c, 16));
  x.note(c, 77);
  x.note(base + 8, 1);  // no block starts there
  x.remove(a, 16);
  EXPECT_EQ(x.listed(base >> 12), (std::vector<uint64_t>{c, b})) << "the last entry takes the removed one's place";
  EXPECT_EQ(found_in(x, a), 0u);
  EXPECT_EQ(found_in(x, a + 15), 0u);
  EXPECT_EQ(found_in(x, c + 8), c) << "the moved entry is still found";
  ASSERT_NE(x.entry_of(c), nullptr);
  EXPECT_TRUE(x.entry_of(c)->sited);
  EXPECT_EQ(x.entry_of(c)->site, 77u) << "its site moved with it";
  EXPECT_FALSE(x.entry_of(b)->sited);
  EXPECT_EQ(x.entry_of(base + 8), nullptr);
  x.remove(c, 16);
  EXPECT_EQ(found_in(x, c), b) << "one past the end of b";
  // The same place again, with another size.
  ASSERT_TRUE(x.add(a, 0));
  EXPECT_EQ(found_in(x, a), a);
  EXPECT_EQ(found_in(x, a + 1), 0u);
  x.remove(b, 16);
  x.remove(a, 0);
  EXPECT_TRUE(x.listed(base >> 12).empty()) << "an emptied list stays, empty";
  EXPECT_EQ(found_in(x, a), 0u);
  x.remove(a, 0);  // a block no list holds any more changes nothing
  EXPECT_TRUE(x.listed(base >> 12).empty());
  uint64_t size = 5;
  EXPECT_FALSE(x.take(a, size));
  EXPECT_EQ(size, 5u);
  ASSERT_TRUE(x.add(a, 16));
  EXPECT_FALSE(x.take(a + 8, size)) << "no block starts inside one";
  EXPECT_EQ(found_in(x, a + 8), a);
}

// A block of 0 bytes right after a block that fills its slot: both end at
// the address, and the later in the list wins, whichever was made first.
TEST(BlockIndex, TwoBlocksEndingAtOneAddress) {
  for (bool sized_first : {true, false}) {
    block_index x;
    reference r;
    const uint64_t sized = base + 64, empty = base + 80;
    auto add = [&](uint64_t s, uint64_t n) {
      ASSERT_TRUE(x.add(s, n));
      r.add(s, n);
    };
    if (sized_first) {
      add(sized, 16);
      add(empty, 0);
    } else {
      add(empty, 0);
      add(sized, 16);
    }
    EXPECT_EQ(found_in(x, empty), r.find(empty)) << sized_first;
    EXPECT_EQ(found_in(x, empty), sized_first ? empty : sized);
    // A removal moves the last entry forward, and the answer with it.
    add(base + 512, 16);
    x.remove(sized_first ? sized : empty, sized_first ? 16 : 0);
    r.remove(sized_first ? sized : empty, sized_first ? 16 : 0);
    add(sized_first ? sized : empty, sized_first ? 16 : 0);
    EXPECT_EQ(found_in(x, empty), r.find(empty)) << sized_first;
  }
}

TEST(BlockIndex, LargeBlocks) {
  block_index x;
  const uint64_t big = base + 4096, size = (uint64_t(64) << 20) + 8;
  ASSERT_TRUE(x.add(big, size));
  EXPECT_EQ(x.page_count(), (size >> 12) + 1) << "its own pages and the one its end is in";
  EXPECT_EQ(found_in(x, big + size / 2), big);
  EXPECT_EQ(found_in(x, big + size), big);
  EXPECT_EQ(found_in(x, big + size + 1), 0u);
  // A small block after its end shares the last page.
  ASSERT_TRUE(x.add(big + size + 8, 16));
  EXPECT_EQ(found_in(x, big + size), big);
  EXPECT_EQ(found_in(x, big + size + 8), big + size + 8);
  x.remove(big, size);
  EXPECT_EQ(found_in(x, big + size / 2), 0u);
  EXPECT_EQ(found_in(x, big + size + 20), big + size + 8);
}

// Long runs of making and releasing blocks of every size, some across
// pages, checked address by address against the plain rule. Blocks never
// overlap and start on 16-byte granules, as the heap gives them; the
// second round gives starts the granules cannot tell apart, which the
// index must answer by walking.
TEST(BlockIndex, AgreesWithThePlainRule) {
  for (bool aligned : {true, false}) {
    SCOPED_TRACE(aligned ? "aligned" : "unaligned");
    block_index x;
    reference r;
    uint64_t state = 88172645463325252ull;
    auto next = [&] {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      return state;
    };
    // Bytes of 24 pages taken by a block, at most one owner a byte.
    constexpr uint64_t span = 24 * 4096;
    std::vector<uint8_t> taken(span + 1, 0);
    std::vector<std::pair<uint64_t, uint64_t>> live;
    for (int round = 0; round < 30000; ++round) {
      if (live.empty() || next() % 5 < 3) {
        const uint64_t pick = next() % 8;
        uint64_t n = pick < 3 ? 16 : pick == 3 ? 0 : pick == 4 ? next() % 64 : pick < 7 ? next() % 600 : next() % 9000;
        uint64_t at = next() % (span - 9001);
        at = aligned ? at & ~uint64_t(15) : at;
        const uint64_t room = n == 0 ? 1 : n;
        if (std::any_of(taken.begin() + static_cast<std::ptrdiff_t>(at),
                        taken.begin() + static_cast<std::ptrdiff_t>(at + room), [](uint8_t t) { return t != 0; }))
          continue;
        std::fill(taken.begin() + static_cast<std::ptrdiff_t>(at),
                  taken.begin() + static_cast<std::ptrdiff_t>(at + room), 1);
        ASSERT_TRUE(x.add(base + at, n));
        r.add(base + at, n);
        live.push_back({at, n});
      } else {
        const size_t k = next() % live.size();
        const auto [at, n] = live[k];
        live[k] = live.back();
        live.pop_back();
        std::fill(taken.begin() + static_cast<std::ptrdiff_t>(at),
                  taken.begin() + static_cast<std::ptrdiff_t>(at + (n == 0 ? 1 : n)), 0);
        // Half the releases name only the start, the size coming back.
        if (round % 2 == 0) {
          x.remove(base + at, n);
        } else {
          uint64_t size = ~uint64_t(0);
          ASSERT_TRUE(x.take(base + at, size));
          ASSERT_EQ(size, n);
        }
        r.remove(base + at, n);
      }
      // Around a live block's ends, and anywhere.
      for (int probe = 0; probe < 8; ++probe) {
        uint64_t a = base + next() % span;
        if (probe < 4 && !live.empty()) {
          const auto [at, n] = live[next() % live.size()];
          a = base + at + n - 1 + next() % 3;
        }
        uint64_t size = 0;
        const uint64_t s = found_in(x, a, &size);
        ASSERT_EQ(s, r.find(a)) << "round " << round << " address +" << a - base;
        if (s != 0) {
          ASSERT_EQ(size, r.sizes.at(s));
        }
      }
    }
    for (const auto& [page, list] : r.pages) ASSERT_EQ(x.listed(page), list) << page;
  }
}

}  // namespace
