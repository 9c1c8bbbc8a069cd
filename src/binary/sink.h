// Where the writer of a whole file puts its bytes, front to back: a file
// being written, or a byte vector. A format lays out its file first and
// then puts each part in order from the buffer that already holds it, so
// the file is never held whole a second time. A sink that fails (a full
// disk) takes no more bytes; whoever made it asks it afterwards.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "binary/writer.h"

namespace binary {

class sink {
 public:
  virtual ~sink() = default;

  // Bytes put so far: the file offset of the next one.
  uint64_t at() const { return at_; }
  void put(std::span<const uint8_t> bytes) {
    at_ += bytes.size();
    if (!bytes.empty()) take(bytes);
  }
  void put(const writer& w) { put(std::span<const uint8_t>(w.bytes)); }
  void zeros(uint64_t n) {
    static constexpr uint8_t none[4096] = {};
    while (n > 0) {
      const uint64_t step = std::min<uint64_t>(n, sizeof none);
      put(std::span<const uint8_t>(none, step));
      n -= step;
    }
  }
  // Zeros up to file offset `to` (none when the file is there already).
  void zeros_to(uint64_t to) {
    if (to > at_) zeros(to - at_);
  }
  // Writes bytes again over some already put, at file offset `to`: what a
  // format can only know once the rest is written.
  virtual void patch(uint64_t to, std::span<const uint8_t> bytes) = 0;

 protected:
  virtual void take(std::span<const uint8_t> bytes) = 0;

 private:
  uint64_t at_ = 0;
};

// A sink that keeps the bytes: the file as one vector.
class vector_sink final : public sink {
 public:
  std::vector<uint8_t> bytes;

  void patch(uint64_t to, std::span<const uint8_t> more) override {
    if (to <= bytes.size() && more.size() <= bytes.size() - to)
      std::copy(more.begin(), more.end(), bytes.begin() + long(to));
  }

 protected:
  void take(std::span<const uint8_t> more) override { bytes.insert(bytes.end(), more.begin(), more.end()); }
};

}  // namespace binary
