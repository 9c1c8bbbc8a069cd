// A growing buffer of little-endian bytes for the sections of an image:
// appends at the end, pads, and overwrites words already written.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace binary {

struct writer {
  std::vector<uint8_t> bytes;

  uint64_t length() const { return bytes.size(); }
  void byte(uint8_t b) { bytes.push_back(b); }
  void append(std::span<const uint8_t> more) { bytes.insert(bytes.end(), more.begin(), more.end()); }
  void append(std::string_view text) { bytes.insert(bytes.end(), text.begin(), text.end()); }
  void u16(uint16_t v) {
    for (int i = 0; i < 2; i++) bytes.push_back(uint8_t(v >> (8 * i)));
  }
  void u32(uint32_t v) {
    for (int i = 0; i < 4; i++) bytes.push_back(uint8_t(v >> (8 * i)));
  }
  void u64(uint64_t v) {
    for (int i = 0; i < 8; i++) bytes.push_back(uint8_t(v >> (8 * i)));
  }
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
  void set_u32(uint64_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) bytes[at + i] = uint8_t(v >> (8 * i));
  }
  void set_u64(uint64_t at, uint64_t v) {
    for (int i = 0; i < 8; i++) bytes[at + i] = uint8_t(v >> (8 * i));
  }
  uint32_t get_u32(uint64_t at) const {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v |= uint32_t(bytes[at + i]) << (8 * i);
    return v;
  }
  uint64_t get_u64(uint64_t at) const {
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) v |= uint64_t(bytes[at + i]) << (8 * i);
    return v;
  }
};

}  // namespace binary
