// The small operations every lane operation rests on: operands into vector
// registers and results to their places, the encodings that choose between
// the SSE, VEX.128 and VEX.256 forms of one instruction, the `vzero`
// operation, and vzeroupper after 32-byte code where no 32-byte value is
// live in a vector register.
#include "native/native/lane_types.h"
#include "native/native/select.h"

namespace native {

using amd64::reg;

namespace {

// The processor-feature bit of AVX.
constexpr uint8_t avx_feature = uint8_t(feature_bit::avx);

}  // namespace

void selector::fetch_lanes(uint32_t index, uint32_t k, uint8_t x, bool wide) {
  const loc l = read(operand(body.insts[index], k), index);
  if (l.kind == place::xmm) {
    if (l.number != x) vmove(wide, x, l.number);
  } else if (l.in_memory()) {
    load_vector(x, memory_of(l), wide);
  } else {
    // No place: the zero vector.
    vop(lane_op::xorps, wide, x, x);
  }
}

uint8_t selector::lanes_reg(uint32_t index, uint32_t k, uint8_t scratch, bool wide) {
  const loc l = read(operand(body.insts[index], k), index);
  if (l.kind == place::xmm) return l.number;
  if (l.in_memory()) load_vector(scratch, memory_of(l), wide);
  else vop(lane_op::xorps, wide, scratch, scratch);
  return scratch;
}

void selector::put_lanes(uint32_t v, uint8_t x, bool wide) {
  const loc l = defined(v);
  if (l.kind == place::xmm) {
    if (l.number != x) vmove(wide, l.number, x);
  } else if (l.in_memory()) {
    store_vector(memory_of(l), x, wide);
  }
}

void selector::settle_upper(uint32_t index, bool wide) {
  if (!wide || body.wide) return;
  const uint64_t after = uint64_t(p.use_at(index)) + 3;
  for (uint64_t part : upper_parts) {
    const uint64_t from = part >> 32, to = part & 0xFFFFFFFFu;
    if (from < after && after < to) return;  // a 32-byte value stays in a register
  }
  a().vzeroupper();
}

// Code that is not wide runs on processors without AVX too, where
// vzeroupper does not exist: it is skipped there, by the feature word.
void selector::clean_upper() {
  if (body.wide) {
    a().vzeroupper();
  } else if (uses_upper) {
    a().mem_op(0, false, 0xF6, 0, 1, 0, b.main_word(state_word::features), false);
    a().byte(avx_feature);
    a().byte(0x74);  // je past the vzeroupper
    a().byte(3);
    a().vzeroupper();
  }
}

void selector::vop(uint32_t word, bool wide, uint8_t dst, uint8_t src) {
  if (wide) a().vex(word, true, dst, dst, src);
  else a().packed(word, dst, src);
}

void selector::vop1(uint32_t word, bool wide, uint8_t dst, uint8_t src, int imm) {
  if (wide) a().vex(word, true, dst, 0, src);
  else a().packed(word, dst, src);
  if (imm >= 0) a().byte(uint8_t(imm));
}

void selector::vop1_imm(uint32_t word, bool wide, uint8_t dst, uint8_t src, uint8_t imm) {
  if (wide || a().avx) a().vex(word, wide, dst, 0, src);
  else a().packed(word, dst, src);
  a().byte(imm);
}

void selector::vop_imm(uint32_t word, bool wide, uint8_t dst, uint8_t src, uint8_t imm) {
  vop(word, wide, dst, src);
  a().byte(imm);
}

void selector::vmove(bool wide, uint8_t dst, uint8_t src) { vop1(lane_op::movdqa, wide, dst, src); }

void selector::all_ones(uint8_t x, bool wide, bool real) {
  // 32-byte integer compares need AVX2; real lanes at 32 bytes may run
  // where only AVX is, so they take the always-true float compare.
  if (wide && real) {
    vop_imm(lane_op::cmpps, true, x, x, 0x0F);
    return;
  }
  vop(lane_op::pcmpeqd, wide, x, x);
}

void selector::shift_by(uint32_t word, bool wide, uint8_t x, uint32_t count) {
  a().mov_imm(amd64::rax, count);
  a().movq_to_xmm(4, amd64::rax);
  vop(word, wide, x, 4);
}

void selector::zero_lanes(uint32_t index, const ir::inst& in) {
  const ir::vt kind = body.origins[in.result].kind;
  const loc l = defined(in.result);
  const bool wide = kind == ir::vt::v256;
  if (kind == ir::vt::v512) {
    if (!l.in_memory()) return;
    a().packed(lane_op::xorps, 0, 0);
    const amd64::mem m = memory_of(l);
    for (int32_t k = 0; k < 4; k++) store_vector({m.base, m.index, m.scale, m.disp + 16 * k, m.own}, 0, false);
    return;
  }
  if (l.kind == place::xmm) {
    vop(lane_op::xorps, wide, l.number, l.number);
  } else if (l.in_memory()) {
    vop(lane_op::xorps, wide, 0, 0);
    store_vector(memory_of(l), 0, wide);
  } else {
    return;
  }
  settle_upper(index, wide);
}

}  // namespace native
