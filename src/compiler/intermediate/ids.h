// A short list of 32-bit ids with two entries held inline. Copying copies
// the entries (never the heap pointer); moving takes them over.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

namespace compiler::intermediate {

// A program holds a list in every block and edge, so each list takes 12
// bytes on a 4-byte boundary: up to two entries stand inline, a longer list
// keeps its heap pointer in the same room. The length alone tells which, and
// gives the heap room too: the next power of two, at least 4.
struct ids {
  static constexpr uint32_t inline_room = 2;

  uint32_t _len = 0;
  // The entries while `_len` is at most `inline_room`; else the heap
  // pointer, in two halves.
  uint32_t _room[inline_room] = {0, 0};

  ids() = default;
  ids(std::span<const uint32_t> from);
  ids(const ids& other);
  ids(ids&& other) noexcept : _len(other._len) {
    std::memcpy(_room, other._room, sizeof _room);
    other._len = 0;
  }
  ids& operator=(const ids& other);
  ids& operator=(ids&& other) noexcept;
  // Most lists never leave their inline entries: only a heap list calls out.
  ~ids() {
    if (_len > inline_room) close();
  }

  // Inline while there is room, as lists are appended to one id at a time
  // everywhere; a heap list is full when its length is a power of two (told
  // by a mask: the tool's baseline processor has no instruction counting
  // bits, and `std::has_single_bit` would call out for one).
  void append(uint32_t id) {
    if (_len < inline_room) {
      _room[_len++] = id;
      return;
    }
    if (_len > inline_room && (_len & (_len - 1)) != 0) {
      heap()[_len++] = id;
      return;
    }
    grow_and_append(id);
  }
  uint32_t size() const { return _len; }
  bool empty() const { return _len == 0; }
  uint32_t* data() { return _len <= inline_room ? _room : heap(); }
  const uint32_t* data() const { return _len <= inline_room ? _room : heap(); }
  uint32_t& operator[](uint32_t i) { return data()[i]; }
  uint32_t operator[](uint32_t i) const { return data()[i]; }
  std::span<const uint32_t> view() const { return {data(), _len}; }
  const uint32_t* begin() const { return data(); }
  const uint32_t* end() const { return data() + _len; }
  uint32_t* begin() { return data(); }
  uint32_t* end() { return data() + _len; }
  // Drops the entries; a heap list gives its room back, as the length is
  // what tells inline entries from heap ones.
  void clear() { close(); }
  // Frees the heap entries and empties the list.
  void close();
  // Keeps the first `n` entries (all of them when there are no more), in
  // the room they have: a heap list keeps its room unless it fits inline.
  void truncate(uint32_t n) {
    if (n >= _len) return;
    if (_len <= inline_room || n > inline_room) {
      _len = n;
      return;
    }
    shrink_inline(n);
  }
  // The rest of `append` for a full list: the entries move to the heap, or
  // their heap room doubles.
  void grow_and_append(uint32_t id);
  // The rest of `truncate` for a heap list cut to what fits inline.
  void shrink_inline(uint32_t n);

 private:
  uint32_t* heap() const {
    uint32_t* p;
    std::memcpy(&p, _room, sizeof p);
    return p;
  }
  void set_heap(uint32_t* p) { std::memcpy(_room, &p, sizeof p); }
};

}  // namespace compiler::intermediate
