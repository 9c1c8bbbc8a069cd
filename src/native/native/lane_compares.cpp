// Lane compares with lane masks as results, the minimum and maximum of real
// lanes with NaN and signed zeros fixed, the minimum and maximum of 64-bit
// integer lanes, and the reductions of a vector to one scalar, strictly
// from the lowest lane up for real lanes.
#include "native/native/lane_types.h"
#include "native/native/select.h"

namespace native {

using namespace lane_op;
using amd64::reg;

uint8_t selector::compare_lanes(uint32_t index, uint32_t code, uint8_t t, bool wide) {
  using namespace lane_code;
  if (lane_real(t)) {
    // Equal is ordered, not-equal unordered; the orderings are false when
    // either lane is NaN. Greater compares with the operands swapped.
    fetch_lanes(index, 0, 0, wide);
    fetch_lanes(index, 1, 1, wide);
    const uint32_t cmp = real(t, 0xC2);
    switch (code) {
      case equal: vop_imm(cmp, wide, 0, 1, 0); return 0;
      case not_equal: vop_imm(cmp, wide, 0, 1, 4); return 0;
      case less: vop_imm(cmp, wide, 0, 1, 1); return 0;
      case less_equal: vop_imm(cmp, wide, 0, 1, 2); return 0;
      case greater: vop_imm(cmp, wide, 1, 0, 1); return 1;
      default: vop_imm(cmp, wide, 1, 0, 2); return 1;
    }
  }
  const bool unsigned_order = !lane_signed(t) && code >= less && code <= greater_equal;
  if (unsigned_order) splat_bits(2, sign_bits(t), wide);
  fetch_lanes(index, 0, 0, wide);
  fetch_lanes(index, 1, 1, wide);
  if (unsigned_order) {
    // With the sign bits flipped the signed compare orders them unsigned.
    vop(pxor, wide, 0, 2);
    vop(pxor, wide, 1, 2);
  }
  const uint32_t eq = by_width(t, pcmpeqb, pcmpeqw, pcmpeqd, pcmpeqq);
  const uint32_t gt = by_width(t, pcmpgtb, pcmpgtw, pcmpgtd, pcmpgtq);
  switch (code) {
    case equal: vop(eq, wide, 0, 1); break;
    case not_equal:
      vop(eq, wide, 0, 1);
      vop(pcmpeqd, wide, 1, 1);
      vop(pxor, wide, 0, 1);
      break;
    case less:
      vop(gt, wide, 1, 0);
      vmove(wide, 0, 1);
      break;
    case less_equal:
      vop(gt, wide, 0, 1);
      vop(pcmpeqd, wide, 1, 1);
      vop(pxor, wide, 0, 1);
      break;
    case greater: vop(gt, wide, 0, 1); break;
    default:
      vop(gt, wide, 1, 0);
      vop(pcmpeqd, wide, 0, 0);
      vop(pxor, wide, 0, 1);
      break;
  }
  return 0;
}

uint8_t selector::real_extreme(uint32_t index, uint32_t code, uint8_t t, bool wide) {
  const bool least = code == lane_code::minimum;
  fetch_lanes(index, 0, 0, wide);
  fetch_lanes(index, 1, 1, wide);
  // The ordinary result, which is b for equal or unordered lanes.
  vmove(wide, 2, 0);
  vop(real(t, least ? 0x5D : 0x5F), wide, 2, 1);
  // Equal lanes: a | b makes -0.0 the minimum, a & b +0.0 the maximum.
  vmove(wide, 3, 0);
  vop_imm(real(t, 0xC2), wide, 3, 1, 0);
  vmove(wide, 4, 0);
  vop(real(t, least ? 0x56 : 0x54), wide, 4, 1);
  vop(real(t, 0x54), wide, 4, 3);
  vop(real(t, 0x55), wide, 3, 2);
  vop(real(t, 0x56), wide, 3, 4);
  // Unordered lanes: a + b, the NaN that addition gives.
  vmove(wide, 4, 0);
  vop_imm(real(t, 0xC2), wide, 4, 1, 3);
  vmove(wide, 2, 0);
  vop(real(t, 0x58), wide, 2, 1);
  vop(real(t, 0x54), wide, 2, 4);
  vop(real(t, 0x55), wide, 4, 3);
  vop(real(t, 0x56), wide, 4, 2);
  return 4;
}

void selector::extreme_wide(bool minimum, uint8_t t, bool wide) {
  vmove(wide, 2, 0);
  if (lane_signed(t)) {
    vop(pcmpgtq, wide, 2, 1);
  } else {
    splat_bits(3, sign_bits(t), wide);
    vmove(wide, 4, 1);
    vop(pxor, wide, 2, 3);
    vop(pxor, wide, 4, 3);
    vop(pcmpgtq, wide, 2, 4);
  }
  // Register 2 is the mask of a > b.
  vmove(wide, 3, minimum ? 1 : 0);
  vop(pand, wide, 3, 2);
  vop(pandn, wide, 2, minimum ? 0 : 1);
  vop(por, wide, 2, 3);
  vmove(wide, 0, 2);
}

void selector::reduce_step(uint32_t code, uint8_t t) {
  if (code == lane_code::sum) {
    vop(by_width(t, paddb, paddw, paddd, paddq), false, 0, 1);
  } else if (lane_bits(t) == 64) {
    extreme_wide(code == lane_code::least, t, false);
  } else {
    vop(binary_of(code == lane_code::least ? lane_code::minimum : lane_code::maximum, t), false, 0, 1);
  }
}

void selector::reduce_lanes(uint32_t index, const ir::inst& in, uint32_t code, uint8_t t, bool wide) {
  fetch_lanes(index, 0, 0, wide);
  const uint32_t bits = lane_bits(t);
  if (!lane_real(t)) {
    if (wide) {
      a().vex(vextracti128, true, 0, 0, 1);  // xmm1 = the upper half of ymm0
      a().byte(1);
      reduce_step(code, t);
    }
    if (bits == 8 && code == lane_code::sum) {
      // The byte sums of each half as two 64-bit numbers.
      vop(pxor, false, 1, 1);
      vop(psadbw, false, 0, 1);
      vop1_imm(pshufd, false, 1, 0, 0x4E);
      vop(paddq, false, 0, 1);
    } else {
      vop1_imm(pshufd, false, 1, 0, 0x4E);
      reduce_step(code, t);
      if (bits <= 32) {
        vop1_imm(pshufd, false, 1, 0, 0xB1);
        reduce_step(code, t);
      }
      if (bits <= 16) {
        vmove(false, 1, 0);
        shift_by(psrld, false, 1, 16);
        reduce_step(code, t);
      }
      if (bits == 8) {
        vmove(false, 1, 0);
        shift_by(psrlw, false, 1, 8);
        reduce_step(code, t);
      }
    }
    const reg r = target(in.result);
    a().movq_to_gpr(r, 0);
    put(in.result, r);
    return;
  }
  // Real lanes: one lane at a time into the accumulator in register 1.
  const uint32_t per_half = 16 / lane_bytes(t);
  const uint32_t n = wide ? 2 * per_half : per_half;
  const bool f64 = t == lane::f64;
  if (wide) {
    a().vex(vextractf128, true, 0, 0, 2);  // xmm2 = the upper half of ymm0
    a().byte(1);
  }
  a().movaps(1, 0);
  const uint8_t prefix = f64 ? 0xF2 : 0xF3;
  const uint8_t opcode = code == lane_code::sum ? 0x58 : 0x59;
  for (uint32_t k = 1; k < n; k++) {
    const uint8_t from = k < per_half ? 0 : 2;
    const uint32_t j = k % per_half;
    if (j == 0) a().movaps(3, from);
    else vop1_imm(pshufd, false, 3, from, f64 ? 0xEE : uint8_t(j));
    a().sse_reg(prefix, false, opcode, 1, 3, false);
  }
  if (f64) put_real(in.result, 1);
  else put_single(in.result, 1);
}

}  // namespace native
