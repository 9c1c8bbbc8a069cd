// Inline sequences of the encoder: small copies and zeroing by pieces of 16,
// 8, 4, 2 and 1 bytes.
#include "binary/amd64/assembly.h"

namespace amd64 {

namespace {

// The displacement is added as unsigned 32-bit, so it wraps instead of overflowing a signed int.
mem shifted(mem m, uint64_t by) {
  m.disp = int32_t(uint32_t(m.disp) + uint32_t(by));
  return m;
}

uint64_t piece_for(uint64_t left) { return left >= 8 ? 8 : left >= 4 ? 4 : left >= 2 ? 2 : 1; }

}  // namespace

// Emits pieces in ascending order: with `wide`, n = 29 gives 16, 8, 4 and 1. `scratch` must not be
// a base or index register of `to`, since each load overwrites it before the store forms its
// address. The wide loop also overwrites xmm0.
void assembly::copy_small(const mem& to, const mem& from, uint64_t n, reg scratch, bool wide) {
  uint64_t i = 0;
  if (wide) {
    for (; n - i >= 16; i += 16) {
      packed_mem(0x2016F, 0, shifted(from, i));  // movdqu xmm0, [from + i]
      packed_mem(0x2017F, 0, shifted(to, i));    // movdqu [to + i], xmm0
    }
  }
  while (i < n) {
    uint64_t piece = piece_for(n - i);
    mem src = shifted(from, i), dst = shifted(to, i);
    switch (piece) {
      case 8:
        load(8, false, scratch, src);
        mem_op(0, true, 0x89, 0, 1, scratch, dst, false);
        break;
      case 4:
        load(4, false, scratch, src);
        mem_op(0, false, 0x89, 0, 1, scratch, dst, false);
        break;
      case 2:
        load(2, false, scratch, src);
        mem_op(0x66, false, 0x89, 0, 1, scratch, dst, false);
        break;
      default:
        load(1, false, scratch, src);
        // Without a REX prefix, byte registers 4 to 7 mean ah, ch, dh and bh.
        mem_op(0, false, 0x88, 0, 1, scratch, dst, byte_needs_rex(scratch));
        break;
    }
    i += piece;
  }
}

void assembly::zero_small(const mem& to, uint64_t n) {
  uint64_t i = 0;
  if (n >= 16) {
    // One cleared xmm0 serves all the 16-byte stores; below 16 bytes it stays untouched.
    packed(0x101EF, 0, 0);  // pxor xmm0, xmm0
    for (; n - i >= 16; i += 16) packed_mem(0x2017F, 0, shifted(to, i));
  }
  while (i < n) {
    uint64_t piece = piece_for(n - i);
    store_imm_width(int(piece), shifted(to, i), 0);
    i += piece;
  }
}

}  // namespace amd64
