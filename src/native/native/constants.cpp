// The constant pool of a function: 32-byte blocks written after its code,
// 32-byte aligned, each stored once and loaded through an absolute address
// that is patched once the pool's place is known. Vector constants and the
// scalar float constants that are not zero both live there.
#include <bit>
#include <cstring>

#include "native/native/select.h"

namespace native {

namespace {

constexpr uint64_t block_size = 32;

// A pattern's block: its bits repeated, so that a scalar constant reads the
// same in every lane.
// The pattern's bytes go lowest first, as the host keeps a word: the block
// is four copies of the word, made whole rather than a byte at a time.
static_assert(std::endian::native == std::endian::little);
std::array<uint8_t, 32> repeated(uint64_t pattern) {
  std::array<uint8_t, 32> block;
  for (size_t at = 0; at < block.size(); at += 8) std::memcpy(block.data() + at, &pattern, 8);
  return block;
}

}  // namespace

void selector::load_constant(uint8_t x, uint64_t pattern, bool wide) { load_block(x, repeated(pattern), wide); }

void selector::load_block(uint8_t x, const std::array<uint8_t, 32>& block, bool wide) {
  const uint64_t slot = pool_slot(block);
  load_vector(x, amd64::absolute(0), wide);
  pool_use(slot);
}

uint64_t selector::pool_slot(const std::array<uint8_t, 32>& block) {
  const uint64_t count = constants.size() / block_size;
  for (uint64_t i = 0; i < count; i++) {
    if (std::memcmp(constants.data() + block_size * i, block.data(), block_size) == 0) return i;
  }
  constants.insert(constants.end(), block.begin(), block.end());
  return count;
}

void selector::pool_use(uint64_t slot) { constant_uses.push_back((a().length() - 4) << 32 | slot); }

void selector::real_constant(uint8_t x, uint64_t bits) {
  if (bits == 0) {
    fresh(x);
    return;
  }
  const uint64_t slot = pool_slot(repeated(bits));
  a().movsd_load(x, amd64::absolute(0));
  pool_use(slot);
}

bool selector::pooled_real(uint32_t v, uint32_t index, uint64_t& bits) const {
  if (is_single(v) || read(v, index).kind != place::remade) return false;
  return constant_bits(v, bits) && bits != 0;
}

void selector::real_from_pool(uint8_t op, uint8_t d, uint64_t bits) {
  const uint64_t slot = pool_slot(repeated(bits));
  real_from_memory(op, d, amd64::absolute(0));
  pool_use(slot);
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
