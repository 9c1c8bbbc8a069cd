// Lane reshaping at 16 and 32 bytes: conversions between lane types, halves
// of 32-byte vectors and their joining, widening the lanes of one half,
// narrowing two vectors into one with saturation, and gathers. Every case
// computes in vector register 0 from operands in registers 0 and 1.
#include <array>

#include "native/native/lane_types.h"
#include "native/native/select.h"

namespace native {

using namespace lane_op;

namespace {

// The sign or zero extension from `from` to `to` bits.
uint32_t widening(uint32_t from, uint32_t to, bool signed_) {
  uint8_t k = 0;
  if (from == 8) k = to == 16 ? 0 : to == 32 ? 1 : 2;
  else if (from == 16) k = to == 32 ? 3 : 4;
  else k = 5;
  return p38(uint8_t((signed_ ? 0x20 : 0x30) + k));
}

constexpr uint64_t f32_65536 = 0x4780000047800000ull;
constexpr uint64_t f64_two_to_32 = 0x41F0000000000000ull;

// One instruction on register x alone.
void vunary(amd64::assembly& a, uint32_t word, bool l, uint8_t x = 0) {
  if (!l && !a.avx) a.packed(word, x, x);
  else a.vex(word, l, x, 0, x);
}
// The upper half of ymm0 into xmm `into`; xmm1 into the upper half of ymm0.
void upper_half(amd64::assembly& a, uint8_t into) {
  a.vex(vextractf128, true, 0, 0, into);
  a.byte(1);
}
void join_half(amd64::assembly& a) {
  a.vex(vinsertf128, true, 0, 0, 1);
  a.byte(1);
}

}  // namespace

void selector::reshape_lanes(uint32_t index, const ir::inst& in, uint8_t s, bool wide) {
  using namespace lane_code;
  const uint32_t code = in.aux & 0xFF;
  const uint8_t t = uint8_t(in.aux >> 8 & 0xFF);
  const bool result_wide = body.origins[in.result].kind == ir::vt::v256;
  amd64::assembly& text = a();
  switch (code) {
    case convert:
      fetch_lanes(index, 0, 0, wide);
      convert_lanes(s, t, wide, result_wide);
      break;
    case reinterpret: fetch_lanes(index, 0, 0, true); break;
    case upper:
      fetch_lanes(index, 0, 0, true);
      upper_half(text, 0);
      break;
    case join:
      fetch_lanes(index, 0, 0, false);
      fetch_lanes(index, 1, 1, false);
      join_half(text);
      break;
    case widen_low:
    case widen_high:
      fetch_lanes(index, 0, 0, wide);
      if (code == widen_high) {
        if (wide) upper_half(text, 0);
        else text.packed(movhlps, 0, 0);
      }
      vunary(text, lane_real(s) ? cvtps2pd : widening(8 * lane_bytes(s), 8 * lane_bytes(t), lane_signed(s)), wide);
      break;
    case narrow:
      fetch_lanes(index, 0, 0, wide);
      fetch_lanes(index, 1, 1, wide);
      narrow_lanes(s, t, wide);
      break;
    case gather: gather_lanes(index, in, s, wide || result_wide); break;
    default: break;
  }
  put_lanes(in.result, 0, result_wide);
  if (wide || result_wide) settle_upper(index, true);
}

// Lane by lane from kind s to kind t, in register 0.
void selector::convert_lanes(uint8_t s, uint8_t t, bool wide, bool result_wide) {
  amd64::assembly& text = a();
  const uint32_t sb = lane_bytes(s), tb = lane_bytes(t);
  if (s == t) return;  // the same lanes: the bits pass through
  if (!lane_real(s) && !lane_real(t)) {
    if (sb == tb) return;
    if (tb > sb) {
      vunary(text, widening(8 * sb, 8 * tb, lane_signed(s)), result_wide);
      return;
    }
    // Narrower lanes keep their low bytes: each half picks them into
    // its low eight bytes, and the halves are joined.
    std::array<uint8_t, 32> table{};
    for (uint32_t i = 0; i < 32; i++) {
      const uint32_t j = i % 16;
      table[i] = j < (16 / sb) * tb ? uint8_t((j / tb) * sb + j % tb) : 0x80;
    }
    text.vex(vextracti128, true, 0, 0, 1);
    text.byte(1);
    load_block(2, table, false);
    text.vex(pshufb, false, 0, 0, 2);
    text.vex(pshufb, false, 1, 1, 2);
    text.vex(punpcklqdq, false, 0, 0, 1);
    return;
  }
  if (!lane_real(s)) {
    integers_to_reals(s, t, result_wide);
    return;
  }
  if (!lane_real(t)) {
    // Toward zero; unsigned lanes keep only what is not below zero
    // (out of range the conversion gives the most negative integer).
    if (s == lane::f64) text.vex(cvttpd2dq, true, 0, 0, 0);
    else vunary(text, cvttps2dq, wide);
    if (!lane_signed(t)) {
      vop(pcmpeqd, result_wide, 1, 1);
      vmove(result_wide, 2, 0);
      vop(pcmpgtd, result_wide, 2, 1);
      vop(pand, result_wide, 0, 2);
    }
    return;
  }
  if (s == lane::f32) text.vex(cvtps2pd, true, 0, 0, 0);
  else text.vex(cvtpd2ps, true, 0, 0, 0);
}

void selector::integers_to_reals(uint8_t s, uint8_t t, bool result_wide) {
  amd64::assembly& text = a();
  if (t == lane::f64) {
    text.vex(cvtdq2pd, true, 0, 0, 0);
    if (!lane_signed(s)) {
      // The signed conversion read the lanes from 2^31 up as negative:
      // 2^32 is added back to those, exactly.
      vmove(true, 1, 0);
      vop(xorps, true, 2, 2);
      vop_imm(real(t, 0xC2), true, 1, 2, 1);
      splat_bits(2, f64_two_to_32, true);
      vop(real(t, 0x54), true, 1, 2);
      vop(real(t, 0x58), true, 0, 1);
    }
    return;
  }
  const uint32_t sb = lane_bytes(s);
  if (sb < 4) vunary(text, widening(8 * sb, 32, lane_signed(s)), result_wide);
  if (s != lane::u32) {
    vunary(text, cvtdq2ps, result_wide);
    return;
  }
  // The high and the low 16 bits convert exactly; only the final
  // addition rounds.
  vmove(result_wide, 1, 0);
  shift_by(psrld, result_wide, 1, 16);
  splat_bits(2, 0x0000FFFF0000FFFFull, result_wide);
  vop(pand, result_wide, 0, 2);
  vunary(text, cvtdq2ps, result_wide, 0);
  vunary(text, cvtdq2ps, result_wide, 1);
  splat_bits(2, f32_65536, result_wide);
  vop(mulps, result_wide, 1, 2);
  vop(addps, result_wide, 0, 1);
}

// Registers 0 and 1 into lanes half as wide in register 0, saturating.
void selector::narrow_lanes(uint8_t s, uint8_t t, bool wide) {
  amd64::assembly& text = a();
  const uint32_t sb = lane_bytes(s);
  if (s == lane::f64) {
    vunary(text, cvtpd2ps, wide, 0);
    vunary(text, cvtpd2ps, wide, 1);
    if (wide) join_half(text);
    else text.packed(movlhps, 0, 1);
    return;
  }
  if (!lane_signed(s)) {
    // Unsigned lanes are first clamped to the target's largest value.
    uint64_t top = 0;
    if (sb == 2) top = lane_signed(t) ? 0x007F007F007F007Full : 0x00FF00FF00FF00FFull;
    else top = lane_signed(t) ? 0x00007FFF00007FFFull : 0x0000FFFF0000FFFFull;
    splat_bits(2, top, wide);
    vop(sb == 2 ? pminuw : pminud, wide, 0, 2);
    vop(sb == 2 ? pminuw : pminud, wide, 1, 2);
  }
  const bool both_signed = lane_signed(s) && lane_signed(t);
  if (sb == 2) vop(both_signed ? packsswb : packuswb, wide, 0, 1);
  else vop(both_signed ? packssdw : packusdw, wide, 0, 1);
  // The packs work per 128-bit half: the 64-bit pieces go back in order.
  if (wide) vop1(vpermq, true, 0, 0, 0xD8);
}

// The lanes at the base address in operand 0 and the indexes of operand 1.
void selector::gather_lanes(uint32_t index, const ir::inst& in, uint8_t s, bool g) {
  amd64::assembly& text = a();
  load_into(operand(in, 0), index, amd64::rax);
  fetch_lanes(index, 1, 1, lane_bits(s) == 32 && g);
  text.vex(pcmpeqd, g, 2, 2, 2);
  text.vex(pxor, g, 0, 0, 0);
  // vpgatherd* / vgatherd* xmm0, [rax + xmm1 * lane size], xmm2
  const bool w = lane_bits(s) == 64;
  text.byte(0xC4);
  text.byte(0xE2);
  text.byte(uint8_t((w ? 0x80 : 0) + 0x68 + (g ? 4 : 0) + 1));
  text.byte(lane_real(s) ? 0x92 : 0x90);
  text.byte(0x04);
  text.byte(uint8_t((w ? 3 : 2) * 0x40 + 0x08));
}

}  // namespace native
