// Lane shifts by one count for every lane, and lane shuffles by a vector of
// lane numbers, on the 16- and 32-byte path: byte shifts, arithmetic right
// shifts of 64-bit lanes and shuffles of lanes wider than a byte are built
// from other instructions.
#include <array>

#include "native/native/lane_types.h"
#include "native/native/select.h"

namespace native {

using namespace lane_op;
using amd64::reg;

namespace {

// The low byte of register x's first lane copied into every byte.
void spread_low_byte(selector& s, uint8_t x, bool wide) {
  s.vop(punpcklbw, wide, x, x);
  s.vop1_imm(pshuflw, wide, x, x, 0);
  s.vop1_imm(pshufd, wide, x, x, 0);
}

}  // namespace

void selector::shift_lanes(uint32_t index, uint32_t code, uint8_t t, bool wide) {
  const ir::inst& in = body.insts[index];
  const uint32_t bits = lane_bits(t);
  const bool left = code == lane_code::shift_left;
  const bool arithmetic = !left && lane_signed(t);
  const uint32_t count = operand(in, 1);
  if (arithmetic && (bits == 8 || bits == 64)) {
    // Counts past the lane fill it with the sign, as a shift by one less
    // than the lane's width does; the unsigned compare catches them all.
    load_into(count, index, amd64::rax);
    a().mov_imm(amd64::rcx, bits - 1);
    a().alu_reg(amd64::alu::cmp, amd64::rax, amd64::rcx);
    a().cmov(amd64::cc::a, amd64::rax, amd64::rcx);
    a().movq_to_xmm(1, amd64::rax);
  } else {
    a().movq_to_xmm(1, word_reg(count, index, amd64::rax));
  }
  fetch_lanes(index, 0, 0, wide);
  if (arithmetic && bits == 64) {
    // The logical shift, with the moved sign bit spread upwards again.
    vop(psrlq, wide, 0, 1);
    splat_bits(2, sign_bits(t), wide);
    vop(psrlq, wide, 2, 1);
    vop(pxor, wide, 0, 2);
    vop(psubq, wide, 0, 2);
    return;
  }
  if (bits == 8) {
    // 16-bit shifts with the bits that crossed from the neighbouring byte
    // masked off.
    const uint32_t word = left ? psllw : psrlw;
    vop(word, wide, 0, 1);
    load_constant(2, 0x00FF00FF00FF00FFull, wide);
    vop(word, wide, 2, 1);
    spread_low_byte(*this, 2, wide);
    vop(pand, wide, 0, 2);
    if (arithmetic) {
      load_constant(3, 0x0080008000800080ull, wide);
      vop(psrlw, wide, 3, 1);
      spread_low_byte(*this, 3, wide);
      vop(pxor, wide, 0, 3);
      vop(psubb, wide, 0, 3);
    }
    return;
  }
  uint32_t word = 0;
  if (left) word = by_width(t, psllw, psllw, pslld, psllq);
  else if (arithmetic) word = by_width(t, psraw, psraw, psrad, psrad);
  else word = by_width(t, psrlw, psrlw, psrld, psrlq);
  vop(word, wide, 0, 1);
}

void selector::shuffle_lanes(uint32_t index, uint8_t t, bool wide) {
  const uint32_t s = lane_bytes(t);
  fetch_lanes(index, 1, 1, false);
  fetch_lanes(index, 0, 0, wide);
  if (!wide) {
    if (s > 1) {
      // Every byte of a lane takes its lane's index, times the lane's
      // size, plus its place in the lane: the source byte's number.
      std::array<uint8_t, 32> lane_of_byte{}, byte_in_lane{};
      for (uint32_t k = 0; k < 32; k++) {
        lane_of_byte[k] = uint8_t((k % 16) / s);
        byte_in_lane[k] = uint8_t(k % s);
      }
      load_block(2, lane_of_byte, false);
      vop(pshufb, false, 1, 2);
      shift_by(psllw, false, 1, s == 2 ? 1 : s == 4 ? 2 : 3);
      load_block(2, byte_in_lane, false);
      vop(paddb, false, 1, 2);
    }
    vop(pshufb, false, 0, 1);
    return;
  }
  if (s == 4) {
    vop1(pmovzxbd, true, 1, 1);
  } else {
    // 64-bit lanes as pairs of 32-bit pieces 2i and 2i + 1.
    vop1(pmovzxbq, true, 1, 1);
    shift_by(psllq, true, 1, 1);
    vop1_imm(pshufd, true, 1, 1, 0xA0);
    load_constant(2, 0x0000000100000000ull, true);
    vop(paddd, true, 1, 2);
  }
  a().vex(vpermd, true, 0, 1, 0);
}

}  // namespace native
