// Records kept by 4 KiB page number, for the checked heap's page index and
// the bitmaps of unwritten bytes: a lookup is one probe of an address map,
// a record stays where it was made until `clear`, and the pages looked up
// lately are remembered by the low bits of their number, since a program's
// accesses go back and forth between a few pages.
#pragma once

#include <cstdint>
#include <deque>
#include <utility>

#include "machine/address_map.h"
#include "machine/room.h"

namespace machine {

template <class T>
struct page_table {
  static constexpr uint32_t ways = 64;

  // A page's address, plus one so that no key is 0 → its index in `store`.
  address_map numbers;
  std::deque<T> store;
  // By way: the page last looked up there and its record (null for none).
  mutable uint64_t seen_numbers[ways];
  mutable T* seen[ways];

  page_table() { forget_seen(); }
  page_table(const page_table&) = delete;
  page_table& operator=(const page_table&) = delete;
  page_table(page_table&& o) { *this = std::move(o); }
  page_table& operator=(page_table&& o) {
    if (this == &o) return *this;
    numbers = std::move(o.numbers);
    store = std::move(o.store);
    forget_seen();
    o.forget_seen();
    return *this;
  }

  // The page's record, or null.
  T* find(uint64_t number) const {
    const uint32_t way = static_cast<uint32_t>(number) & (ways - 1);
    if (number == seen_numbers[way]) return seen[way];
    auto found = numbers.find(key_of(number));
    T* record = found == numbers.end() ? nullptr : const_cast<T*>(&store[found->second]);
    see(number, record);
    return record;
  }
  // Whether the page was looked up lately, with its record (null for none)
  // when it was: no lookup either way.
  bool recently(uint64_t number, T*& record) const {
    const uint32_t way = static_cast<uint32_t>(number) & (ways - 1);
    if (number != seen_numbers[way]) return false;
    record = seen[way];
    return true;
  }
  // The page's record, made (value-initialised) when it has none; null when
  // memory for it ran out, and nothing made then.
  T* make(uint64_t number) {
    if (T* record = find(number)) return record;
    if (!fallible([&] { store.emplace_back(); })) return nullptr;
    if (!numbers.put(key_of(number), store.size() - 1)) {
      store.pop_back();
      return nullptr;
    }
    see(number, &store.back());
    return &store.back();
  }
  // Calls f(number, record) for every page that has a record.
  template <class F>
  void each(F f) const {
    for (const auto& [key, k] : numbers) f(key >> 12, store[k]);
  }
  uint64_t size() const { return store.size(); }
  bool empty() const { return store.empty(); }
  void clear() {
    numbers.clear();
    store.clear();
    forget_seen();
  }

 private:
  static uint64_t key_of(uint64_t number) { return number << 12 | 1; }
  void see(uint64_t number, T* record) const {
    seen_numbers[number & (ways - 1)] = number;
    seen[number & (ways - 1)] = record;
  }
  void forget_seen() const {
    for (uint32_t k = 0; k < ways; ++k) seen_numbers[k] = ~uint64_t(0), seen[k] = nullptr;
  }
};

}  // namespace machine
