// A short list of 32-bit ids with four entries held inline. Copying copies
// the entries (never the heap pointer); moving takes them over.
#pragma once

#include <cstdint>
#include <span>

namespace compiler::intermediate {

// The inline entries and the heap pointer share their room: a program holds
// a list in every block and edge, so each list takes 24 bytes.
struct ids {
  uint32_t _len = 0;
  uint32_t _cap = 0;  // heap capacity; 0 while the entries are inline
  union {
    uint32_t _own[4] = {0, 0, 0, 0};
    uint32_t* _dat;
  };

  ids() = default;
  ids(std::span<const uint32_t> from);
  ids(const ids& other);
  ids(ids&& other) noexcept : _len(other._len), _cap(other._cap) {
    _own[0] = other._own[0];
    _own[1] = other._own[1];
    _own[2] = other._own[2];
    _own[3] = other._own[3];
    other._len = 0;
    other._cap = 0;
  }
  ids& operator=(const ids& other);
  ids& operator=(ids&& other) noexcept;
  // Most lists never leave their inline entries: only a heap list calls out.
  ~ids() {
    if (_cap != 0) close();
  }

  // Inline while there is room, as lists are appended to one id at a time
  // everywhere.
  void append(uint32_t id) {
    if (_cap == 0 ? _len < 4 : _len < _cap) {
      data()[_len++] = id;
      return;
    }
    grow_and_append(id);
  }
  uint32_t size() const { return _len; }
  bool empty() const { return _len == 0; }
  uint32_t* data() { return _cap == 0 ? _own : _dat; }
  const uint32_t* data() const { return _cap == 0 ? _own : _dat; }
  uint32_t& operator[](uint32_t i) { return data()[i]; }
  uint32_t operator[](uint32_t i) const { return data()[i]; }
  std::span<const uint32_t> view() const { return {data(), _len}; }
  const uint32_t* begin() const { return data(); }
  const uint32_t* end() const { return data() + _len; }
  uint32_t* begin() { return data(); }
  uint32_t* end() { return data() + _len; }
  // Drops the entries, keeping the storage.
  void clear() { _len = 0; }
  // Frees the heap entries and empties the list.
  void close();
  // The rest of `append` for a full list: the entries move to the heap, or
  // their heap room doubles.
  void grow_and_append(uint32_t id);
};

}  // namespace compiler::intermediate
