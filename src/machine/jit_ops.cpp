// The translation of one bytecode instruction into its fixed code shape.
#include <bit>

#include "machine/jit.h"
#include "machine/machine.h"
#include "machine/opcodes.h"

namespace machine {

using namespace x86;

namespace {

constexpr uint8_t sd = 0xF2, ss = 0xF3;
constexpr uint32_t ucomisd = 0x0F2E;
constexpr uint8_t xmm0 = 0, xmm1 = 1;
constexpr uint8_t none_reg = 0xFF;
constexpr uint64_t limit31 = 0x7FFFFFFF;

uint64_t halt_word(uint64_t w) { return static_cast<uint64_t>(halt_of(w)); }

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

// The condition of a compare, its jumping forms included.
uint8_t condition_of(bc op) {
  switch (op) {
    case bc::eq:
    case bc::jump_eq:
    case bc::jump_eq_k: return cc_e;
    case bc::ne:
    case bc::jump_ne:
    case bc::jump_ne_k: return cc_ne;
    case bc::lts:
    case bc::jump_lts:
    case bc::jump_lts_k: return cc_l;
    case bc::ltu:
    case bc::jump_ltu:
    case bc::jump_ltu_k: return cc_b;
    case bc::les:
    case bc::jump_les:
    case bc::jump_les_k: return cc_le;
    case bc::leu:
    case bc::jump_leu:
    case bc::jump_leu_k: return cc_be;
    case bc::jump_gts_k: return cc_g;
    case bc::jump_gtu_k: return cc_a;
    case bc::jump_ges_k: return cc_ge;
    default: return cc_ae;
  }
}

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

// Division by a constant power of two, 2^s, as shifts: word a = word b
// divided (or its remainder) by it. Signed division rounds toward zero, so
// a negative dividend is first raised by 2^s - 1; s is below 63 then.
void divide_by_power(jit_function& j, bc op, uint64_t a, uint64_t b, uint8_t s) {
  machine_code& o = j.out;
  const uint8_t r = j.gpr_of(a) != none_reg ? j.gpr_of(a) : rax;
  j.get(r, b);
  // The low s bits of r, all of them when s is 0.
  auto low_bits = [&] {
    if (s == 0) {
      o.alu(0x31, r, r);
    } else if (s < 32) {
      o.alu_imm(alu_and, r, static_cast<int64_t>((uint64_t(1) << s) - 1));
    } else if (s < 64) {
      o.shift_imm(sh_shl, r, static_cast<uint8_t>(64 - s));
      o.shift_imm(sh_shr, r, static_cast<uint8_t>(64 - s));
    }
  };
  switch (op) {
    case bc::divu:
      if (s != 0) o.shift_imm(sh_shr, r, s);
      break;
    case bc::remu: low_bits(); break;
    default:
      if (s == 0) {
        if (op == bc::rems) o.alu(0x31, r, r);
        break;
      }
      // rdx = 2^s - 1 for a negative dividend, else 0.
      o.mov(rdx, r);
      if (s > 1) o.shift_imm(sh_sar, rdx, 63);
      o.shift_imm(sh_shr, rdx, static_cast<uint8_t>(64 - s));
      o.alu(0x01, r, rdx);
      if (op == bc::divs) {
        o.shift_imm(sh_sar, r, s);
      } else {
        low_bits();
        o.alu(0x29, r, rdx);
      }
      break;
  }
  if (r == rax) j.put(a, rax);
}

// ucomisd of words x and y: x in a register, y read from its cell when it
// is in memory.
void compare_words(jit_function& j, uint64_t x, uint64_t y) {
  machine_code& o = j.out;
  uint8_t rx = xmm1;
  if (j.place_of(x) == place::real) rx = j.reg(x);
  else j.get_real(xmm1, x);
  if (j.place_of(y) == place::memory) {
    o.sse_mem(0x66, ucomisd, rx, rbx, jit_function::cell(y));
  } else if (j.place_of(y) == place::real) {
    o.sse_reg(0x66, ucomisd, rx, j.reg(y));
  } else {
    j.get_real(xmm0, y);
    o.sse_reg(0x66, ucomisd, rx, xmm0);
  }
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

}  // namespace

void jit_function::compare_reals(uint32_t opcode, uint64_t a, uint64_t b, uint64_t c) {
  const bc op = bc(opcode);
  if (op == bc::flt || op == bc::fle) {
    compare_words(*this, c, b);
    out.set_rax(op == bc::flt ? cc_a : cc_ae);
    put(a, rax);
    return;
  }
  compare_words(*this, b, c);
  if (op == bc::feq) {
    out.set_low(cc_e, rax);
    out.set_low(cc_np, rcx);
    out.byte(0x20);  // and al, cl
  } else {
    out.set_low(cc_ne, rax);
    out.set_low(cc_p, rcx);
    out.byte(0x08);  // or al, cl
  }
  out.byte(0xC8);
  out.byte(0x0F);  // movzx eax, al
  out.byte(0xB6);
  out.byte(0xC0);
  put(a, rax);
}

bool interpreter::jit_op(jit_function& j, const uint32_t* code, uint64_t p) {
  machine_code& o = j.out;
  const uint32_t* w = code + p;
  const bc op = bc(w[0]);
  // Operands past the instruction's own words are never read: the caller
  // checked that the whole instruction lies in the code.
  const uint64_t width = op_width(w);
  const uint64_t a = width > 1 ? w[1] : 0;
  const uint64_t b = width > 2 ? w[2] : 0, c = width > 3 ? w[3] : 0, d = width > 4 ? w[4] : 0;
  // The held general register of word a, else rax.
  auto held_or_rax = [&](uint64_t word) {
    uint8_t r = j.gpr_of(word);
    if (r != none_reg) return r;
    j.get(rax, word);
    return rax;
  };
  if (p == j.fused) {
    j.fused = jit_unset;
    return true;
  }
  // What xmm2 mirrors holds only from one move to the next.
  const uint64_t mirror = j.is_entered(p) ? jit_unset : j.mirror;
  j.mirror = jit_unset;
  switch (op) {
    case bc::konst: j.put_imm(a, b | c << 32); return true;
    case bc::move: j.mirror = j.move_word(a, b, mirror, read_in_run(j, code, p, a)); return true;
    case bc::add:
    case bc::sub:
    case bc::band:
    case bc::bor:
    case bc::bxor: {
      uint8_t g = group_of(op), r = j.gpr_of(a);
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
      return true;
    }
    case bc::mul: {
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
      return true;
    }
    case bc::divs:
    case bc::divu:
    case bc::rems:
    case bc::remu: {
      uint64_t k = 0;
      const bool signed_ = op == bc::divs || op == bc::rems;
      if (j.constant_before(code, p, c, k) && std::has_single_bit(k) && !(signed_ && k >> 63 != 0)) {
        divide_by_power(j, op, a, b, static_cast<uint8_t>(std::countr_zero(k)));
        return true;
      }
      j.get(r8, c);
      o.test(r8, r8);
      j.cold(cc_e, cold_kind::stop_code, p, static_cast<uint64_t>(halt::division));
      j.get(rax, b);
      bool quotient = op == bc::divs || op == bc::divu;
      if (op == bc::divu || op == bc::remu) {
        o.alu(0x31, rdx, rdx);
        o.unary(un_div, r8);
        j.put(a, quotient ? rax : rdx);
        return true;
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
      return true;
    }
    case bc::shl:
    case bc::shrs:
    case bc::shru: {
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
      return true;
    }
    case bc::eq:
    case bc::ne:
    case bc::lts:
    case bc::ltu:
    case bc::les:
    case bc::leu:
      j.get(rax, b);
      j.alu_word(alu_cmp, rax, c);
      o.set_rax(condition_of(op));
      j.put(a, rax);
      return true;
    case bc::ltsu:
    case bc::lesu: {
      j.get(rax, b);
      j.get(rdx, c);
      o.mov_imm(r8, 1);
      o.test(rax, rax);
      uint64_t negative = o.jcc(cc_s);
      o.alu(0x31, r8, r8);
      o.alu(0x39, rax, rdx);
      uint64_t not_less = o.jcc(op == bc::ltsu ? cc_ae : cc_a);
      o.mov_imm(r8, 1);
      o.land(negative);
      o.land(not_less);
      j.put(a, r8);
      return true;
    }
    case bc::eqsu:
    case bc::ltus:
    case bc::leus: {
      j.get(rax, b);
      j.get(rdx, c);
      o.alu(0x31, r8, r8);
      uint8_t signed_one = op == bc::eqsu ? rax : rdx;
      o.test(signed_one, signed_one);
      uint64_t negative = o.jcc(cc_s);
      o.alu(0x39, rax, rdx);
      uint64_t fails = o.jcc(op == bc::eqsu ? cc_ne : op == bc::ltus ? cc_ae : cc_a);
      o.mov_imm(r8, 1);
      o.land(negative);
      o.land(fails);
      j.put(a, r8);
      return true;
    }
    case bc::fadd:
    case bc::fsub:
    case bc::fmul:
    case bc::fdiv: {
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
      return true;
    }
    case bc::fadd_f32:
    case bc::fsub_f32:
    case bc::fmul_f32:
    case bc::fdiv_f32: {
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
      return true;
    }
    case bc::frem:
      j.get(rcx, b);
      j.get(rdx, c);
      j.call_quorel(j.layout.frem);
      j.put(a, rax);
      return true;
    case bc::feq:
    case bc::fne:
    case bc::flt:
    case bc::fle: {
      // A compare whose word only the jump right after it reads jumps on
      // the flags. The jump's step comes first; its cold path runs the
      // compare as written before the tick, so a stop there sees its word.
      const uint64_t q = p + width;
      const bool fuses = q + 3 <= j.exit && !j.is_entered(q) &&
                         (bc(code[q]) == bc::jump_if || bc(code[q]) == bc::jump_zero) && code[q + 1] == a &&
                         overwritten(code, j.exit, q + 3, a) && overwritten(code, j.exit, code[q + 2], a);
      if (!fuses) {
        j.compare_reals(w[0], a, b, c);
        return true;
      }
      const uint64_t target = code[q + 2];
      const bool on_true = bc(code[q]) == bc::jump_if;
      o.op_reg(0, true, 0xFF, 1, r15);  // dec r15
      j.cold(cc_e, cold_kind::tick_branch, q, p);
      if (op == bc::flt || op == bc::fle) {
        compare_words(j, c, b);
        const uint8_t holds = op == bc::flt ? cc_a : cc_ae;
        j.jump_to(on_true ? holds : holds ^ 1, target);
      } else {
        compare_words(j, b, c);
        if ((op == bc::feq) == on_true) {
          // Equal and ordered.
          uint64_t unordered = o.jcc(cc_p);
          j.jump_to(cc_e, target);
          o.land(unordered);
        } else {
          j.jump_to(cc_p, target);
          j.jump_to(cc_ne, target);
        }
      }
      j.fused = q;
      return true;
    }
    case bc::neg:
    case bc::bnot:
      j.get(rax, b);
      o.unary(op == bc::neg ? un_neg : un_not, rax);
      j.put(a, rax);
      return true;
    case bc::lnot:
      j.test_word(b);
      o.set_rax(cc_e);
      j.put(a, rax);
      return true;
    case bc::fneg:
      if (j.place_of(a) == place::single && j.place_of(b) == place::single) {
        o.movq_from_xmm(rax, j.reg(b));
        o.alu_imm(alu_xor, rax, INT32_MIN);
        o.movq_to_xmm(j.reg(a), rax);
      } else {
        j.get(rax, b);
        o.flip_sign(rax);
        j.put(a, rax);
      }
      return true;
    case bc::itof:
      j.get(rax, b);
      o.cvtsi2sd(xmm0, rax);
      j.put_real(a, xmm0);
      return true;
    case bc::utof: {
      j.get(rax, b);
      o.test(rax, rax);
      uint64_t large = o.jcc(cc_s);
      o.cvtsi2sd(xmm0, rax);
      uint64_t past = o.jmp();
      o.land(large);
      // Halved with its low bit kept, so that it rounds as the whole would.
      o.mov(rcx, rax);
      o.shift_imm(sh_shr, rcx, 1);
      o.alu_imm(alu_and, rax, 1);
      o.alu(0x09, rcx, rax);
      o.cvtsi2sd(xmm0, rcx);
      o.sse_reg(sd, 0x0F58, xmm0, xmm0);
      o.land(past);
      j.put_real(a, xmm0);
      return true;
    }
    case bc::ftoi: {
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
      return true;
    }
    case bc::ftou: {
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
      return true;
    }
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
    case bc::ones:
      j.get(rcx, b);
      o.bits(0xF3, 0x0FB8, rax, rcx);
      j.put(a, rax);
      return true;
    case bc::clz:
    case bc::ctz: {
      j.get(rcx, b);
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
      return true;
    }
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
    case bc::cell:
      if (b > limit31) return false;
      o.lea(rax, rbx, static_cast<int64_t>(b));
      j.put(a, rax);
      return true;
    case bc::global: j.put_imm(a, reinterpret_cast<uint64_t>(globals) + b); return true;
    case bc::datum:
      j.put_imm(a, (b < data.size() ? reinterpret_cast<uint64_t>(data[b]) : 0) + c);
      return true;
    case bc::load_i8:
    case bc::load_u8:
    case bc::load_i16:
    case bc::load_u16:
    case bc::load_i32:
    case bc::load_u32:
    case bc::load_i64:
    case bc::load_f32: {
      if (c > limit31) return false;
      const int64_t disp = static_cast<int64_t>(c);
      uint8_t r = held_or_rax(b);
      j.null_check(r, p);
      if (op == bc::load_f32) {
        if (j.place_of(a) == place::single) {
          o.sse_mem(ss, 0x0F10, j.reg(a), r, disp);
        } else {
          o.sse_mem(ss, 0x0F10, xmm0, r, disp);
          j.put_single(a, xmm0);
        }
        return true;
      }
      uint8_t t = j.gpr_of(a) != none_reg ? j.gpr_of(a) : rax;
      switch (op) {
        case bc::load_i8: o.load_narrow(true, 0x0FBE, t, r, disp); break;
        case bc::load_u8: o.load_narrow(false, 0x0FB6, t, r, disp); break;
        case bc::load_i16: o.load_narrow(true, 0x0FBF, t, r, disp); break;
        case bc::load_u16: o.load_narrow(false, 0x0FB7, t, r, disp); break;
        case bc::load_i32: o.load_narrow(true, 0x63, t, r, disp); break;
        case bc::load_u32: o.load_narrow(false, 0x8B, t, r, disp); break;
        default: o.load(t, r, disp); break;
      }
      if (t == rax) j.put(a, rax);
      return true;
    }
    case bc::store_8:
    case bc::store_16:
    case bc::store_32:
    case bc::store_64:
    case bc::store_f32: {
      if (b > limit31) return false;
      const int64_t disp = static_cast<int64_t>(b);
      uint8_t r = held_or_rax(a);
      j.null_check(r, p);
      if (op == bc::store_f32) {
        if (j.place_of(c) == place::single) {
          o.sse_mem(ss, 0x0F11, j.reg(c), r, disp);
        } else {
          j.get_single(xmm0, c);
          o.sse_mem(ss, 0x0F11, xmm0, r, disp);
        }
        return true;
      }
      uint8_t v = j.gpr_of(c);
      if (v == none_reg) {
        j.get(rdx, c);
        v = rdx;
      }
      if (op == bc::store_64) o.store(r, disp, v);
      else o.store_narrow(op == bc::store_8 ? 1 : op == bc::store_16 ? 2 : 4, r, disp, v);
      return true;
    }
    case bc::store_k8:
    case bc::store_k16:
    case bc::store_k32:
    case bc::store_k64: {
      if (b > limit31) return false;
      const int64_t disp = static_cast<int64_t>(b);
      uint8_t r = held_or_rax(a);
      j.null_check(r, p);
      if (op == bc::store_k64) {
        uint64_t v = c | d << 32;
        if (machine_code::fits32(static_cast<int64_t>(v))) {
          o.store_imm(r, disp, static_cast<int64_t>(v));
        } else {
          o.mov_imm(rdx, v);
          o.store(r, disp, rdx);
        }
      } else {
        o.store_narrow_imm(op == bc::store_k8 ? 1 : op == bc::store_k16 ? 2 : 4, r, disp, c);
      }
      return true;
    }
    case bc::load_u8_x:
      if (d > limit31) return false;
      j.get(rax, b);
      j.alu_word(alu_add, rax, c);
      j.null_check(rax, p);
      o.load_narrow(false, 0x0FB6, rax, rax, static_cast<int64_t>(d));
      j.put(a, rax);
      return true;
    case bc::store_8_x:
      if (c > limit31) return false;
      j.get(rax, a);
      j.alu_word(alu_add, rax, b);
      j.null_check(rax, p);
      j.get(rdx, d);
      o.store_narrow(1, rax, static_cast<int64_t>(c), rdx);
      return true;
    case bc::copy:
      if (c == 0) return true;
      j.get(rdx, a);
      j.get(rax, b);
      j.null_check(rdx, p);
      j.null_check(rax, p);
      j.moved(rdx, rax, c);
      return true;
    case bc::clear:
      if (b == 0) return true;
      j.get(rdx, a);
      j.null_check(rdx, p);
      j.zero(rdx, 0, b);
      return true;
    case bc::check:
      j.test_word(a);
      j.cold(cc_e, cold_kind::stop_code, p, halt_word(b));
      return true;
    case bc::check_ltu: {
      uint8_t r = held_or_rax(a);
      j.alu_word(alu_cmp, r, b);
      j.cold(cc_ae, cold_kind::stop_code, p, halt_word(c));
      return true;
    }
    case bc::check_ltu_k: {
      uint8_t r = held_or_rax(a);
      o.alu_imm(alu_cmp, r, static_cast<int64_t>(bc_constant(static_cast<uint32_t>(b))));
      j.cold(cc_ae, cold_kind::stop_code, p, halt_word(c));
      return true;
    }
    case bc::add_k:
    case bc::band_k:
    case bc::shl_k:
    case bc::shrs_k:
    case bc::shru_k: {
      uint8_t r = j.gpr_of(a) != none_reg ? j.gpr_of(a) : rax;
      j.get(r, b);
      const int64_t k = static_cast<int64_t>(bc_constant(static_cast<uint32_t>(c)));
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
      return true;
    }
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
    case bc::jump:
      j.step(p);
      j.jump_to(0, a, true);
      return true;
    case bc::jump_if:
    case bc::jump_zero:
      j.step(p);
      j.test_word(a);
      j.jump_to(op == bc::jump_if ? cc_ne : cc_e, b);
      return true;
    case bc::jump_eq:
    case bc::jump_ne:
    case bc::jump_lts:
    case bc::jump_ltu:
    case bc::jump_les:
    case bc::jump_leu: {
      j.step(p);
      uint8_t r = held_or_rax(a);
      j.alu_word(alu_cmp, r, b);
      j.jump_to(condition_of(op), c);
      return true;
    }
    case bc::jump_eq_k:
    case bc::jump_ne_k:
    case bc::jump_lts_k:
    case bc::jump_ltu_k:
    case bc::jump_les_k:
    case bc::jump_leu_k:
    case bc::jump_gts_k:
    case bc::jump_gtu_k:
    case bc::jump_ges_k:
    case bc::jump_geu_k: {
      j.step(p);
      uint8_t r = held_or_rax(a);
      o.alu_imm(alu_cmp, r, static_cast<int64_t>(bc_constant(static_cast<uint32_t>(b))));
      j.jump_to(condition_of(op), c);
      return true;
    }
    case bc::add_k_jump: {
      j.step(p);
      const int64_t k = static_cast<int64_t>(bc_constant(static_cast<uint32_t>(c)));
      uint8_t r = j.gpr_of(a);
      if (r != none_reg && a == b) {
        o.alu_imm(alu_add, r, k);
      } else {
        j.get(rax, b);
        o.alu_imm(alu_add, rax, k);
        j.put(a, rax);
      }
      j.jump_to(0, d, true);
      return true;
    }
    case bc::move_jump:
      j.step(p, b == mirror ? mirror : jit_unset);
      j.move_word(a, b, mirror, false);
      j.jump_to(0, c, true);
      return true;
    case bc::switch_: {
      j.step(p);
      j.get(rax, a);
      const uint32_t* entry = w + 3;
      for (uint64_t k = 0; k < b; ++k, entry += 3) {
        uint64_t v = uint64_t(entry[0]) | uint64_t(entry[1]) << 32;
        if (machine_code::fits32(static_cast<int64_t>(v))) {
          o.alu_imm(alu_cmp, rax, static_cast<int64_t>(v));
        } else {
          o.mov_imm(rcx, v);
          o.alu(0x39, rax, rcx);
        }
        j.jump_to(cc_e, entry[2]);
      }
      j.jump_to(0, entry[0], true);
      return true;
    }
    case bc::ret: {
      if (a > 3) return false;
      const uint8_t into[3] = {rdx, rcx, r8};
      for (uint64_t k = 0; k < a; ++k) j.get(into[k], w[2 + k]);
      // Result words the function does not give stay as they were.
      for (uint64_t k = a; k < 3; ++k) o.load(into[k], r12, static_cast<int64_t>(j.layout.results + 8 * k));
      o.alu(0x31, rax, rax);
      j.jump_to(0, j.exit, true);
      return true;
    }
    case bc::ret_memory: {
      const routine& r = routines[j.function];
      o.load(rax, r12, static_cast<int64_t>(j.layout.calls_used));
      o.lea_index(rax, rax, rax, 1);
      o.shift_imm(sh_shl, rax, 4);
      o.alu_mem(0x03, rax, r12, static_cast<int64_t>(j.layout.calls_data));
      o.load(rdx, rax, -8);
      o.test(rdx, rdx);
      uint64_t no_destination = o.jcc(cc_e);
      j.get(rax, a);
      o.test(rax, rax);
      uint64_t no_source = o.jcc(cc_e);
      if (r.returned != 0) {
        j.null_check(rdx, p);
        j.null_check(rax, p);
        j.moved(rdx, rax, r.returned);
      }
      o.land(no_destination);
      o.land(no_source);
      o.alu(0x31, rax, rax);
      j.jump_to(0, j.exit, true);
      return true;
    }
    case bc::trap:
    case bc::abort:
    case bc::unreachable: {
      uint64_t h = op == bc::trap    ? halt_word(a)
                   : op == bc::abort ? static_cast<uint64_t>(halt::aborted)
                                     : static_cast<uint64_t>(halt::unreachable);
      o.store_imm(r12, static_cast<int64_t>(j.layout.origin), static_cast<int64_t>(p));
      o.mov_imm(rax, h);
      j.jump_to(0, j.exit, true);
      return true;
    }
    case bc::call: return jit_direct_call(j, code, p);
    case bc::call_trait:
    case bc::call_value: {
      uint64_t n = op == bc::call_trait ? w[3] : w[2];
      uint64_t m = op == bc::call_trait ? w[4 + n] : w[3 + n];
      if (m > 3) return false;
      // The helper counts the step once it found the callee, as the
      // interpreter does, so that a missing callee costs none.
      j.call_helper(j.layout.call, code, p);
      return true;
    }
    default:
      if (w[0] >= bc_count) return false;
      // Every other instruction is run by the interpreter through a helper;
      // C calls take the general path there.
      j.call_helper(j.layout.slow, code, p);
      return true;
  }
}

}  // namespace machine
