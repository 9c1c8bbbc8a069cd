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
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "machine/address_map.h"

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

  struct page {
    std::vector<entry> list;
    // Granules where a listed block starts, a bit each.
    uint64_t starts[granules / 64] = {};
    // By granule with its bit set: the index in `list` of the block
    // starting there. Made with the page's first such block.
    std::unique_ptr<uint16_t[]> place;
    // The index in `list` of the block that starts before the page.
    uint32_t carried = none;
    bool irregular = false;
  };

  // A page's address, plus one so that no key is 0 → its index in `store`.
  address_map numbers;
  std::deque<page> store;
  // The page looked up last, for runs of accesses to one page.
  mutable uint64_t seen_number = ~uint64_t(0);
  mutable const page* seen = nullptr;

  block_index() = default;
  block_index(const block_index&) = delete;
  block_index& operator=(const block_index&) = delete;
  block_index(block_index&& o) { *this = std::move(o); }
  block_index& operator=(block_index&& o);

  // Lists the block under every page from its start to one past its end.
  // False when memory ran out, with the block listed under some of them.
  bool add(uint64_t start, uint64_t size);
  // Takes the block off every page that lists it.
  void remove(uint64_t start, uint64_t size);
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
  uint64_t page_count() const { return store.size(); }
  void clear();

 private:
  const page* page_of(uint64_t number) const;
  page* made_page(uint64_t number);
  static uint64_t walk(const page& p, uint64_t a, uint64_t& size);
  template <class Page>
  static auto* first_entry(Page* p, uint64_t start);
};

}  // namespace machine
