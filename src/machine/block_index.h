// The checked heap's index of its live blocks by 4 KiB page. Each page
// keeps the list of the blocks listed under it, in the order the heap's
// rules give it (appended when made; a removed entry's place taken by the
// list's last entry), with each block's size. Beside the list, a page keeps
// which of its 16-byte granules a listed block starts in, and where in the
// list that block's entry is, so that the block holding an address is a
// bit search, not a walk over the list: a page of the smallest blocks lists
// 256 of them.
//
// The granules tell the blocks apart because the heap gives blocks 16-byte
// aligned and never overlapping: a page then has at most one block per
// granule starting in it and at most one block that starts before it and
// reaches it. A page given anything else is irregular: it answers by
// walking its list, which gives the same answers, only slower.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "machine/page_table.h"

namespace machine {

struct block_index {
  static constexpr uint64_t granule_shift = 4;
  static constexpr uint32_t granules = 4096 >> granule_shift;
  static constexpr uint32_t none = ~uint32_t(0);

  struct entry {
    uint64_t start = 0;
    uint64_t size = 0;
    // Where the block was allocated, in the entry of its first page.
    uint64_t site = 0;
    bool sited = false;
  };

  // By granule with its bit set: the size of the block starting there
  // (`far` when it does not fit, to be read from the list) and its index
  // in `list`. The sizes sit apart from the list so that finding a block
  // reads a word beside its neighbours' rather than a whole entry.
  static constexpr uint32_t far = ~uint32_t(0);
  struct granule_rows {
    uint32_t size[granules];
    uint16_t at[granules];
  };

  struct page {
    std::vector<entry> list;
    // Granules where a listed block starts, a bit each.
    uint64_t starts[granules / 64] = {};
    // Made with the page's first block starting in it.
    std::unique_ptr<granule_rows> place;
    // The index in `list` of the block that starts before the page.
    uint32_t carried = none;
    bool irregular = false;
  };

  page_table<page> pages;

  // Lists the block under every page from its start to one past its end.
  // False when memory ran out, with the block listed under some of them.
  // The site, when `sited`, goes in the block's entry as `note` puts it.
  bool add(uint64_t start, uint64_t size, uint64_t site = 0, bool sited = false);
  // Takes the block off every page that lists it.
  void remove(uint64_t start, uint64_t size);
  // Takes the listed block that starts at `start` off its pages, giving its
  // size; false, with nothing changed, when no listed block starts there.
  bool take(uint64_t start, uint64_t& size);
  // The listed block that holds the address, one past its end included,
  // with its size; 0 when none does. An address inside a block wins over
  // the same address taken as one past the end of another; between two
  // blocks that both end there, the later in the page's list wins.
  uint64_t find(uint64_t a, uint64_t& size) const;
  // The entry of a listed block in the list of its first page, or null.
  const entry* entry_of(uint64_t start) const;
  // Records where a listed block was allocated; nothing when none is.
  void note(uint64_t start, uint64_t site);
  // The starts listed under a page, in list order: empty when the page has
  // no list.
  std::vector<uint64_t> listed(uint64_t number) const;
  // Calls f(start, size) once for every listed block, in no set order.
  template <class F>
  void each_block(F f) const {
    pages.each([&](uint64_t number, const page& p) {
      for (const entry& e : p.list)
        if (e.start >> 12 == number) f(e.start, e.size);
    });
  }
  uint64_t page_count() const { return pages.size(); }
  void clear() { pages.clear(); }

 private:
  [[gnu::noinline]] bool add_apart(uint64_t start, uint64_t size, uint64_t site, bool sited);
  static uint64_t walk(const page& p, uint64_t a, uint64_t& size);
  static void unlist(page& p, uint64_t number, uint64_t start, bool starts_here);
  template <class Page>
  static auto* first_entry(Page* p, uint64_t start);
};

}  // namespace machine
