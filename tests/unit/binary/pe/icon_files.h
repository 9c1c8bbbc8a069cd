// Small PNG and icon files made in memory for the resource tests: a PNG of
// its signature, header chunk and end chunk, and an icon file whose
// directory entries point at bytes given or at offsets and sizes given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace icon_files {

inline void big32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 3; i >= 0; i--) out.push_back(uint8_t(v >> (8 * i)));
}
inline void little(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; i++) out.push_back(uint8_t(v >> (8 * i)));
}

// A PNG whose header gives the size, and whose first chunk is `chunk`.
inline std::vector<uint8_t> png(uint32_t width, uint32_t height, const char* chunk = "IHDR") {
  std::vector<uint8_t> out = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  big32(out, 13);
  out.insert(out.end(), chunk, chunk + 4);
  big32(out, width);
  big32(out, height);
  out.insert(out.end(), {8, 6, 0, 0, 0});
  big32(out, 0x12345678);  // the CRC is not read
  big32(out, 0);
  out.insert(out.end(), {'I', 'E', 'N', 'D'});
  big32(out, 0xAE426082);
  return out;
}

struct ico_image {
  uint8_t width, height, colors;
  uint16_t planes, bits;
  std::vector<uint8_t> bytes;
};

// An icon file holding the images in order after its directory.
inline std::vector<uint8_t> ico(const std::vector<ico_image>& images) {
  std::vector<uint8_t> out;
  little(out, 0, 2);
  little(out, 1, 2);
  little(out, images.size(), 2);
  uint64_t at = 6 + 16 * images.size();
  for (const ico_image& i : images) {
    out.insert(out.end(), {i.width, i.height, i.colors, 0});
    little(out, i.planes, 2);
    little(out, i.bits, 2);
    little(out, i.bytes.size(), 4);
    little(out, at, 4);
    at += i.bytes.size();
  }
  for (const ico_image& i : images) out.insert(out.end(), i.bytes.begin(), i.bytes.end());
  return out;
}

// An icon file of one entry with the offset and size given, `tail` bytes
// after the directory.
inline std::vector<uint8_t> ico_entry(uint32_t offset, uint32_t size, uint64_t tail) {
  std::vector<uint8_t> out;
  little(out, 0, 2);
  little(out, 1, 2);
  little(out, 1, 2);
  out.insert(out.end(), {16, 16, 0, 0});
  little(out, 1, 2);
  little(out, 32, 2);
  little(out, size, 4);
  little(out, offset, 4);
  out.resize(out.size() + tail, 0xAB);
  return out;
}

inline std::string text_of(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace icon_files
