// The code shapes of integer arithmetic: constants, moves, the ALU
// operations, divisions, shifts, the unary operations, `wrap`, `select` and
// the forms with a constant operand.

#include "machine/jit.h"
#include "machine/jit_shapes.h"
#include "machine/machine.h"

namespace machine {

using namespace x86;
using namespace jit_shapes;

namespace {

// The ALU group of an integer operation.
uint8_t group_of(bc op) {
  switch (op) {
    case bc::add: return alu_add;
    case bc::sub: return alu_sub;
    case bc::band: return alu_and;
    case bc::bor: return alu_or;
    default: return alu_xor;
  }
}

// Word a = word b divided by the constant k (or its remainder), k not 0,
// by the back end's sequence: shifts and a multiply-high, no divide.
void divide_by_constant(jit_function& j, bc op, uint64_t a, uint64_t b, uint64_t k) {
  uint8_t x = j.gpr_of(b);
  if (x == none_reg) {
    j.get(rcx, b);
    x = rcx;
  }
  const uint8_t held = j.gpr_of(a);
  const bool signed_ = op == bc::divs || op == bc::rems || op == bc::divs_k || op == bc::rems_k;
  const bool remainder = op == bc::rems || op == bc::remu || op == bc::rems_k || op == bc::remu_k;
  const uint8_t r = j.out.a.divide_by(held != none_reg ? held : rax, x, k, signed_, remainder);
  if (r != held) j.put(a, r);
}

// Whether a move later in the run of moves after p reads word w before one
// writes it; nothing jumps into the run.
bool read_in_run(const jit_function& j, const uint32_t* code, uint64_t p, uint64_t w) {
  for (uint64_t q = p + op_width(code + p); q < j.exit; q += op_width(code + q)) {
    const bc o = bc(code[q]);
    if (j.is_entered(q) || (o != bc::move && o != bc::move_jump) || q + op_width(code + q) > j.exit) return false;
    if (code[q + 2] == w) return true;
    if (code[q + 1] == w || o == bc::move_jump) return false;
  }
  return false;
}

// add, sub, and, or, xor: the two-address form when word a is held.
void alu_operation(jit_function& j, bc op, uint64_t a, uint64_t b, uint64_t c) {
  uint8_t g = group_of(op), r = j.gpr_of(a);
  const uint8_t x = j.gpr_of(b), y = j.gpr_of(c);
  // A sum of two held words into a third place is one lea, not a move and an add.
  if (op == bc::add && x != none_reg && y != none_reg && r != x && r != y) {
    j.out.lea_index(r != none_reg ? r : rax, x, y, 0);
    if (r == none_reg) j.put(a, rax);
    return;
  }
  if (r != none_reg && a != c) {
    j.get(r, b);
    j.alu_word(g, r, c);
  } else if (r != none_reg && op != bc::sub) {
    j.alu_word(g, r, b);
  } else {
    j.get(rax, b);
    j.alu_word(g, rax, c);
    j.put(a, rax);
  }
}

void multiply(jit_function& j, uint64_t a, uint64_t b, uint64_t c) {
  uint8_t r = j.gpr_of(a);
  if (r != none_reg && a != c) {
    j.get(r, b);
    j.imul_word(r, c);
  } else if (r != none_reg) {
    j.imul_word(r, b);
  } else {
    j.get(rax, b);
    j.imul_word(rax, c);
    j.put(a, rax);
  }
}

void divide(jit_function& j, const jit_instruction& in) {
  machine_code& o = j.out;
  const bc op = in.op;
  const uint64_t a = in.a, b = in.b, c = in.c;
  uint64_t k = 0;
  if (j.constant_before(in.code, in.p, c, k) && k != 0) {
    divide_by_constant(j, op, a, b, k);
    return;
  }
  j.get(r8, c);
  o.test(r8, r8);
  j.cold(cc_e, cold_kind::stop_code, in.p, static_cast<uint64_t>(halt::division));
  j.get(rax, b);
  bool quotient = op == bc::divs || op == bc::divu;
  if (op == bc::divu || op == bc::remu) {
    o.alu(0x31, rdx, rdx);
    o.unary(un_div, r8);
    j.put(a, quotient ? rax : rdx);
    return;
  }
  // Dividing by -1 never faults: the smallest value divided by -1 is itself.
  o.alu_imm(alu_cmp, r8, -1);
  uint64_t minus_one = o.jcc(cc_e);
  o.cqo();
  o.unary(un_idiv, r8);
  j.put(a, quotient ? rax : rdx);
  uint64_t past = o.jmp();
  o.land(minus_one);
  if (quotient) {
    o.unary(un_neg, rax);
    j.put(a, rax);
  } else {
    j.put_imm(a, 0);
  }
  o.land(past);
}

// Shifts by a counted word: a count of 64 or more shifts everything out.
void shift(jit_function& j, bc op, uint64_t a, uint64_t b, uint64_t c) {
  machine_code& o = j.out;
  j.get(rcx, c);
  j.get(rax, b);
  o.alu_imm(alu_cmp, rcx, 64);
  uint64_t in_range = o.jcc(cc_b);
  if (op == bc::shrs) o.shift_imm(sh_sar, rax, 63);
  else o.alu(0x31, rax, rax);
  uint64_t past = o.jmp();
  o.land(in_range);
  o.shift_cl(op == bc::shl ? sh_shl : op == bc::shrs ? sh_sar : sh_shr, rax);
  o.land(past);
  j.put(a, rax);
}

// The bit counts: `clz` and `ctz` give 64 for 0.
void count_bits(jit_function& j, bc op, uint64_t a, uint64_t b) {
  machine_code& o = j.out;
  j.get(rcx, b);
  if (op == bc::ones) {
    o.bits(0xF3, 0x0FB8, rax, rcx);
    j.put(a, rax);
    return;
  }
  o.mov_imm(rax, 64);
  o.test(rcx, rcx);
  uint64_t zero = o.jcc(cc_e);
  if (op == bc::clz) {
    o.bits(0, 0x0FBD, rdx, rcx);
    o.mov_imm(rax, 63);
    o.alu(0x29, rax, rdx);
  } else {
    o.bits(0, 0x0FBC, rax, rcx);
  }
  o.land(zero);
  j.put(a, rax);
}

// add_k, band_k and the constant shifts.
void with_constant(jit_function& j, bc op, uint64_t a, uint64_t b, uint64_t c) {
  machine_code& o = j.out;
  uint8_t r = j.gpr_of(a) != none_reg ? j.gpr_of(a) : rax;
  const int64_t k = static_cast<int64_t>(bc_constant(static_cast<uint32_t>(c)));
  // A held word plus a constant into another place is one lea.
  if (const uint8_t x = j.gpr_of(b); op == bc::add_k && x != none_reg && x != r) {
    o.lea(r, x, k);
    if (r == rax) j.put(a, rax);
    return;
  }
  j.get(r, b);
  if (op == bc::add_k || op == bc::band_k) {
    o.alu_imm(op == bc::add_k ? alu_add : alu_and, r, k);
  } else if (k >= 64 || k < 0) {
    // A negative count is unsigned 2^64 - |k|: it shifts everything out.
    if (op == bc::shrs_k) o.shift_imm(sh_sar, r, 63);
    else o.alu(0x31, r, r);
  } else if (k != 0) {
    o.shift_imm(op == bc::shl_k ? sh_shl : op == bc::shrs_k ? sh_sar : sh_shr, r, static_cast<uint8_t>(k));
  }
  if (r == rax) j.put(a, rax);
}

}  // namespace

bool interpreter::jit_arithmetic(jit_function& j, const jit_instruction& in) {
  machine_code& o = j.out;
  const uint64_t a = in.a, b = in.b, c = in.c, d = in.d;
  switch (in.op) {
    case bc::konst: j.put_imm(a, b | c << 32); return true;
    case bc::move: j.mirror = j.move_word(a, b, in.mirror, read_in_run(j, in.code, in.p, a)); return true;
    case bc::add:
    case bc::sub:
    case bc::band:
    case bc::bor:
    case bc::bxor: alu_operation(j, in.op, a, b, c); return true;
    case bc::mul: multiply(j, a, b, c); return true;
    case bc::divs:
    case bc::divu:
    case bc::rems:
    case bc::remu: divide(j, in); return true;
    case bc::divs_k:
    case bc::divu_k:
    case bc::rems_k:
    case bc::remu_k:
      if ((c | d) == 0) {
        // Only code made by hand divides by a constant 0.
        j.cold(cc_e, cold_kind::stop_code, in.p, static_cast<uint64_t>(halt::division), true);
        return true;
      }
      divide_by_constant(j, in.op, a, b, c | d << 32);
      return true;
    case bc::shl:
    case bc::shrs:
    case bc::shru: shift(j, in.op, a, b, c); return true;
    case bc::neg:
    case bc::bnot:
      j.get(rax, b);
      o.unary(in.op == bc::neg ? un_neg : un_not, rax);
      j.put(a, rax);
      return true;
    case bc::lnot:
      j.test_word(b);
      o.set_rax(cc_e);
      j.put(a, rax);
      return true;
    case bc::ones:
    case bc::clz:
    case bc::ctz: count_bits(j, in.op, a, b); return true;
    case bc::bswap:
      j.get(rax, b);
      o.bswap(rax);
      j.put(a, rax);
      return true;
    case bc::wrap:
      if (c == 0) return false;
      j.get(rax, b);
      if (c < 64) {
        o.shift_imm(sh_shl, rax, static_cast<uint8_t>(64 - c));
        o.shift_imm(d != 0 ? sh_sar : sh_shr, rax, static_cast<uint8_t>(64 - c));
      }
      j.put(a, rax);
      return true;
    case bc::select:
      j.get(rax, d);
      j.get(rdx, c);
      j.get(r8, b);
      o.test(r8, r8);
      o.cmov(cc_ne, rax, rdx);
      j.put(a, rax);
      return true;
    case bc::add_k:
    case bc::band_k:
    case bc::shl_k:
    case bc::shrs_k:
    case bc::shru_k: with_constant(j, in.op, a, b, c); return true;
    case bc::mul_k: {
      uint8_t r = j.gpr_of(a) != none_reg ? j.gpr_of(a) : rax;
      uint8_t s = j.gpr_of(b);
      if (s == none_reg) {
        j.get(rdx, b);
        s = rdx;
      }
      o.imul_imm(r, s, static_cast<int64_t>(bc_constant(static_cast<uint32_t>(c))));
      if (r == rax) j.put(a, rax);
      return true;
    }
    default: return false;
  }
}

}  // namespace machine
