// A map from addresses to 64-bit words, for the heap's record of its live
// blocks: open addressing, Fibonacci hashing, linear probing and
// backward-shift removal, so an allocation or a release costs no allocation
// of its own. Address 0 marks an empty slot and is never stored. Walks go in
// slot order, which depends only on the keys stored and the order of
// operations.
#pragma once

#include <cstdint>
#include <vector>

namespace machine {

struct address_map {
  struct slot {
    uint64_t first = 0;  // the address; 0 for an empty slot
    uint64_t second = 0;
  };

  struct iterator {
    slot* at = nullptr;
    slot* end = nullptr;
    slot& operator*() const { return *at; }
    slot* operator->() const { return at; }
    iterator& operator++() {
      ++at;
      skip();
      return *this;
    }
    bool operator==(const iterator& o) const { return at == o.at; }
    void skip() {
      while (at != end && at->first == 0) ++at;
    }
  };
  struct const_iterator {
    const slot* at = nullptr;
    const slot* end = nullptr;
    const slot& operator*() const { return *at; }
    const slot* operator->() const { return at; }
    const_iterator& operator++() {
      ++at;
      skip();
      return *this;
    }
    bool operator==(const const_iterator& o) const { return at == o.at; }
    void skip() {
      while (at != end && at->first == 0) ++at;
    }
  };

  std::vector<slot> slots;  // a power of two of them, or none
  uint64_t count = 0;

  uint64_t size() const { return count; }
  bool empty() const { return count == 0; }

  iterator begin() {
    iterator i{slots.data(), slots.data() + slots.size()};
    i.skip();
    return i;
  }
  iterator end() { return {slots.data() + slots.size(), slots.data() + slots.size()}; }
  const_iterator begin() const {
    const_iterator i{slots.data(), slots.data() + slots.size()};
    i.skip();
    return i;
  }
  const_iterator end() const { return {slots.data() + slots.size(), slots.data() + slots.size()}; }

  iterator find(uint64_t key) {
    if (key == 0 || slots.empty()) return end();
    const uint64_t mask = slots.size() - 1;
    for (uint64_t i = home(key);; i = (i + 1) & mask) {
      if (slots[i].first == key) return {slots.data() + i, slots.data() + slots.size()};
      if (slots[i].first == 0) return end();
    }
  }
  const_iterator find(uint64_t key) const {
    if (key == 0 || slots.empty()) return end();
    const uint64_t mask = slots.size() - 1;
    for (uint64_t i = home(key);; i = (i + 1) & mask) {
      if (slots[i].first == key) return {slots.data() + i, slots.data() + slots.size()};
      if (slots[i].first == 0) return end();
    }
  }
  bool contains(uint64_t key) const { return find(key) != end(); }
  // The word of a key that is present.
  uint64_t at(uint64_t key) const { return find(key)->second; }

  // The word of `key`, a new one of 0 when it was absent. `key` is not 0.
  uint64_t& operator[](uint64_t key) {
    if (2 * (count + 1) > slots.size()) grow();
    const uint64_t mask = slots.size() - 1;
    uint64_t i = home(key);
    for (; slots[i].first != 0; i = (i + 1) & mask)
      if (slots[i].first == key) return slots[i].second;
    slots[i].first = key;
    slots[i].second = 0;
    count += 1;
    return slots[i].second;
  }

  // Removes the slot, moving back the later slots of its run so that no
  // probe stops short of them.
  void erase(iterator it) {
    const uint64_t mask = slots.size() - 1;
    uint64_t hole = static_cast<uint64_t>(it.at - slots.data());
    for (uint64_t i = (hole + 1) & mask; slots[i].first != 0; i = (i + 1) & mask) {
      const uint64_t h = home(slots[i].first);
      // The slot may fill the hole when its home is not in (hole, i].
      if (((i - h) & mask) >= ((i - hole) & mask)) {
        slots[hole] = slots[i];
        hole = i;
      }
    }
    slots[hole] = slot{};
    count -= 1;
  }
  void erase(uint64_t key) {
    if (iterator it = find(key); it != end()) erase(it);
  }
  void clear() {
    slots.clear();
    slots.shrink_to_fit();
    count = 0;
  }

 private:
  // The page of an address is hashed, its 16-byte granule within the page
  // is not: blocks the allocator gives side by side, as a program builds
  // and releases a structure, land in neighbouring slots and share cache
  // lines, while blocks of distant pages still spread over the whole table.
  uint64_t home(uint64_t key) const {
    const uint64_t shift = 64 - static_cast<uint64_t>(__builtin_ctzll(slots.size()));
    return (((key >> 12) * 0x9E3779B97F4A7C15ull >> shift) + ((key >> 4) & 0xFF)) & (slots.size() - 1);
  }
  void grow() {
    std::vector<slot> old = std::move(slots);
    slots.assign(old.empty() ? 64 : 2 * old.size(), slot{});
    const uint64_t mask = slots.size() - 1;
    for (const slot& s : old) {
      if (s.first == 0) continue;
      uint64_t i = home(s.first);
      while (slots[i].first != 0) i = (i + 1) & mask;
      slots[i] = s;
    }
  }
};

}  // namespace machine
