// Lanes and scalars: a scalar copied into every lane, a vector packed from
// two or four scalars, one 32-bit lane read out as a scalar, and a lane mask
// made an integer with one bit per lane.
#include <bit>
#include <cstring>

#include "native/native/lane_types.h"
#include "native/native/select.h"

namespace native {

using namespace lane_op;
using amd64::reg;

namespace {

// The bits of a known scalar repeated to fill 64 bits.
uint64_t splat_word(uint64_t bits, uint8_t t) {
  // A known real scalar arrives as the bits of a double, so an f32 lane needs it narrowed first:
  // 1.0 comes in as 0x3FF0000000000000 and goes on as 0x3F800000.
  if (t == lane::f32) {
    double d = 0;
    std::memcpy(&d, &bits, 8);
    bits = std::bit_cast<uint32_t>(float(d));
  }
  // Each pass clears what lies above the pattern, then doubles it. A 16-bit lane given 0x12345
  // becomes 0x2345, 0x23452345 and then 0x2345234523452345; 64-bit lanes skip the loop.
  for (uint32_t width = lane_bits(t); width < 64; width *= 2) {
    bits &= (uint64_t(1) << width) - 1;
    bits |= bits << width;
  }
  return bits;
}

}  // namespace

// The result is left in vector register 0, from which `lanes` puts it in its place.
void selector::splat_lane(uint32_t index, uint8_t t, bool wide) {
  const uint32_t v = operand(body.insts[index], 0);
  uint64_t bits = 0;
  if (constant_bits(v, bits)) {
    load_constant(0, splat_word(bits, t), wide);
    return;
  }
  const uint32_t width = lane_bits(t);
  if (t == lane::f64) {
    const uint8_t r = real_reg(v, index, 0);
    if (r != 0) a().movaps(0, r);
    a().packed(unpcklpd, 0, 0);
  } else if (t == lane::f32) {
    const uint8_t r = single_reg(v, index, 0);
    if (r != 0) a().movaps(0, r);
    a().packed_imm(shufps, 0, 0, 0);
  } else if (width == 32) {
    a().packed(movd_to_xmm, 0, word_reg(v, index, amd64::rax));
    vop1_imm(pshufd, false, 0, 0, 0);
  } else {
    a().movq_to_xmm(0, word_reg(v, index, amd64::rax));
    // The broadcast fills 16 or 32 bytes by itself, so this path returns before the copy to the
    // upper half.
    if (width <= 16 && body.wide) {
      a().vex(width == 8 ? vpbroadcastb : vpbroadcastw, wide, 0, 0, 0);
      return;
    }
    // Doubling the byte makes the lowest 16-bit unit hold it twice, 0xAB giving 0xABAB, so the two
    // shuffles below serve both widths: one fills the low four units, the other repeats the first
    // 32 bits.
    if (width == 8) a().packed(punpcklbw, 0, 0);
    if (width <= 16) {
      vop1_imm(pshuflw, false, 0, 0, 0);
      vop1_imm(pshufd, false, 0, 0, 0);
    } else {
      a().packed(punpcklqdq, 0, 0);
    }
  }
  if (wide) {
    a().vex(vinsertf128, true, 0, 0, 0);
    a().byte(1);
  }
}

// Operand k to vector register k, then interleaved into register 0.
void selector::pack_lanes(uint32_t index, const ir::inst& in, uint8_t t) {
  for (uint32_t k = 0; k < in.argc && k < 4; k++) {
    const uint32_t v = operand(in, k);
    const uint8_t x = uint8_t(k);
    if (t == lane::f64) {
      const uint8_t r = real_reg(v, index, x);
      if (r != x) a().movaps(x, r);
    } else if (t == lane::f32) {
      const uint8_t r = single_reg(v, index, x);
      if (r != x) a().movaps(x, r);
    } else {
      a().movq_to_xmm(x, word_reg(v, index, amd64::rax));
    }
  }
  // The first two steps pair the lanes as (0, 1) and (2, 3); the last joins the low halves of
  // registers 0 and 2, giving 0, 1, 2, 3.
  if (in.argc == 4) {
    const uint32_t low = t == lane::f32 ? unpcklps : punpckldq;
    a().packed(low, 0, 1);
    a().packed(low, 2, 3);
    a().packed(t == lane::f32 ? movlhps : punpcklqdq, 0, 2);
    return;
  }
  a().packed(t == lane::f64 ? movlhps : punpcklqdq, 0, 1);
}

void selector::lane_of(uint32_t index, const ir::inst& in, uint8_t t, bool wide) {
  // The lane number is the second byte of `aux`, above the operation code. Lane 6 of a 32-byte
  // vector is read as lane 2 of its upper half.
  uint32_t i = in.aux >> 8 & 0xFF;
  uint8_t source = lanes_reg(index, 0, 1, wide);
  if (i >= 4) {
    a().vex(vextractf128, true, source, 0, 0);  // xmm0 = the upper half
    a().byte(1);
    i -= 4;
    source = 0;
  }
  if (t == lane::f32) {
    const loc l = defined(in.result);
    // A single already placed in a vector register is written there directly; otherwise it passes
    // through register 0.
    const uint8_t d = is_single(in.result) && l.kind == place::xmm ? l.number : 0;
    if (i == 0) {
      if (d != source) vmove(false, d, source);
    } else {
      vop1_imm(pshufd, false, d, source, uint8_t(i));
    }
    put_single(in.result, d);
    return;
  }
  if (i != 0) {
    vop1_imm(pshufd, false, 0, source, uint8_t(i));
    source = 0;
  }
  // The move brings 64 bits, with the neighbouring lane in the upper half; the extension from 4
  // bytes replaces that half with zeros or the sign.
  a().movq_to_gpr(amd64::rax, source);
  const reg r = target(in.result);
  a().extend(4, lane_signed(t), r, amd64::rax);
  put(in.result, r);
}

void selector::mask_bits(uint32_t index, const ir::inst& in, uint8_t t, bool wide) {
  const uint32_t bits = lane_bits(t);
  uint8_t source = 0;
  if (bits == 16) {
    // Signed saturation keeps each lane's sign bit in its byte.
    fetch_lanes(index, 0, 0, false);
    a().packed(packsswb, 0, 0);
  } else {
    source = lanes_reg(index, 0, 0, wide);
  }
  const uint32_t word = bits == 64 ? movmskpd : bits == 32 ? movmskps : pmovmskb;
  const reg r = target(in.result);
  if (wide) a().vex(word, true, r, 0, source);
  else a().packed(word, r, source);
  // Packing register 0 with itself left the same eight bytes twice, so bits 8 to 15 repeat bits 0
  // to 7 and must go.
  if (bits == 16) a().alu_imm(amd64::alu::and_, r, 0xFF);
  put(in.result, r);
}

}  // namespace native
