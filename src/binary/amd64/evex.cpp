// The EVEX forms of the encoder: the four-byte prefix of 512-bit vector
// operations over 32 vector registers and 8 mask registers, between
// registers and with a memory operand.
#include "binary/amd64/assembly.h"

namespace amd64 {

namespace {

// NOT bit `n` of a register number, at bit `at`.
constexpr uint8_t inverted(uint8_t r, int n, int at) { return uint8_t(((r >> n & 1) ^ 1) << at); }

}  // namespace

void assembly::evex_opcode(uint32_t word, uint8_t r, uint8_t vvvv, uint8_t rm, uint8_t mask, bool memory, reg index) {
  const uint8_t map = uint8_t(word >> 8 & 3), pp = uint8_t(word >> 16 & 3);
  const bool w = (word >> 24 & 1) != 0;
  if (memory && rm == none) rm = 0;
  const uint8_t x = memory ? inverted(index == none ? 0 : index, 3, 6) : inverted(rm, 4, 6);
  byte(0x62);
  byte(uint8_t(inverted(r, 3, 7) | x | inverted(rm, 3, 5) | inverted(r, 4, 4) | map));
  byte(uint8_t((w ? 0x80 : 0) | (~vvvv & 15) << 3 | 4 | pp));
  byte(uint8_t(0x40 | inverted(vvvv, 4, 3) | (mask & 7)));
  byte(uint8_t(word));
}

void assembly::evex(uint32_t word, uint8_t r, uint8_t vvvv, uint8_t rm, uint8_t mask) {
  evex_opcode(word, r, vvvv, rm, mask, false);
  byte(uint8_t(0xC0 | (r & 7) << 3 | (rm & 7)));
}

void assembly::evex_mem(uint32_t word, uint8_t r, uint8_t vvvv, const mem& m) {
  if (m.own) byte(0x65);
  evex_opcode(word, r, vvvv, m.base, 0, true, m.index);
  const uint8_t scale = m.scale == 8 ? 3 : m.scale == 4 ? 2 : m.scale == 2 ? 1 : 0;
  if (m.base == none) {
    // [index * scale + disp32] or [disp32]: mod 00 with SIB base 101.
    byte(uint8_t((r & 7) << 3 | 4));
    byte(uint8_t(scale << 6 | (m.index == none ? 4 : m.index & 7) << 3 | 5));
  } else if (m.index != none || (m.base & 7) == 4) {
    byte(uint8_t(0x80 | (r & 7) << 3 | 4));
    byte(uint8_t(scale << 6 | (m.index == none ? 4 : m.index & 7) << 3 | (m.base & 7)));
  } else {
    byte(uint8_t(0x80 | (r & 7) << 3 | (m.base & 7)));
  }
  u32(uint32_t(m.disp));
}

}  // namespace amd64
