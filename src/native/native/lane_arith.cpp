// Lane arithmetic of the 16- and 32-byte path: the one-operand operations,
// every two-operand arithmetic or logical operation by its opcode, and the
// integer multiplications the instruction set lacks for some lane widths.
#include "native/native/lane_types.h"
#include "native/native/select.h"

namespace native {

using namespace lane_op;

namespace {

constexpr uint64_t half_f32 = 0x3F000000, one_f32 = 0x3F800000;
constexpr uint64_t half_f64 = 0x3FE0000000000000, one_f64 = 0x3FF0000000000000;

// A 32-bit pattern in both halves of a 64-bit one.
constexpr uint64_t twice(uint64_t bits) { return bits << 32 | bits; }

}  // namespace

uint32_t binary_of(uint32_t code, uint8_t t) {
  using namespace lane_code;
  if (lane_real(t)) {
    switch (code) {
      case add: return real(t, 0x58);
      case subtract: return real(t, 0x5C);
      case multiply_: return real(t, 0x59);
      case divide_: return real(t, 0x5E);
      case and_: return andps;
      case or_: return orps;
      case xor_: return xorps;
      default: return code == minimum ? pminud : pmaxud;
    }
  }
  switch (code) {
    case add: return by_width(t, paddb, paddw, paddd, paddq);
    case subtract: return by_width(t, psubb, psubw, psubd, psubq);
    case multiply_: return by_width(t, 0, pmullw, pmulld, 0);
    case divide_: return divps;
    case and_: return pand;
    case or_: return por;
    case xor_: return pxor;
    default: break;
  }
  const bool least = code == minimum;
  switch (t) {
    case lane::i8: return least ? pminsb : pmaxsb;
    case lane::u8: return least ? pminub : pmaxub;
    case lane::i16: return least ? pminsw : pmaxsw;
    case lane::u16: return least ? pminuw : pmaxuw;
    case lane::i32: return least ? pminsd : pmaxsd;
    default: return least ? pminud : pmaxud;
  }
}

void selector::unary_or_binary(uint32_t index, uint32_t code, uint8_t t, bool wide) {
  using namespace lane_code;
  const bool is_real = lane_real(t);
  const uint32_t bits = lane_bits(t);
  switch (code) {
    case negate:
      if (is_real) {
        // The sign bit flipped: +0.0 becomes -0.0, a NaN keeps its payload.
        splat_bits(1, sign_bits(t), wide);
        fetch_lanes(index, 0, 0, wide);
        vop(real(t, 0x57), wide, 0, 1);
      } else {
        fetch_lanes(index, 0, 1, wide);
        vop(pxor, wide, 0, 0);
        vop(by_width(t, psubb, psubw, psubd, psubq), wide, 0, 1);
      }
      return;
    case not_:
      all_ones(1, wide, is_real);
      fetch_lanes(index, 0, 0, wide);
      vop(is_real ? xorps : pxor, wide, 0, 1);
      return;
    case absolute:
      if (is_real) {
        splat_bits(1, ~sign_bits(t), wide);
        fetch_lanes(index, 0, 0, wide);
        vop(real(t, 0x54), wide, 0, 1);
      } else if (lane_signed(t) && bits == 64) {
        // x ^ s - s with s the sign of each lane spread over its 64 bits.
        fetch_lanes(index, 0, 0, wide);
        vop1_imm(pshufd, wide, 1, 0, 0xF5);
        shift_by(psrad, wide, 1, 31);
        vop(pxor, wide, 0, 1);
        vop(psubq, wide, 0, 1);
      } else if (lane_signed(t)) {
        fetch_lanes(index, 0, 0, wide);
        vop1(by_width(t, pabsb, pabsw, pabsd, pabsd), wide, 0, 0);
      } else {
        fetch_lanes(index, 0, 0, wide);
      }
      return;
    default: break;
  }
  if (code == multiply_ && !is_real && (bits == 8 || bits == 64 || (bits == 32 && !wide && !body.wide))) {
    fetch_lanes(index, 0, 0, wide);
    fetch_lanes(index, 1, 1, wide);
    vmove(wide, 2, 0);
    vmove(wide, 3, 1);
    if (bits == 8) {
      // Even bytes from the low byte of each 16-bit product, odd bytes from
      // the products of the high bytes.
      vop(pmullw, wide, 0, 1);
      shift_by(psrlw, wide, 2, 8);
      shift_by(psrlw, wide, 3, 8);
      vop(pmullw, wide, 2, 3);
      shift_by(psllw, wide, 2, 8);
      load_constant(3, 0x00FF00FF00FF00FFull, wide);
      vop(pand, wide, 0, 3);
      vop(por, wide, 0, 2);
    } else if (bits == 64) {
      // low × low + (high a × low b + high b × low a) << 32.
      shift_by(psrlq, wide, 2, 32);
      shift_by(psrlq, wide, 3, 32);
      vop(pmuludq, wide, 2, 1);
      vop(pmuludq, wide, 3, 0);
      vop(paddq, wide, 2, 3);
      shift_by(psllq, wide, 2, 32);
      vop(pmuludq, wide, 0, 1);
      vop(paddq, wide, 0, 2);
    } else {
      // Lanes 0 and 2, then lanes 1 and 3, interleaved back.
      vop(pmuludq, wide, 0, 1);
      shift_by(psrlq, wide, 2, 32);
      shift_by(psrlq, wide, 3, 32);
      vop(pmuludq, wide, 2, 3);
      vop1_imm(pshufd, wide, 0, 0, 8);
      vop1_imm(pshufd, wide, 2, 2, 8);
      vop(punpckldq, wide, 0, 2);
    }
    return;
  }
  if ((code == minimum || code == maximum) && !is_real && bits == 64) {
    fetch_lanes(index, 0, 0, wide);
    fetch_lanes(index, 1, 1, wide);
    extreme_wide(code == minimum, t, wide);
    return;
  }
  if (code == away) {
    // t = x rounded toward zero; t moves one away from zero where
    // |x - t| is at least one half.
    const bool f64 = t == lane::f64;
    fetch_lanes(index, 0, 0, wide);
    vop1(f64 ? roundpd : roundps, wide, 1, 0, 0x0B);
    vmove(wide, 2, 0);
    vop(real(t, 0x5C), wide, 2, 1);
    splat_bits(3, ~sign_bits(t), wide);
    vop(real(t, 0x54), wide, 2, 3);
    splat_bits(4, f64 ? half_f64 : twice(half_f32), wide);
    vop_imm(real(t, 0xC2), wide, 4, 2, 2);
    splat_bits(3, sign_bits(t), wide);
    vop(real(t, 0x54), wide, 3, 0);
    splat_bits(2, f64 ? one_f64 : twice(one_f32), wide);
    vop(real(t, 0x56), wide, 3, 2);
    vop(real(t, 0x58), wide, 3, 1);
    vop(real(t, 0x54), wide, 3, 4);
    vop(real(t, 0x55), wide, 4, 1);
    vop(real(t, 0x56), wide, 4, 3);
    vmove(wide, 0, 4);
    return;
  }
  if (code == root) {
    fetch_lanes(index, 0, 0, wide);
    vop1(real(t, 0x51), wide, 0, 0);
    return;
  }
  if (code >= floor && code <= nearest) {
    static constexpr uint8_t modes[4] = {9, 10, 11, 8};
    fetch_lanes(index, 0, 0, wide);
    vop1(t == lane::f64 ? roundpd : roundps, wide, 0, 0, modes[code - floor]);
    return;
  }
  fetch_lanes(index, 0, 0, wide);
  fetch_lanes(index, 1, 1, wide);
  vop(binary_of(code, t), wide, 0, 1);
}

}  // namespace native
