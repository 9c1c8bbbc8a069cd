#include "binary/elf/build_id.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace elf {

namespace {

constexpr uint64_t mixes[3] = {0x100000001b3, 0x100000001b5, 0x100000001b7};
constexpr uint32_t gnu_build_id = 3;
// The words are little-endian, as the host reads them.
static_assert(std::endian::native == std::endian::little);

}  // namespace

std::array<uint64_t, 3> build_id(std::span<const segment> segments) {
  std::array<uint64_t, 3> h = {0xcbf29ce484222325, 0x9e3779b97f4a7c15, 0xc2b2ae3d27d4eb4f};
  auto all = [&](uint64_t w) {
    for (uint64_t& lane : h) lane = (lane ^ w) * mixes[0];
  };
  for (const segment& s : segments) {
    all(s.address);
    all(s.size);
    all(s.size);
    // The bytes are the segment's `size` of them; any the data lacks are zeros.
    auto at = [&](uint64_t i) -> uint64_t { return i < s.data.size() ? s.data[i] : 0; };
    const uint64_t whole = s.size / 8;
    // The words the data holds whole are read as they lie.
    const uint64_t held = std::min<uint64_t>(whole, s.data.size() / 8);
    const uint8_t* bytes = s.data.data();
    uint64_t k = 0;
    // Four words a round, in order, with the lanes held in locals: the
    // loop's own steps are paid once for all four, leaving the mixing itself.
    uint64_t h0 = h[0], h1 = h[1], h2 = h[2];
    const auto mix = [&](uint64_t w) {
      h0 = (h0 ^ w) * mixes[0];
      h1 = (h1 ^ w) * mixes[1];
      h2 = (h2 ^ w) * mixes[2];
    };
    const auto word = [&](uint64_t i) {
      uint64_t w;
      std::memcpy(&w, bytes + 8 * i, 8);
      return w;
    };
    for (; k + 4 <= held; k += 4) {
      mix(word(k));
      mix(word(k + 1));
      mix(word(k + 2));
      mix(word(k + 3));
    }
    h = {h0, h1, h2};
    for (; k < held; k++) {
      uint64_t w;
      std::memcpy(&w, bytes + 8 * k, 8);
      for (int j = 0; j < 3; j++) h[j] = (h[j] ^ w) * mixes[j];
    }
    for (; k < whole; k++) {
      uint64_t w = 0;
      for (uint64_t b = 0; b < 8; b++) w |= at(8 * k + b) << (8 * b);
      for (int j = 0; j < 3; j++) h[j] = (h[j] ^ w) * mixes[j];
    }
    uint64_t tail = 0;
    for (uint64_t b = 0; b < s.size % 8; b++) tail |= at(8 * whole + b) << (8 * b);
    all(tail);
  }
  for (uint64_t& lane : h) lane ^= lane >> 29;
  return h;
}

section build_id_note(std::span<const segment> segments) {
  const std::array<uint64_t, 3> h = build_id(segments);
  section note;
  note.name = ".note.gnu.build-id";
  note.kind = section_kind::note;
  note.align = 4;
  note.data.u32(4);
  note.data.u32(20);
  note.data.u32(gnu_build_id);
  note.data.append(std::string_view("GNU\0", 4));
  note.data.u64(h[0]);
  note.data.u64(h[1]);
  note.data.u32(uint32_t(h[2]));
  return note;
}

}  // namespace elf
