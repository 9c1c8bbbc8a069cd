#include "compiler/intermediate/ids.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/platform.h"

namespace compiler::intermediate {

namespace {
uint32_t* heap_entries(uint32_t* old, uint32_t count) {
  void* p = std::realloc(old, size_t(count) * sizeof(uint32_t));
  if (p == nullptr) platform::out_of_memory();
  return static_cast<uint32_t*>(p);
}
}  // namespace

ids::ids(std::span<const uint32_t> from) {
  for (uint32_t id : from) append(id);
}

ids::ids(const ids& other) {
  if (other._cap == 0) {
    _len = other._len;
    std::memcpy(_own, other._own, sizeof _own);
    return;
  }
  // A copy that fits inline stays inline.
  for (uint32_t id : other.view()) append(id);
}

ids& ids::operator=(const ids& other) {
  if (this == &other) return *this;
  if (other._len <= 4 && _cap == 0) {
    _len = other._len;
    std::memcpy(_own, other.data(), size_t(other._len) * sizeof(uint32_t));
    return *this;
  }
  _len = 0;
  for (uint32_t id : other.view()) append(id);
  return *this;
}

ids& ids::operator=(ids&& other) noexcept {
  if (this == &other) return *this;
  close();
  _len = other._len;
  _cap = other._cap;
  std::memcpy(_own, other._own, sizeof _own);
  other._len = 0;
  other._cap = 0;
  return *this;
}

void ids::grow_and_append(uint32_t id) {
  if (_cap == 0 || _len == _cap) {
    uint32_t grown = _cap == 0 ? 8 : _cap * 2;
    if (_cap == 0) {
      uint32_t* moved = heap_entries(nullptr, grown);
      std::memcpy(moved, _own, size_t(_len) * sizeof(uint32_t));
      _dat = moved;
    } else {
      _dat = heap_entries(_dat, grown);
    }
    _cap = grown;
  }
  _dat[_len++] = id;
}

void ids::close() {
  if (_cap != 0) std::free(_dat);
  _cap = 0;
  _len = 0;
}

}  // namespace compiler::intermediate
