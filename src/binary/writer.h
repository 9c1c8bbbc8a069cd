// A growing buffer of little-endian bytes for the sections of an image:
// appends at the end, pads, and overwrites words already written.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace binary {

static_assert(std::endian::native == std::endian::little);

struct writer {
  std::vector<uint8_t> bytes;

  uint64_t length() const { return bytes.size(); }
  void byte(uint8_t b) { bytes.push_back(b); }
  void append(std::span<const uint8_t> more) { bytes.insert(bytes.end(), more.begin(), more.end()); }
  void append(std::string_view text) { bytes.insert(bytes.end(), text.begin(), text.end()); }
  // Words go in whole: the host is little-endian, as every image is.
  void u16(uint16_t v) { put_word(v); }
  void u32(uint32_t v) { put_word(v); }
  void u64(uint64_t v) { put_word(v); }
  // Zero bytes up to a length that is a multiple of n (n of 0 or 1 pads nothing).
  void pad_to(uint64_t n) {
    if (n > 1) bytes.resize((bytes.size() + n - 1) / n * n, 0);
  }
  // Zero bytes up to the first length at which base + length is a multiple
  // of n: what aligns data against its address rather than its position.
  void pad_address(uint64_t base, uint64_t n) {
    if (n <= 1) return;
    uint64_t at = base + bytes.size();
    bytes.resize(bytes.size() + (n - at % n) % n, 0);
  }
  void set_u32(uint64_t at, uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); }
  void set_u64(uint64_t at, uint64_t v) { std::memcpy(bytes.data() + at, &v, 8); }
  uint32_t get_u32(uint64_t at) const {
    uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  }
  uint64_t get_u64(uint64_t at) const {
    uint64_t v;
    std::memcpy(&v, bytes.data() + at, 8);
    return v;
  }

 private:
  template <class word>
  void put_word(word v) {
    const size_t at = bytes.size();
    bytes.resize(at + sizeof(word));
    std::memcpy(bytes.data() + at, &v, sizeof(word));
  }
};

}  // namespace binary
