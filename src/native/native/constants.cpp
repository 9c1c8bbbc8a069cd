// The vector constant pool of a function: 32-byte blocks written after its
// code, 32-byte aligned, each stored once and loaded through an absolute
// address that is patched once the pool's place is known.
#include <cstring>

#include "native/native/select.h"

namespace native {

namespace {

constexpr uint64_t block_size = 32;

}  // namespace

void selector::load_constant(uint8_t x, uint64_t pattern, bool wide) {
  std::array<uint8_t, 32> block{};
  for (size_t k = 0; k < block.size(); k++) block[k] = uint8_t(pattern >> (8 * (k % 8)));
  load_block(x, block, wide);
}

void selector::load_block(uint8_t x, const std::array<uint8_t, 32>& block, bool wide) {
  const uint64_t count = constants.size() / block_size;
  uint64_t slot = count;
  for (uint64_t i = 0; i < count; i++) {
    if (std::memcmp(constants.data() + block_size * i, block.data(), block_size) == 0) {
      slot = i;
      break;
    }
  }
  if (slot == count) constants.insert(constants.end(), block.begin(), block.end());
  load_vector(x, amd64::absolute(0), wide);
  constant_uses.push_back((a().length() - 4) << 32 | slot);
}

void selector::write_constants() {
  if (constant_uses.empty()) return;
  a().align_to(block_size, 0);
  const uint64_t pool = b.text_base + a().length();
  a().bytes.insert(a().bytes.end(), constants.begin(), constants.end());
  for (uint64_t use : constant_uses)
    a().set_u32(use >> 32, uint32_t(pool + block_size * (use & 0xFFFFFFFFu)));
}

}  // namespace native
