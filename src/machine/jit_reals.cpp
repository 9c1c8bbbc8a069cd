// The code shapes of floating arithmetic: f64 and f32 operations, the
// remainder, negation, square roots and the conversions between integers,
// f64 and f32.
#include "machine/jit.h"
#include "machine/jit_shapes.h"
#include "machine/machine.h"

namespace machine {

using namespace x86;
using namespace jit_shapes;

namespace {

uint8_t sse_of(bc op) {
  switch (op) {
    case bc::fadd:
    case bc::fadd_f32: return 0x58;
    case bc::fsub:
    case bc::fsub_f32: return 0x5C;
    case bc::fmul:
    case bc::fmul_f32: return 0x59;
    default: return 0x5E;
  }
}

// fadd, fsub, fmul, fdiv in the ALU shapes, on a word held as an f64.
void real_operation(jit_function& j, bc op, uint64_t a, uint64_t b, uint64_t c) {
  uint8_t s = sse_of(op);
  bool real = j.place_of(a) == place::real;
  if (real && a != c) {
    j.get_real(j.reg(a), b);
    j.real_word(s, j.reg(a), c);
  } else if (real && (op == bc::fadd || op == bc::fmul)) {
    j.real_word(s, j.reg(a), b);
  } else {
    j.get_real(xmm0, b);
    j.real_word(s, xmm0, c);
    j.put_real(a, xmm0);
  }
}

// The f32 forms: in single precision when both operands are exact, else in
// f64 and rounded.
void single_operation(jit_function& j, bc op, uint64_t a, uint64_t b, uint64_t c) {
  machine_code& o = j.out;
  uint8_t s = sse_of(op);
  bool exact = j.is_exact(b) && j.is_exact(c);
  bool single = j.place_of(a) == place::single;
  if (exact && single && a != c) {
    j.get_single(j.reg(a), b);
    j.single_word(s, j.reg(a), c);
  } else if (exact && single && (op == bc::fadd_f32 || op == bc::fmul_f32)) {
    j.single_word(s, j.reg(a), b);
  } else if (exact) {
    j.get_single(xmm0, b);
    j.single_word(s, xmm0, c);
    j.put_single(a, xmm0);
  } else {
    j.get_real(xmm0, b);
    j.real_word(s, xmm0, c);
    o.sse_reg(sd, 0x0F5A, xmm0, xmm0);
    j.put_single(a, xmm0);
  }
}

void negate(jit_function& j, uint64_t a, uint64_t b) {
  machine_code& o = j.out;
  if (j.place_of(a) == place::single && j.place_of(b) == place::single) {
    o.movq_from_xmm(rax, j.reg(b));
    o.alu_imm(alu_xor, rax, INT32_MIN);
    o.movq_to_xmm(j.reg(a), rax);
  } else {
    j.get(rax, b);
    o.flip_sign(rax);
    j.put(a, rax);
  }
}

void unsigned_to_real(jit_function& j, uint64_t a, uint64_t b) {
  machine_code& o = j.out;
  j.get(rax, b);
  o.test(rax, rax);
  uint64_t large = o.jcc(cc_s);
  o.zero_xmm(xmm0);
  o.cvtsi2sd(xmm0, rax);
  uint64_t past = o.jmp();
  o.land(large);
  // Halved with its low bit kept, so that it rounds as the whole would.
  o.mov(rcx, rax);
  o.shift_imm(sh_shr, rcx, 1);
  o.alu_imm(alu_and, rax, 1);
  o.alu(0x09, rcx, rax);
  o.zero_xmm(xmm0);
  o.cvtsi2sd(xmm0, rcx);
  o.sse_reg(sd, 0x0F58, xmm0, xmm0);
  o.land(past);
  j.put_real(a, xmm0);
}

// Truncating, NaN giving 0 and values out of range the nearest end.
void real_to_signed(jit_function& j, uint64_t a, uint64_t b) {
  machine_code& o = j.out;
  j.get_real(xmm0, b);
  o.alu(0x31, rax, rax);
  o.sse_reg(0x66, ucomisd, xmm0, xmm0);
  uint64_t nan = o.jcc(cc_p);
  o.mov_imm(rdx, 0x43E0000000000000u);
  o.movq_to_xmm(xmm1, rdx);
  o.sse_reg(0x66, ucomisd, xmm0, xmm1);
  uint64_t saturating = o.jcc(cc_ae);
  o.cvttsd2si(rax, xmm0);
  uint64_t past = o.jmp();
  o.land(saturating);
  o.mov_imm(rax, 0x7FFFFFFFFFFFFFFFu);
  o.land(nan);
  o.land(past);
  j.put(a, rax);
}

void real_to_unsigned(jit_function& j, uint64_t a, uint64_t b) {
  machine_code& o = j.out;
  j.get_real(xmm0, b);
  o.alu(0x31, rax, rax);
  o.alu(0x31, rdx, rdx);
  o.movq_to_xmm(xmm1, rdx);
  o.sse_reg(0x66, ucomisd, xmm0, xmm1);
  uint64_t nothing = o.jcc(cc_be);
  o.mov_imm(rdx, 0x43F0000000000000u);
  o.movq_to_xmm(xmm1, rdx);
  o.sse_reg(0x66, ucomisd, xmm0, xmm1);
  uint64_t saturating = o.jcc(cc_ae);
  o.mov_imm(rdx, 0x43E0000000000000u);
  o.movq_to_xmm(xmm1, rdx);
  o.sse_reg(0x66, ucomisd, xmm0, xmm1);
  uint64_t high = o.jcc(cc_ae);
  o.cvttsd2si(rax, xmm0);
  uint64_t past = o.jmp();
  o.land(high);
  o.sse_reg(sd, 0x0F5C, xmm0, xmm1);
  o.cvttsd2si(rax, xmm0);
  o.mov_imm(rcx, 0x8000000000000000u);
  o.alu(0x31, rax, rcx);
  uint64_t past_high = o.jmp();
  o.land(saturating);
  o.mov_imm(rax, ~uint64_t(0));
  o.land(nothing);
  o.land(past);
  o.land(past_high);
  j.put(a, rax);
}

}  // namespace

bool interpreter::jit_reals(jit_function& j, const jit_instruction& in) {
  machine_code& o = j.out;
  const uint64_t a = in.a, b = in.b, c = in.c;
  switch (in.op) {
    case bc::fadd:
    case bc::fsub:
    case bc::fmul:
    case bc::fdiv: real_operation(j, in.op, a, b, c); return true;
    case bc::fadd_f32:
    case bc::fsub_f32:
    case bc::fmul_f32:
    case bc::fdiv_f32: single_operation(j, in.op, a, b, c); return true;
    case bc::frem:
      j.get(rcx, b);
      j.get(rdx, c);
      j.call_quorel(j.layout.frem);
      j.put(a, rax);
      return true;
    case bc::fneg: negate(j, a, b); return true;
    case bc::itof: {
      uint8_t r = j.held_or_rax(b);
      if (j.place_of(a) == place::real) {
        o.zero_xmm(j.reg(a));
        o.cvtsi2sd(j.reg(a), r);
      } else {
        o.zero_xmm(xmm0);
        o.cvtsi2sd(xmm0, r);
        j.put_real(a, xmm0);
      }
      return true;
    }
    case bc::utof: unsigned_to_real(j, a, b); return true;
    case bc::ftoi: real_to_signed(j, a, b); return true;
    case bc::ftou: real_to_unsigned(j, a, b); return true;
    case bc::fsingle:
      if (j.is_exact(b)) {
        j.get_single(xmm0, b);
      } else {
        j.get_real(xmm0, b);
        o.sse_reg(sd, 0x0F5A, xmm0, xmm0);
      }
      j.put_single(a, xmm0);
      return true;
    case bc::fsqrt:
      j.get_real(xmm0, b);
      o.sse_reg(sd, 0x0F51, xmm0, xmm0);
      j.put_real(a, xmm0);
      return true;
    default: return false;
  }
}

}  // namespace machine
