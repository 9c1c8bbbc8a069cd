// Growable arrays of plain values, the storage of the analyzer's tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <type_traits>

namespace analyzer {

using u8 = uint8_t;
using u16 = uint16_t;
using u32 = uint32_t;
using u64 = uint64_t;
using i32 = int32_t;
using i64 = int64_t;

// Allocation of the analyzer's containers: a request that cannot be met is a
// tool fault, and a byte count that would overflow asks for the largest size.
void* allocate_bytes(u64 count, u64 size);
void* reallocate_bytes(void* p, u64 count, u64 size);
[[noreturn]] void internal_fault(const char* what);

// A growable array of plain values copied bit for bit. `append` grows by
// doubling from 4 elements; nothing here closes the elements themselves.
template <typename T>
struct column {
  static_assert(std::is_trivially_copyable_v<T>, "a column holds plain values");

  T* p = nullptr;
  u64 count = 0;
  u64 room = 0;

  column() = default;
  column(const column&) = delete;
  column& operator=(const column&) = delete;
  column(column&& other) noexcept : p(other.p), count(other.count), room(other.room) {
    other.p = nullptr;
    other.count = other.room = 0;
  }
  column& operator=(column&& other) noexcept {
    if (this != &other) {
      close();
      p = other.p;
      count = other.count;
      room = other.room;
      other.p = nullptr;
      other.count = other.room = 0;
    }
    return *this;
  }
  ~column() { close(); }

  u64 length() const { return count; }

  void append(T value) {
    if (count == room) grow(room == 0 ? 4 : 2 * room);
    p[count++] = value;
  }

  void extend(std::span<const T> values) {
    if (values.empty()) return;
    u64 need = count + values.size();
    const T* from = values.data();
    if (room < need) {
      // The values may be a run of this column itself, which growing frees.
      auto at = reinterpret_cast<std::uintptr_t>(from) - reinterpret_cast<std::uintptr_t>(p);
      bool own = p != nullptr && at < count * sizeof(T);
      grow(2 * room > need ? 2 * room : need);
      if (own) from = p + at / sizeof(T);
    }
    std::memcpy(static_cast<void*>(p + count), from, values.size() * sizeof(T));
    count = need;
  }

  void resize(u64 n) {
    if (room < n) grow(2 * room > n ? 2 * room : n);
    if (count < n) std::memset(static_cast<void*>(p + count), 0, (n - count) * sizeof(T));
    count = n;
  }

  void put(u64 i, T value) {
    if (count <= i) resize(i + 1);
    p[i] = value;
  }

  T at_or_zero(u64 i) const {
    if (i >= count) {
      T zero;
      std::memset(static_cast<void*>(&zero), 0, sizeof(T));
      return zero;
    }
    return p[i];
  }

  void grow(u64 new_room) {
    p = static_cast<T*>(p ? reallocate_bytes(p, new_room, sizeof(T)) : allocate_bytes(new_room, sizeof(T)));
    room = new_room;
  }

  void close() {
    std::free(p);
    p = nullptr;
    count = room = 0;
  }

  // Conveniences of the C++ side: plain indexing and iteration.
  T& operator[](u64 i) { return p[i]; }
  const T& operator[](u64 i) const { return p[i]; }
  T* begin() { return p; }
  T* end() { return p + count; }
  const T* begin() const { return p; }
  const T* end() const { return p + count; }
  T* data() { return p; }
  const T* data() const { return p; }
  bool empty() const { return count == 0; }
  T& back() { return p[count - 1]; }
  const T& back() const { return p[count - 1]; }
  void pop() { --count; }
  std::span<const T> view() const { return {p, static_cast<size_t>(count)}; }
  // Grows the room to at least `n` elements (never shrinks).
  void reserve(u64 n) {
    if (room < n) grow(n);
  }
};

}  // namespace analyzer
