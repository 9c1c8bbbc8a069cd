// The encoder's code buffer: a byte list that reads as std::vector<uint8_t>
// does, and whose end the encoder's forms move themselves.
//
// A form takes room for its whole instruction once, writes the bytes through
// a pointer of its own and sets the end once. Through a vector every byte
// reloaded the list's bounds and checked them again, since a byte store may
// alias them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace amd64 {

class code_bytes {
 public:
  using value_type = uint8_t;
  using size_type = size_t;
  using difference_type = ptrdiff_t;
  using reference = uint8_t&;
  using const_reference = const uint8_t&;
  using pointer = uint8_t*;
  using const_pointer = const uint8_t*;
  using iterator = uint8_t*;
  using const_iterator = const uint8_t*;

  code_bytes() = default;
  code_bytes(std::initializer_list<uint8_t> list) { assign(list.begin(), list.end()); }
  code_bytes(const code_bytes& other) { assign(other.begin(), other.end()); }
  code_bytes(code_bytes&& other) noexcept : first_(other.first_), end_(other.end_), cap_(other.cap_) {
    other.first_ = other.end_ = other.cap_ = nullptr;
  }
  code_bytes& operator=(const code_bytes& other) {
    if (this != &other) assign(other.begin(), other.end());
    return *this;
  }
  code_bytes& operator=(code_bytes&& other) noexcept {
    code_bytes taken(std::move(other));
    swap(taken);
    return *this;
  }
  code_bytes& operator=(std::initializer_list<uint8_t> list) {
    assign(list.begin(), list.end());
    return *this;
  }
  ~code_bytes() { std::free(first_); }

  uint8_t* data() { return first_; }
  const uint8_t* data() const { return first_; }
  size_t size() const { return size_t(end_ - first_); }
  size_t capacity() const { return size_t(cap_ - first_); }
  bool empty() const { return end_ == first_; }
  uint8_t* begin() { return first_; }
  uint8_t* end() { return end_; }
  const uint8_t* begin() const { return first_; }
  const uint8_t* end() const { return end_; }
  const uint8_t* cbegin() const { return first_; }
  const uint8_t* cend() const { return end_; }
  uint8_t& operator[](size_t i) { return first_[i]; }
  const uint8_t& operator[](size_t i) const { return first_[i]; }
  uint8_t& front() { return *first_; }
  const uint8_t& front() const { return *first_; }
  uint8_t& back() { return end_[-1]; }
  const uint8_t& back() const { return end_[-1]; }

  void reserve(size_t n) {
    if (n > capacity()) reallocate(n);
  }
  void clear() { end_ = first_; }
  void push_back(uint8_t b) {
    if (end_ == cap_) grow(1);
    *end_++ = b;
  }
  // New bytes read as `fill` (zero unless given).
  void resize(size_t n, uint8_t fill = 0) {
    const size_t had = size();
    if (n > had) {
      reserve_more(n - had);
      std::memset(first_ + had, fill, n - had);
    }
    end_ = first_ + n;
  }
  void assign(size_t n, uint8_t fill) {
    clear();
    resize(n, fill);
  }
  template <typename It>
    requires(!std::is_integral_v<It>)
  void assign(It from, It to) {
    clear();
    insert(end_, from, to);
  }
  template <typename It>
    requires(!std::is_integral_v<It>)
  uint8_t* insert(const uint8_t* at, It from, It to) {
    const size_t k = size_t(at - first_), n = size_t(std::distance(from, to));
    if (n == 0) return first_ + k;
    reserve_more(n);
    uint8_t* const p = first_ + k;
    if (p != end_) std::memmove(p + n, p, size_t(end_ - p));
    if constexpr (std::is_pointer_v<It> && sizeof(std::iter_value_t<It>) == 1) {
      std::memcpy(p, &*from, n);
    } else {
      uint8_t* q = p;
      for (It i = from; i != to; ++i) *q++ = uint8_t(*i);
    }
    end_ += n;
    return p;
  }
  uint8_t* insert(const uint8_t* at, size_t n, uint8_t fill) {
    const size_t k = size_t(at - first_);
    if (n == 0) return first_ + k;
    reserve_more(n);
    uint8_t* const p = first_ + k;
    if (p != end_) std::memmove(p + n, p, size_t(end_ - p));
    std::memset(p, fill, n);
    end_ += n;
    return p;
  }
  uint8_t* insert(const uint8_t* at, uint8_t b) { return insert(at, size_t(1), b); }
  uint8_t* insert(const uint8_t* at, std::initializer_list<uint8_t> list) { return insert(at, list.begin(), list.end()); }
  uint8_t* erase(const uint8_t* from, const uint8_t* to) {
    uint8_t* const p = first_ + (from - first_);
    // Nothing to move: an empty buffer has no storage to hand memmove.
    if (from == to) return p;
    std::memmove(p, to, size_t(end_ - to));
    end_ -= to - from;
    return p;
  }
  void swap(code_bytes& other) noexcept {
    std::swap(first_, other.first_);
    std::swap(end_, other.end_);
    std::swap(cap_, other.cap_);
  }
  // A copy, for readers that take a vector.
  operator std::vector<uint8_t>() const { return std::vector<uint8_t>(first_, end_); }

  // Room for n more bytes: the end, from which a form writes; `advance`
  // then moves the end past what it wrote, which must fit the room.
  uint8_t* room(size_t n) {
    if (size_t(cap_ - end_) < n) grow(n);
    return end_;
  }
  void advance(uint8_t* to) { end_ = to; }

  friend bool operator==(const code_bytes& x, const code_bytes& y) {
    return x.size() == y.size() && (x.empty() || std::memcmp(x.first_, y.first_, x.size()) == 0);
  }
  friend bool operator==(const code_bytes& x, const std::vector<uint8_t>& y) {
    return x.size() == y.size() && (x.empty() || std::memcmp(x.first_, y.data(), x.size()) == 0);
  }

 private:
  void reserve_more(size_t n) {
    if (size_t(cap_ - end_) < n) grow(n);
  }
  // At least n more bytes of room, doubling the list as a vector does.
  [[gnu::noinline]] void grow(size_t n) {
    const size_t had = size();
    reallocate(had + (n > had ? n : had));
  }
  void reallocate(size_t room) {
    const size_t had = size();
    void* moved = std::realloc(first_, room);
    if (moved == nullptr) throw std::bad_alloc();
    first_ = static_cast<uint8_t*>(moved);
    end_ = first_ + had;
    cap_ = first_ + room;
  }

  uint8_t* first_ = nullptr;
  uint8_t* end_ = nullptr;
  uint8_t* cap_ = nullptr;
};

}  // namespace amd64
