// The page index of the checked heap: lists kept in the heap's order, and
// granule bits that find the entry holding an address without walking.
#include "machine/block_index.h"

#include "machine/room.h"

namespace machine {

namespace {

inline constexpr uint64_t page_shift = 12;
inline constexpr uint64_t granule_mask = (uint64_t(1) << block_index::granule_shift) - 1;

uint32_t granule_of(uint64_t a) {
  return static_cast<uint32_t>((a & ((uint64_t(1) << page_shift) - 1)) >> block_index::granule_shift);
}

bool has_bit(const uint64_t* bits, uint32_t g) { return (bits[g >> 6] >> (g & 63)) & 1; }

// The highest granule at or below `g` whose bit is set, or `none`.
uint32_t last_at_or_below(const uint64_t* bits, uint32_t g) {
  uint32_t w = g >> 6;
  uint64_t word = bits[w] & (~uint64_t(0) >> (63 - (g & 63)));
  for (;;) {
    if (word != 0) return w * 64 + 63 - static_cast<uint32_t>(__builtin_clzll(word));
    if (w == 0) return block_index::none;
    word = bits[--w];
  }
}

}  // namespace

bool block_index::add(uint64_t start, uint64_t size, uint64_t site, bool sited) {
  const uint64_t first = start >> page_shift;
  const uint32_t g = granule_of(start);
  // Most blocks: within a regular page looked up lately, whose list has
  // room, in a granule no listed block starts in.
  page* recent = nullptr;
  if ((start + size) >> page_shift == first && (start & granule_mask) == 0 && pages.recently(first, recent) &&
      recent != nullptr && !recent->irregular && recent->place != nullptr &&
      recent->list.size() < recent->list.capacity() && !has_bit(recent->starts, g)) {
    page& p = *recent;
    p.list.push_back({start, size, site, sited});
    p.starts[g >> 6] |= uint64_t(1) << (g & 63);
    p.place->at[g] = static_cast<uint16_t>(p.list.size() - 1);
    p.place->size[g] = size < far ? static_cast<uint32_t>(size) : far;
    return true;
  }
  return add_apart(start, size, site, sited);
}

// Every other block, page by page, out of line so that the common case
// above saves no registers.
bool block_index::add_apart(uint64_t start, uint64_t size, uint64_t site, bool sited) {
  const uint64_t first = start >> page_shift;
  const uint32_t g = granule_of(start);
  for (uint64_t number = first; number <= (start + size) >> page_shift; ++number) {
    page* p = nullptr;
    const bool starts_here = number == first;
    if (!fallible([&] {
          p = pages.make(number);
          if (p == nullptr) return;
          if (!p->irregular && starts_here && p->place == nullptr) p->place.reset(new granule_rows);
          if (p->list.capacity() == 0) p->list.reserve(4);
          p->list.push_back({start, size, starts_here ? site : 0, starts_here && sited});
        }) ||
        p == nullptr)
      return false;
    const auto at = static_cast<uint32_t>(p->list.size() - 1);
    if (p->irregular) continue;
    if (starts_here) {
      if ((start & granule_mask) != 0 || has_bit(p->starts, g)) {
        p->irregular = true;
        continue;
      }
      p->starts[g >> 6] |= uint64_t(1) << (g & 63);
      p->place->at[g] = static_cast<uint16_t>(at);
      p->place->size[g] = size < far ? static_cast<uint32_t>(size) : far;
    } else if (p->carried != none) {
      p->irregular = true;
    } else {
      p->carried = at;
    }
  }
  return true;
}

// The block's entry is replaced by the list's last entry, whose place the
// granules then learn.
void block_index::unlist(page& p, uint64_t number, uint64_t start, bool starts_here) {
  const uint32_t g = granule_of(start);
  uint32_t at = none;
  if (p.irregular) {
    for (uint32_t k = 0; k < p.list.size(); ++k)
      if (p.list[k].start == start) {
        at = k;
        break;
      }
  } else if (starts_here) {
    if (has_bit(p.starts, g) && p.list[p.place->at[g]].start == start) at = p.place->at[g];
  } else if (p.carried != none && p.list[p.carried].start == start) {
    at = p.carried;
  }
  if (at == none) return;
  if (!p.irregular) {
    if (starts_here)
      p.starts[g >> 6] &= ~(uint64_t(1) << (g & 63));
    else
      p.carried = none;
  }
  const auto last = static_cast<uint32_t>(p.list.size() - 1);
  if (at != last) {
    p.list[at] = p.list[last];
    if (!p.irregular) {
      const uint64_t moved = p.list[at].start;
      if (moved >> page_shift == number)
        p.place->at[granule_of(moved)] = static_cast<uint16_t>(at);
      else
        p.carried = at;
    }
  }
  p.list.pop_back();
}

void block_index::remove(uint64_t start, uint64_t size) {
  const uint64_t first = start >> page_shift;
  for (uint64_t number = first; number <= (start + size) >> page_shift; ++number)
    if (page* p = pages.find(number)) unlist(*p, number, start, number == first);
}

// The heap's own rule, entry by entry.
uint64_t block_index::walk(const page& p, uint64_t a, uint64_t& size) {
  const entry* end_of = nullptr;
  for (const entry& e : p.list) {
    if (e.start <= a && a - e.start < e.size) {
      size = e.size;
      return e.start;
    }
    if (e.start <= a && a - e.start == e.size) end_of = &e;
  }
  if (end_of == nullptr) return 0;
  size = end_of->size;
  return end_of->start;
}

// The block with the last start at or below the address is the only one
// that can hold it. When that block has size 0 and starts at the address,
// the block just before it may end there as well.
uint64_t block_index::find(uint64_t a, uint64_t& size) const {
  const page* p = pages.find(a >> page_shift);
  if (p == nullptr) return 0;
  if (p->irregular) return walk(*p, a, size);
  const uint32_t g = last_at_or_below(p->starts, granule_of(a));
  if (g != none) {
    // The common case from the granule's own row: the block's start is
    // the granule's.
    const uint32_t n = p->place->size[g];
    const uint64_t start = (a & ~((uint64_t(1) << page_shift) - 1)) | uint64_t(g) << granule_shift;
    if (n != far && n != 0 && a - start <= n) {
      size = n;
      return start;
    }
  }
  const uint32_t at = g != none ? p->place->at[g] : p->carried;
  if (at == none) return 0;
  const entry& e = p->list[at];
  const uint64_t into = a - e.start;
  if (into < e.size) {
    size = e.size;
    return e.start;
  }
  if (into != e.size) return 0;
  if (e.size == 0 && g != none) {
    const uint32_t h = g == 0 ? none : last_at_or_below(p->starts, g - 1);
    const uint32_t before = h != none ? p->place->at[h] : p->carried;
    if (before != none && before > at && p->list[before].start + p->list[before].size == a) {
      size = p->list[before].size;
      return p->list[before].start;
    }
  }
  size = e.size;
  return e.start;
}

// The entry of a block in its first page's list, const or not as the page.
template <class Page>
auto* block_index::first_entry(Page* p, uint64_t start) {
  decltype(&p->list[0]) none_found = nullptr;
  if (p == nullptr) return none_found;
  if (p->irregular) {
    for (auto& e : p->list)
      if (e.start == start) return &e;
    return none_found;
  }
  const uint32_t g = granule_of(start);
  if ((start & granule_mask) != 0 || !has_bit(p->starts, g)) return none_found;
  auto& e = p->list[p->place->at[g]];
  return e.start == start ? &e : none_found;
}

bool block_index::take(uint64_t start, uint64_t& size) {
  const uint64_t first = start >> page_shift;
  page* p = pages.find(first);
  const entry* e = first_entry(p, start);
  if (e == nullptr) return false;
  size = e->size;
  unlist(*p, first, start, true);
  for (uint64_t number = first + 1; number <= (start + size) >> page_shift; ++number)
    if (page* q = pages.find(number)) unlist(*q, number, start, false);
  return true;
}

const block_index::entry* block_index::entry_of(uint64_t start) const {
  return first_entry(static_cast<const page*>(pages.find(start >> page_shift)), start);
}

void block_index::note(uint64_t start, uint64_t site) {
  if (entry* e = first_entry(pages.find(start >> page_shift), start)) {
    e->site = site;
    e->sited = true;
  }
}

std::vector<uint64_t> block_index::listed(uint64_t number) const {
  std::vector<uint64_t> starts;
  if (const page* p = pages.find(number))
    for (const entry& e : p->list) starts.push_back(e.start);
  return starts;
}

}  // namespace machine
