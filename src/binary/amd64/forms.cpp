// The small fixed forms that selection emits: group-1, group-3 and shift
// operations, multiplies, conditions, whole-word moves and the moves between
// xmm and general registers, each with its byte pattern in one place.
#include "binary/amd64/assembly.h"

namespace amd64 {

void assembly::alu_reg(alu n, reg destination, reg source) {
  reg_op(0, true, uint8_t(uint8_t(n) * 8 + 1), 0, 1, source, destination, false);
}

void assembly::alu_mem(alu n, const mem& m, reg source) {
  mem_op(0, true, uint8_t(uint8_t(n) * 8 + 1), 0, 1, source, m, false);
}

void assembly::test(reg a, reg b) { reg_op(0, true, 0x85, 0, 1, b, a, false); }

void assembly::shift_imm(shift n, reg r, uint8_t count) {
  uint8_t* o = put_reg_op(bytes.room(longest), 0, true, 0xC1, 0, 1, uint8_t(n), r, false);
  *o++ = count;
  bytes.advance(o);
}

void assembly::shift_cl(shift n, reg r) { reg_op(0, true, 0xD3, 0, 1, uint8_t(n), r, false); }

void assembly::group3(unary n, reg r) { reg_op(0, true, 0xF7, 0, 1, uint8_t(n), r, false); }

void assembly::imul(reg destination, reg source) { reg_op(0, true, 0x0F, 0xAF, 2, destination, source, false); }

void assembly::imul(reg destination, const mem& m) { mem_op(0, true, 0x0F, 0xAF, 2, destination, m, false); }

void assembly::imul_imm(reg destination, reg source, int32_t value) {
  const bool short_form = fits_byte(value);
  uint8_t* o = put_reg_op(bytes.room(longest), 0, true, short_form ? 0x6B : 0x69, 0, 1, destination, source, false);
  if (short_form) *o++ = uint8_t(value);
  else o = put_u32(o, uint32_t(value));
  bytes.advance(o);
}

void assembly::cqo() {
  byte(0x48);
  byte(0x99);
}

void assembly::setcc(cc c, reg r) {
  reg_op(0, false, 0x0F, uint8_t(0x90 + uint8_t(c)), 2, 0, r, byte_needs_rex(r));
}

void assembly::cmov(cc c, reg destination, reg source) {
  reg_op(0, true, 0x0F, uint8_t(0x40 + uint8_t(c)), 2, destination, source, false);
}

void assembly::cmov(cc c, reg destination, const mem& m) {
  mem_op(0, true, 0x0F, uint8_t(0x40 + uint8_t(c)), 2, destination, m, false);
}

void assembly::lea(reg r, const mem& m) { mem_op(0, true, 0x8D, 0, 1, r, m, false); }

void assembly::rdgsbase(reg r) { reg_op(0xF3, true, 0x0F, 0xAE, 2, 1, r, false); }

void assembly::rep_stosb() {
  byte(0xF3);
  byte(0xAA);
}

void assembly::movaps(reg x, reg y) { sse_reg(0, false, 0x28, x, y, false); }

// ModRM reg is the xmm register in both directions.
void assembly::movq_to_xmm(reg x, reg r) { sse_reg(0x66, true, 0x6E, x, r, false); }
void assembly::movq_to_gpr(reg r, reg x) { sse_reg(0x66, true, 0x7E, x, r, false); }

void assembly::movdqa(reg x, reg y, bool l) {
  if (l) vex(0x1016F, true, x, 0, y);
  else packed(0x1016F, x, y);
}

// The conversions keep the destination's upper lanes, so their VEX forms
// read the destination as the first source.
void assembly::cvtss2sd(reg x, reg y) { sse_reg(0xF3, false, 0x5A, x, y, true); }
void assembly::cvtsd2ss(reg x, reg y) { sse_reg(0xF2, false, 0x5A, x, y, true); }
void assembly::ucomisd(reg x, reg y) { sse_reg(0x66, false, 0x2E, x, y, false); }

}  // namespace amd64
