// A map from addresses to 64-bit words, for the heap's record of its live
// blocks: open addressing, Fibonacci hashing, linear probing and
// backward-shift removal, so an allocation or a release costs no allocation
// of its own. Address 0 marks an empty slot and is never stored. Walks go in
// slot order, which depends only on the keys stored and the order of
// operations. The table grows through the C allocator, so that a program
// allocating until memory runs out gets an answer, not a throw.
#pragma once

#include <cstdint>
#include <cstdlib>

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

  slot* slots = nullptr;  // `room` of them, a power of two, or none
  uint64_t room = 0;
  uint64_t count = 0;

  address_map() = default;
  address_map(const address_map&) = delete;
  address_map& operator=(const address_map&) = delete;
  address_map(address_map&& o) noexcept : slots(o.slots), room(o.room), count(o.count) {
    o.slots = nullptr;
    o.room = o.count = 0;
  }
  address_map& operator=(address_map&& o) noexcept {
    if (this != &o) {
      std::free(slots);
      slots = o.slots;
      room = o.room;
      count = o.count;
      o.slots = nullptr;
      o.room = o.count = 0;
    }
    return *this;
  }
  ~address_map() { std::free(slots); }

  uint64_t size() const { return count; }
  bool empty() const { return count == 0; }

  iterator begin() {
    iterator i{slots, slots + room};
    i.skip();
    return i;
  }
  iterator end() { return {slots + room, slots + room}; }
  const_iterator begin() const {
    const_iterator i{slots, slots + room};
    i.skip();
    return i;
  }
  const_iterator end() const { return {slots + room, slots + room}; }

  iterator find(uint64_t key) {
    if (key == 0 || room == 0) return end();
    const uint64_t mask = room - 1;
    for (uint64_t i = home(key);; i = (i + 1) & mask) {
      if (slots[i].first == key) return {slots + i, slots + room};
      if (slots[i].first == 0) return end();
    }
  }
  const_iterator find(uint64_t key) const {
    if (key == 0 || room == 0) return end();
    const uint64_t mask = room - 1;
    for (uint64_t i = home(key);; i = (i + 1) & mask) {
      if (slots[i].first == key) return {slots + i, slots + room};
      if (slots[i].first == 0) return end();
    }
  }
  bool contains(uint64_t key) const { return find(key) != end(); }
  // The word of a key that is present.
  uint64_t at(uint64_t key) const { return find(key)->second; }

  // Sets the word of `key` (not 0), adding the key when it was absent.
  // False when the table had to grow and there was no memory for it: then
  // nothing changed.
  bool put(uint64_t key, uint64_t word) {
    if (2 * (count + 1) > room && !grow()) return false;
    const uint64_t mask = room - 1;
    uint64_t i = home(key);
    for (; slots[i].first != 0; i = (i + 1) & mask)
      if (slots[i].first == key) {
        slots[i].second = word;
        return true;
      }
    slots[i].first = key;
    slots[i].second = word;
    count += 1;
    return true;
  }

  // Removes the slot, moving back the later slots of its run so that no
  // probe stops short of them.
  void erase(iterator it) {
    const uint64_t mask = room - 1;
    uint64_t hole = static_cast<uint64_t>(it.at - slots);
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
    std::free(slots);
    slots = nullptr;
    room = count = 0;
  }

 private:
  // The page of an address is hashed, its 16-byte granule within the page
  // is not: blocks the allocator gives side by side, as a program builds
  // and releases a structure, land in nearby slots and share cache lines,
  // while blocks of distant pages still spread over the whole table. The
  // granules take every other slot, so that a page full of the smallest
  // blocks is no denser in its stretch of the table than the table itself
  // may be, and the stretches of pages that overlap do not run together.
  uint64_t home(uint64_t key) const {
    const uint64_t shift = 64 - static_cast<uint64_t>(__builtin_ctzll(room));
    return (((key >> 12) * 0x9E3779B97F4A7C15ull >> shift) + 2 * ((key >> 4) & 0xFF)) & (room - 1);
  }
  bool grow() {
    const uint64_t wider = room == 0 ? 64 : 2 * room;
    if (wider > SIZE_MAX / sizeof(slot)) return false;
    auto* fresh = static_cast<slot*>(std::calloc(wider, sizeof(slot)));
    if (fresh == nullptr) return false;
    slot* old = slots;
    const uint64_t old_room = room;
    slots = fresh;
    room = wider;
    const uint64_t mask = room - 1;
    for (uint64_t k = 0; k < old_room; ++k) {
      if (old[k].first == 0) continue;
      uint64_t i = home(old[k].first);
      while (slots[i].first != 0) i = (i + 1) & mask;
      slots[i] = old[k];
    }
    std::free(old);
    return true;
  }
};

}  // namespace machine
