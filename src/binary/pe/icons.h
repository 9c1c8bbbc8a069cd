// Icon images for a Windows executable's resources: an `icon_group`
// gathers the images of PNG files (one image each) and of Windows icon
// files (any number each) into one byte store, each image starting at a
// multiple of 8, with the sizes and colour facts its group entry lists.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "binary/writer.h"

namespace pe {

// The largest width and height of a Windows icon image, in pixels.
inline constexpr uint32_t icon_most = 256;

struct icon_image {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t colors = 0;
  uint16_t planes = 0;
  uint16_t bits = 0;
  uint64_t at = 0;  // of its bytes in the group's `data`
  uint64_t size = 0;
};

// What `icon_group::add` made of a file.
enum class icon_read : uint8_t {
  added = 0,
  too_large = 1,  // a PNG wider or taller than `icon_most`
  unknown = 2,    // neither a PNG nor an icon file
  broken = 3,     // cut short or malformed
};

struct icon_group {
  std::vector<icon_image> images;  // in the order added
  binary::writer data;

  void add_image(uint32_t width, uint32_t height, uint8_t colors, uint16_t planes, uint16_t bits,
                 std::span<const uint8_t> bytes);
  // Adds the images of one PNG or icon file. Nothing is added unless the
  // answer is `added`: an icon file's directory is checked whole first.
  icon_read add(std::span<const uint8_t> file);
  std::span<const uint8_t> bytes_of(const icon_image& image) const {
    return std::span<const uint8_t>(data.bytes).subspan(image.at, image.size);
  }
};

// Whether the bytes begin with the PNG signature.
bool is_png(std::span<const uint8_t> bytes);

// A PNG's width and height from its header chunk; 0 by 0 for bytes too
// short to hold them.
struct png_size {
  uint32_t width = 0;
  uint32_t height = 0;
};
png_size png_size_of(std::span<const uint8_t> bytes);

}  // namespace pe
