// Lane operations: the dispatch of `lanes` instructions by code, lane type
// and width, the `vzero` operation and the writing of vector results. Store
// merging makes 16-byte packs of words in ordinary code, so they come first.
#include "native/native/select.h"

namespace native {

using amd64::reg;

namespace {

// Lane type codes of the instruction's `imm` low byte.
constexpr uint8_t lane_f32 = 8, lane_f64 = 9;
constexpr uint32_t code_pack = 31;

// Vector opcode words.
using vector_op::xorps;
constexpr uint32_t punpckldq = amd64::vector_word(false, 1, 1, 0x62);
constexpr uint32_t punpcklqdq = amd64::vector_word(false, 1, 1, 0x6C);
constexpr uint32_t unpcklps = amd64::vector_word(false, 0, 1, 0x14);
constexpr uint32_t movlhps = amd64::vector_word(false, 0, 1, 0x16);

}  // namespace

void selector::put_lanes(uint32_t v, uint8_t x, bool wide) {
  const loc l = defined(v);
  switch (l.kind) {
    case place::xmm:
      if (l.number != x) a().movdqa(l.number, x, wide);
      return;
    case place::none: return;
    default: store_vector(memory_of(l), x, wide);
  }
}

void selector::zero_lanes(uint32_t, const ir::inst& in) {
  const ir::vt kind = body.origins[in.result].kind;
  const loc l = defined(in.result);
  if (l.kind == place::none) return;
  if (kind == ir::vt::v256 && !body.wide) {
    unselected(in);  // 32-byte code outside wide functions needs its upper halves settled
    return;
  }
  const bool wide = kind == ir::vt::v256;
  if (kind == ir::vt::v512) {
    a().packed(xorps, 0, 0);
    const amd64::mem m = memory_of(l);
    for (int32_t k = 0; k < 4; k++) store_vector({m.base, m.index, m.scale, m.disp + 16 * k, m.own}, 0, false);
    return;
  }
  if (l.kind == place::xmm) {
    if (wide) {
      a().vex(xorps, true, l.number, l.number, l.number);
    } else {
      a().packed(xorps, l.number, l.number);
    }
    return;
  }
  if (wide) {
    a().vex(xorps, true, 0, 0, 0);
  } else {
    a().packed(xorps, 0, 0);
  }
  store_vector(memory_of(l), 0, wide);
}

// Operand k to vector register k, then interleaved into register 0.
void selector::pack_lanes(uint32_t index, const ir::inst& in, uint8_t lane) {
  for (uint32_t k = 0; k < in.argc && k < 4; k++) {
    const uint32_t v = operand(in, k);
    const uint8_t x = uint8_t(k);
    if (lane == lane_f64) {
      const uint8_t r = real_reg(v, index, x);
      if (r != x) a().movaps(x, r);
    } else if (lane == lane_f32) {
      const uint8_t r = single_reg(v, index, x);
      if (r != x) a().movaps(x, r);
    } else {
      a().movq_to_xmm(x, word_reg(v, index, amd64::rax));
    }
  }
  if (in.argc == 4) {
    const uint32_t low = lane == lane_f32 ? unpcklps : punpckldq;
    a().packed(low, 0, 1);
    a().packed(low, 2, 3);
    a().packed(lane == lane_f32 ? movlhps : punpcklqdq, 0, 2);
    return;
  }
  a().packed(lane == lane_f64 ? movlhps : punpcklqdq, 0, 1);
}

void selector::lanes(uint32_t index, const ir::inst& in) {
  const uint32_t code = in.aux & 0xFF;
  const uint8_t lane = uint8_t(in.imm & 0xFF);
  const uint64_t width = in.imm >> 8;
  if (code == code_pack && width == 16) {
    pack_lanes(index, in, lane);
    put_lanes(in.result, 0, false);
    return;
  }
  unselected(in);
}

}  // namespace native
