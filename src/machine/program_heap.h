// The program's own memory. The blocks `allocate` gives come from mappings
// of their own, never from the tool's heap, and what the heap knows of them
// (the released slots of each size, the mappings) lies outside them: a
// block written past its end, or used after it was released, reaches only
// the program's memory, and a run of mappings ends in a page nothing may
// touch, so an access that runs off it faults. Sizes up to `largest_small`
// are served in slots of a few classes, cut in order from the newest
// mapping and reused latest first; larger blocks get a mapping each, given
// back at once when released.
//
// Only the strand holding the turn uses the heap, as every table of the
// machine; the order of its requests alone decides what it gives, which
// mapping addresses aside is the same on every run.
#pragma once

#include <cstdint>

#include "machine/address_map.h"

namespace machine {

// A list of words grown through the C allocator: running out of memory is
// an answer, never a throw.
struct word_list {
  uint64_t* data = nullptr;
  uint64_t size = 0;
  uint64_t room = 0;

  word_list() = default;
  word_list(const word_list&) = delete;
  word_list& operator=(const word_list&) = delete;
  word_list(word_list&& o) noexcept : data(o.data), size(o.size), room(o.room) {
    o.data = nullptr;
    o.size = o.room = 0;
  }
  word_list& operator=(word_list&& o) noexcept;
  ~word_list() { clear(); }

  // False when there was no memory to grow; the list is as it was.
  bool push(uint64_t word) {
    if (size == room && !grow()) [[unlikely]]
      return false;
    data[size++] = word;
    return true;
  }
  bool grow();
  void clear();
};

// One area of the program's memory beside the heap (a machine stack, the
// globals, the constant data) in a mapping of its own between two pages
// nothing may touch: an access that runs off either end faults there
// rather than reaching the tool's memory. The memory reads as zero.
struct guarded_memory {
  void* at = nullptr;  // the first usable byte, past the first guard page
  uint64_t bytes = 0;  // usable bytes, whole pages

  guarded_memory() = default;
  guarded_memory(const guarded_memory&) = delete;
  guarded_memory& operator=(const guarded_memory&) = delete;
  guarded_memory(guarded_memory&& o) noexcept : at(o.at), bytes(o.bytes) {
    o.at = nullptr;
    o.bytes = 0;
  }
  guarded_memory& operator=(guarded_memory&& o) noexcept;
  ~guarded_memory() { release(); }

  // At least `size` bytes (one page for 0); empty when there is no memory.
  static guarded_memory take(uint64_t size);
  void release();
  // Gives the memory up without unmapping it, to whoever still uses it.
  void leave() {
    at = nullptr;
    bytes = 0;
  }
};

struct program_heap {
  // Blocks above this size get a mapping of their own.
  static constexpr uint64_t largest_small = uint64_t(256) << 10;
  static constexpr uint32_t class_count = 52;
  // Bytes of the mappings slots are cut from, guard pages aside.
  static constexpr uint64_t segment_bytes = uint64_t(16) << 20;
  // Address room kept back so that, once memory runs out, the tool can
  // still report the program's halt.
  static constexpr uint64_t reserve_bytes = uint64_t(16) << 20;

  // Released slots of each class, the latest last.
  word_list free[class_count];
  // Where the newest mapping's uncut room starts and ends.
  uint64_t fresh = 0;
  uint64_t fresh_end = 0;
  // Every mapping of slots, as (start, size) pairs, guard pages included.
  word_list segments;
  // Each large block's start → the size of its mapping, guard pages included.
  address_map large;
  void* reserve = nullptr;
  bool reserve_spent = false;

  program_heap() = default;
  program_heap(program_heap&&) noexcept;
  program_heap& operator=(program_heap&&) noexcept;
  ~program_heap() { close(); }

  // A block of `size` bytes (at least one), 16-byte aligned and zeroed when
  // asked; 0 when there is no memory for it.
  uint64_t take(uint64_t size, bool zeroed) {
    const uint64_t n = size == 0 ? 1 : size;
    if (n > largest_small) return take_large(n);
    const uint32_t c = class_of(n);
    word_list& slots = free[c];
    if (slots.size != 0) {
      const uint64_t at = slots.data[--slots.size];
      if (zeroed) __builtin_memset(reinterpret_cast<void*>(at), 0, n);
      return at;
    }
    // Uncut room has never been touched: it reads as zero.
    const uint64_t bytes = class_bytes(c);
    if (fresh_end - fresh < bytes) [[unlikely]]
      if (!map_segment()) return 0;
    const uint64_t at = fresh;
    fresh += bytes;
    return at;
  }
  // Gives back a block `take` gave, with the size asked for it. A slot
  // there is no room to list is kept from reuse rather than lost track of.
  void give(uint64_t at, uint64_t size) {
    const uint64_t n = size == 0 ? 1 : size;
    if (n > largest_small) {
      give_large(at);
      return;
    }
    free[class_of(n)].push(at);
  }
  // Unmaps every mapping: every block goes at once.
  void close();
  // Forgets every mapping without unmapping it, for threads that may still
  // use the memory.
  void leave();
  // Hands the reserve back to the system, once memory has run out.
  void spend_reserve();

  // The class of a size from 1 to `largest_small`: 16-byte steps up to 128
  // bytes, then four classes to each doubling.
  static uint32_t class_of(uint64_t n) {
    if (n <= 128) return static_cast<uint32_t>((n + 15) / 16 - 1);
    const uint64_t b = 63 - static_cast<uint64_t>(__builtin_clzll(n - 1));
    return static_cast<uint32_t>(8 + 4 * (b - 7) + ((n - 1 - (uint64_t(1) << b)) >> (b - 2)));
  }
  static uint64_t class_bytes(uint32_t c) {
    if (c < 8) return 16 * (uint64_t(c) + 1);
    const uint64_t b = 7 + (c - 8) / 4;
    return (uint64_t(1) << b) + (((c - 8) % 4 + uint64_t(1)) << (b - 2));
  }

 private:
  bool map_segment();
  uint64_t take_large(uint64_t n);
  void give_large(uint64_t at);
  void keep_reserve();
};

}  // namespace machine
