// The one-operand operations: integer negation and complements, the bit
// counts, byte swap and wrap, and the float ones: negation, square root,
// rounding to single precision and the conversions between words and floats
// with their saturating edges.
#include "native/native/select.h"

namespace native {

namespace {

using amd64::cc;
using amd64::reg;
using ir::op;

constexpr reg rax = amd64::rax, rcx = amd64::rcx, rdx = amd64::rdx;
constexpr uint64_t two_to_63 = 0x43E0000000000000;  // 2^63 as a double
constexpr uint64_t two_to_64 = 0x43F0000000000000;
constexpr uint64_t sign_bit = 0x8000000000000000;
using vector_op::xorps;
constexpr uint32_t xorpd = amd64::vector_word(false, 1, 1, 0x57);

void cvtsi2sd(amd64::assembly& a, uint8_t x, reg r) { a.sse_reg(0xF2, true, 0x2A, x, r, false); }
void cvttsd2si(amd64::assembly& a, reg r, uint8_t x) { a.sse_reg(0xF2, true, 0x2C, r, x, false); }
void addsd(amd64::assembly& a, uint8_t x, uint8_t y) { a.sse_reg(0xF2, false, 0x58, x, y, false); }
void subsd(amd64::assembly& a, uint8_t x, uint8_t y) { a.sse_reg(0xF2, false, 0x5C, x, y, false); }
// The double of the bits in xmm1, through rdx.
void constant_in_xmm1(amd64::assembly& a, uint64_t bits) {
  a.mov_imm(rdx, int64_t(bits));
  a.movq_to_xmm(1, rdx);
}

}  // namespace

void selector::unary_op(uint32_t index, const ir::inst& in) {
  if (!wanted(in.result)) return;
  switch (in.kind) {
    case op::neg:
    case op::bnot:
    case op::lnot:
    case op::bswap:
    case op::wrap: word_unary(index, in); return;
    case op::ones:
    case op::clz:
    case op::ctz:
      if (body.wide) count_bits(index, in, operand(in, 0), in.result);
      else count_bits_by_hand(index, in);
      return;
    case op::itof:
    case op::utof: word_to_real(index, in); return;
    case op::ftoi:
    case op::ftou: real_to_word(index, in); return;
    case op::fneg:
    case op::fsqrt:
    case op::fsingle: real_unary(index, in); return;
    default: unselected(in); return;
  }
}

void selector::word_unary(uint32_t index, const ir::inst& in) {
  const uint32_t x = operand(in, 0), result = in.result;
  amd64::assembly& code = a();
  const reg d = target(result);
  switch (in.kind) {
    case op::neg:
    case op::bnot:
      load_into(x, index, d);
      code.group3(in.kind == op::neg ? amd64::unary::neg : amd64::unary::not_, d);
      break;
    case op::lnot: {
      reg r = word_reg(x, index, rax);
      code.test(r, r);
      code.setcc(cc::e, d);
      code.extend(1, false, d, d);
      break;
    }
    case op::bswap:
      load_into(x, index, d);
      code.rex(true, 0, amd64::none, d, false);
      code.byte(0x0F);
      code.byte(uint8_t(0xC8 + (d & 7)));
      break;
    default: {  // wrap
      uint32_t n = in.aux;
      bool signed_ = in.imm != 0;
      if (n == 8 || n == 16 || n == 32) {
        code.extend(int(n / 8), signed_, d, word_reg(x, index, rcx));
      } else if (n == 0) {
        // No bits are kept (a shift by 64 would keep them all).
        code.mov_imm(d, 0);
      } else {
        load_into(x, index, d);
        if (n < 64) {
          code.shift_imm(amd64::shift::shl, d, uint8_t(64 - n));
          code.shift_imm(signed_ ? amd64::shift::sar : amd64::shift::shr, d, uint8_t(64 - n));
        }
      }
      break;
    }
  }
  put(result, d);
}

void selector::count_bits_by_hand(uint32_t index, const ir::inst& in) {
  amd64::assembly& code = a();
  load_into(operand(in, 0), index, rax);
  if (in.kind == op::ones) {
    // The population count by halves, nibbles and a multiply that sums
    // the bytes into the top one.
    code.mov(rcx, rax);
    code.shift_imm(amd64::shift::shr, rcx, 1);
    code.mov_imm(rdx, 0x5555555555555555);
    code.alu_reg(amd64::alu::and_, rcx, rdx);
    code.alu_reg(amd64::alu::sub, rax, rcx);
    code.mov_imm(rdx, 0x3333333333333333);
    code.mov(rcx, rax);
    code.shift_imm(amd64::shift::shr, rcx, 2);
    code.alu_reg(amd64::alu::and_, rax, rdx);
    code.alu_reg(amd64::alu::and_, rcx, rdx);
    code.alu_reg(amd64::alu::add, rax, rcx);
    code.mov(rcx, rax);
    code.shift_imm(amd64::shift::shr, rcx, 4);
    code.alu_reg(amd64::alu::add, rax, rcx);
    code.mov_imm(rdx, 0x0F0F0F0F0F0F0F0F);
    code.alu_reg(amd64::alu::and_, rax, rdx);
    code.mov_imm(rdx, 0x0101010101010101);
    code.imul(rax, rdx);
    code.shift_imm(amd64::shift::shr, rax, 56);
  } else {
    // bsr and bsf leave their destination undefined for 0, which counts 64.
    code.test(rax, rax);
    uint64_t zero = code.jcc(cc::e);
    if (in.kind == op::clz) {
      code.reg_op(0, true, 0x0F, 0xBD, 2, rax, rax, false);
      code.alu_imm(amd64::alu::xor_, rax, 63);
    } else {
      code.reg_op(0, true, 0x0F, 0xBC, 2, rax, rax, false);
    }
    uint64_t done = code.jmp();
    code.land(zero);
    code.mov_imm(rax, 64);
    code.land(done);
  }
  put(in.result, rax);
}

void selector::word_to_real(uint32_t index, const ir::inst& in) {
  const uint32_t x = operand(in, 0), result = in.result;
  amd64::assembly& code = a();
  const uint8_t f = real_target(result);
  if (in.kind == op::itof) {
    reg r = word_reg(x, index, rax);
    fresh(f);
    cvtsi2sd(code, f, r);
    put_real(result, f);
    return;
  }
  // A word with the top bit set is halved, keeping the low bit so that
  // the rounding stays right, converted and doubled.
  load_into(x, index, rax);
  fresh(f);
  code.test(rax, rax);
  uint64_t big = code.jcc(cc::s);
  cvtsi2sd(code, f, rax);
  uint64_t done = code.jmp();
  code.land(big);
  code.mov(rcx, rax);
  code.shift_imm(amd64::shift::shr, rcx, 1);
  code.alu_imm(amd64::alu::and_, rax, 1);
  code.alu_reg(amd64::alu::or_, rcx, rax);
  cvtsi2sd(code, f, rcx);
  addsd(code, f, f);
  code.land(done);
  put_real(result, f);
}

// Truncation that saturates: NaN gives 0, and values past the word's range
// its nearest end.
void selector::real_to_word(uint32_t index, const ir::inst& in) {
  amd64::assembly& code = a();
  uint8_t r = real_reg(operand(in, 0), index, 0);
  if (in.kind == op::ftoi) {
    // The converter answers the smallest word for NaN and for every value
    // out of range, so only that answer (the one word for which rax - 1
    // overflows) needs a second look: NaN gives 0, a value that is not
    // below zero the largest word (the smallest minus one), the rest stays.
    // Straight into the result's register when it has one.
    const loc at = defined(in.result);
    const reg d = at.kind == place::gpr ? reg(at.number) : rax;
    cvttsd2si(code, d, r);
    code.alu_imm(amd64::alu::cmp, d, 1);
    uint64_t fits = code.jcc(cc::no);
    code.packed(xorps, 1, 1);
    code.ucomisd(r, 1);
    uint64_t nan = code.jcc(cc::p);
    code.alu_imm(amd64::alu::adc, d, -1);
    uint64_t done = code.jmp();
    code.land(nan);
    code.alu_reg(amd64::alu::xor_, d, d);
    code.land(fits);
    code.land(done);
    put(in.result, d);
    return;
  }
  if (r != 0) code.movaps(0, r);
  code.mov_imm(rax, 0);
  constant_in_xmm1(code, 0);
  code.ucomisd(0, 1);
  uint64_t low = code.jcc(cc::be);  // zero, negative and NaN give 0
  constant_in_xmm1(code, two_to_64);
  code.ucomisd(0, 1);
  uint64_t high = code.jcc(cc::ae);
  constant_in_xmm1(code, two_to_63);
  code.ucomisd(0, 1);
  uint64_t big = code.jcc(cc::ae);
  cvttsd2si(code, rax, 0);
  uint64_t small_done = code.jmp();
  code.land(big);
  subsd(code, 0, 1);
  cvttsd2si(code, rax, 0);
  code.mov_imm(rcx, int64_t(sign_bit));
  code.alu_reg(amd64::alu::xor_, rax, rcx);
  uint64_t big_done = code.jmp();
  code.land(high);
  code.mov_imm(rax, -1);
  code.land(low);
  code.land(small_done);
  code.land(big_done);
  put(in.result, rax);
}

// fneg, fsqrt and fsingle, in single precision where the instruction works
// in it.
void selector::real_unary(uint32_t index, const ir::inst& in) {
  const uint32_t x = operand(in, 0), result = in.result;
  amd64::assembly& code = a();
  // The float destination: the result's xmm register, else xmm0.
  const uint8_t f = real_target(result);
  switch (in.kind) {
    case op::fneg:
      if (!is_working(index)) {
        code.mov_imm(rax, int64_t(sign_bit));
        code.movq_to_xmm(1, rax);
        uint8_t r = real_reg(x, index, f);
        if (r != f) code.movaps(f, r);
        code.packed(xorpd, f, 1);
        put_real(result, f);
      } else {
        uint8_t s = is_single(result) ? f : 0;
        uint8_t r = single_reg(x, index, s);
        code.mov_imm(rax, 0x80000000);
        code.movq_to_xmm(1, rax);
        if (r != s) code.movaps(s, r);
        code.packed(xorps, s, 1);
        put_single(result, s);
      }
      return;
    case op::fsqrt:
      if (!is_working(index)) {
        root_into(false, f, real_reg(x, index, 0));
        put_real(result, f);
      } else {
        uint8_t s = is_single(result) ? f : 0;
        root_into(true, s, single_reg(x, index, 1));
        put_single(result, s);
      }
      return;
    default:  // fsingle
      if (is_single(result)) {
        uint8_t r = single_reg(x, index, f);
        if (r != f) code.movaps(f, r);
        put_single(result, f);
      } else if (is_single(x)) {
        put_real(result, widened(x, index, f));
      } else {
        uint8_t r = real_reg(x, index, 0);
        narrow_into(0, r);
        widen_into(f, 0);
        put_real(result, f);
      }
      return;
  }
}

void selector::count_bits(uint32_t index, const ir::inst& in, uint32_t x, uint32_t result) {
  reg d = target(result);
  reg r = word_reg(x, index, rax);
  uint8_t opcode = in.kind == op::ones ? 0xB8 : in.kind == op::clz ? 0xBD : 0xBC;
  a().reg_op(0xF3, true, 0x0F, opcode, 2, d, r, false);
  put(result, d);
}

}  // namespace native
