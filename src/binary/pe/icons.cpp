/*
 * Tells PNG files from Windows icon files and copies their images into the group's byte store.
 * `add` tests for the PNG signature, then for the icon header, and checks sizes and offsets before
 * `add_image` stores anything. PNG numbers are read high byte first, icon file numbers low byte
 * first.
 */
#include "binary/pe/icons.h"

namespace pe {

namespace {

constexpr uint8_t png_signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint64_t png_header_end = 24;  // signature, chunk length, "IHDR", width, height
constexpr uint64_t ico_header = 6, ico_entry = 16;

uint32_t big_u32(std::span<const uint8_t> b, uint64_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | uint32_t(b[at + 3]);
}
uint16_t little_u16(std::span<const uint8_t> b, uint64_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
uint32_t little_u32(std::span<const uint8_t> b, uint64_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// The fields of one icon file directory entry.
struct ico_entry_fields {
  uint8_t width, height, colors;
  uint16_t planes, bits;
  uint32_t size, offset;
};
ico_entry_fields entry_at(std::span<const uint8_t> file, uint64_t at) {
  return {file[at],
          file[at + 1],
          file[at + 2],
          little_u16(file, at + 4),
          little_u16(file, at + 6),
          little_u32(file, at + 8),
          little_u32(file, at + 12)};
}

}  // namespace

bool is_png(std::span<const uint8_t> bytes) {
  if (bytes.size() < sizeof png_signature) return false;
  for (size_t i = 0; i < sizeof png_signature; i++)
    if (bytes[i] != png_signature[i]) return false;
  return true;
}

png_size png_size_of(std::span<const uint8_t> bytes) {
  if (bytes.size() < png_header_end) return {};
  return {big_u32(bytes, 16), big_u32(bytes, 20)};
}

// The padding comes before `at` is taken: after a first image of 13 bytes the second starts at 16.
void icon_group::add_image(uint32_t width, uint32_t height, uint8_t colors, uint16_t planes, uint16_t bits,
                           std::span<const uint8_t> bytes) {
  data.pad_to(8);
  const uint64_t at = data.length();
  data.append(bytes);
  images.push_back({width, height, colors, planes, bits, at, bytes.size()});
}

icon_read icon_group::add(std::span<const uint8_t> file) {
  if (is_png(file)) {
    // `is_png` has shown only that 8 bytes are there, so the length is tested before bytes 12 to
    // 15 are read.
    if (file.size() < png_header_end || file[12] != 'I' || file[13] != 'H' || file[14] != 'D' || file[15] != 'R')
      return icon_read::broken;
    const png_size s = png_size_of(file);
    if (s.width == 0 || s.height == 0) return icon_read::broken;
    if (s.width > icon_most || s.height > icon_most) return icon_read::too_large;
    // The whole PNG file becomes the image, listed with 1 plane and 32 bits whatever its own
    // header says.
    add_image(s.width, s.height, 0, 1, 32, file);
    return icon_read::added;
  }
  if (file.size() < ico_header || little_u16(file, 0) != 0 || little_u16(file, 2) != 1) return icon_read::unknown;
  const uint64_t count = little_u16(file, 4);
  // Three entries need 6 + 3 * 16 = 54 bytes; past this test `entry_at` can read every entry.
  if (count == 0 || file.size() < ico_header + ico_entry * count) return icon_read::broken;
  for (uint64_t i = 0; i < count; i++) {
    const ico_entry_fields e = entry_at(file, ico_header + ico_entry * i);
    // In 64 bits: an offset and a size of 32 bits each may pass 4 GiB together.
    if (e.size == 0 || uint64_t(e.offset) + e.size > file.size()) return icon_read::broken;
  }
  for (uint64_t i = 0; i < count; i++) {
    const ico_entry_fields e = entry_at(file, ico_header + ico_entry * i);
    // The directory holds each side in one byte, which cannot say 256, so 0 stands for it.
    add_image(e.width == 0 ? icon_most : e.width, e.height == 0 ? icon_most : e.height, e.colors, e.planes, e.bits,
              file.subspan(e.offset, e.size));
  }
  return icon_read::added;
}

}  // namespace pe
