// The two-operand operations: their dispatch, the five simple integer
// operations with the one `alu` primitive, multiplication, division and
// remainder with their traps and guards, shifts with the language's meaning
// for large counts, and the float remainder. Every integer instruction here
// works on 64-bit words.
#include "native/native/select.h"

#include "binary/amd64/divisors.h"
#include "native/native/bounds.h"
#include "native/native/placing.h"

#include <bit>

namespace native {

using amd64::alu;
using amd64::cc;
using amd64::mem;
using amd64::reg;
using amd64::shift;
using amd64::unary;
using ir::op;

void selector::binary(uint32_t index, const ir::inst& in) {
  uint32_t a = operand(in, 0), b = operand(in, 1);
  if (const uint32_t check = flag_check_of(index); check != 0 && wanted(in.result)) {
    flagging(index, in);
    flag_set_for = check;
    return;
  }
  switch (in.kind) {
    case op::add: arithmetic(index, alu::add, a, b, in.result, true); return;
    case op::sub: arithmetic(index, alu::sub, a, b, in.result, false); return;
    case op::band: arithmetic(index, alu::and_, a, b, in.result, true); return;
    case op::bor: arithmetic(index, alu::or_, a, b, in.result, true); return;
    case op::bxor: arithmetic(index, alu::xor_, a, b, in.result, true); return;
    case op::mul: multiply(index, in); return;
    case op::divs:
    case op::divu:
    case op::rems:
    case op::remu: divide(index, in); return;
    case op::shl:
    case op::shrs:
    case op::shru: shift_by(index, in); return;
    case op::eq:
    case op::ne:
    case op::lts:
    case op::ltu:
    case op::les:
    case op::leu: integer_compare(index, in); return;
    case op::eqsu:
    case op::ltsu:
    case op::lesu:
    case op::ltus:
    case op::leus: mixed(index, in); return;
    case op::frem: real_remainder(index, in); return;
    case op::feq:
    case op::fne:
    case op::flt:
    case op::fle: real_compare(index, in); return;
    case op::fadd: real_arithmetic(index, sse::addsd, a, b, in.result, true); return;
    case op::fsub: real_arithmetic(index, sse::subsd, a, b, in.result, false); return;
    case op::fmul: real_arithmetic(index, sse::mulsd, a, b, in.result, true); return;
    case op::fdiv: real_arithmetic(index, sse::divsd, a, b, in.result, false); return;
    default: unselected(in); return;
  }
}

uint32_t selector::flag_check_of(uint32_t index) const {
  if (index >= p.sets_flag_of.size() || p.sets_flag_of[index] == 0 || p.whole == nullptr) return 0;
  const uint32_t check = p.sets_flag_of[index];
  for (uint32_t n = insts[index].next; n != 0; n = insts[n].next) {
    if (!p.whole->gap_moves.of(p.slots[n]).empty()) return 0;
    if (n == check) return check;
  }
  return 0;
}

// The general forms of `selector::arithmetic` and `selector::multiply`,
// which end in the add, sub or imul, and never a lea or a shift.
void selector::flagging(uint32_t index, const ir::inst& in) {
  const uint32_t x = operand(in, 0), y = operand(in, 1);
  const reg dst = target(in.result);
  if (in.kind == op::mul) {
    int64_t c = 0;
    if (immediate(y, c)) {
      a().imul_imm(dst, word_reg(x, index, amd64::rcx), int32_t(c));
    } else if (immediate(x, c)) {
      a().imul_imm(dst, word_reg(y, index, amd64::rcx), int32_t(c));
    } else {
      const bool swapped = is_in(y, index, dst);
      load_into(swapped ? y : x, index, dst);
      const operand_of o = word_operand(swapped ? x : y, index, amd64::rcx);
      if (o.kind == operand_of::in_memory) a().imul(dst, o.m);
      else a().imul(dst, o.r);
    }
    put(in.result, dst);
    return;
  }
  const alu n = in.kind == op::add ? alu::add : alu::sub;
  in_place(n, dst, x, y, index, n == alu::add);
  put(in.result, dst);
}

void selector::arithmetic(uint32_t index, alu n, uint32_t x, uint32_t y, uint32_t result, bool commutative) {
  // Where the result is defined, looked up once for whether it is wanted,
  // its register and its write.
  const loc to = defined(result);
  if (to.kind == place::none) return;
  reg dst = to.kind == place::gpr ? reg(to.number) : amd64::rax;
  if (n == alu::and_) {
    // A mask of the low 8, 16 or 32 bits is one zero-extending move, with
    // no constant to load first.
    uint64_t mask = 0;
    const bool right = p.is_remade(y) && constant_bits(y, mask);
    if (!right && !(p.is_remade(x) && constant_bits(x, mask))) mask = 0;
    const int bytes = mask == 0xFF ? 1 : mask == 0xFFFF ? 2 : mask == 0xFFFFFFFF ? 4 : 0;
    if (bytes != 0) {
      a().extend(bytes, false, dst, word_reg(right ? x : y, index, amd64::rcx));
      put_in(to, result, dst);
      return;
    }
  }
  if (n == alu::add) {
    // A folded shift by 1 to 3 becomes the scaled index of one lea; a
    // folded product takes one more lea for its odd factor first.
    uint32_t other = 0;
    uint8_t scale = 1, odd = 1;
    uint32_t part = sum_parts(index, other, scale, &odd);
    if (scale != 1) {
      reg scaled = word_reg(part, index, amd64::rcx);
      if (odd != 1) {
        a().lea(amd64::rcx, mem{scaled, scaled, uint8_t(odd - 1), 0, false});
        scaled = amd64::rcx;
      }
      int64_t disp = 0;
      uint64_t f = 0;
      if (immediate(other, disp)) {
        a().lea(dst, mem{amd64::none, scaled, scale, int32_t(disp), false});
      } else if (p.is_remade(other) && frame_address(other, f)) {
        a().lea(dst, mem{amd64::rbp, scaled, scale, int32_t(uint32_t(-f)), false});
      } else {
        reg base = word_reg(other, index, amd64::rax);
        a().lea(dst, mem{base, scaled, scale, 0, false});
      }
      put_in(to, result, dst);
      return;
    }
    // The operands' places, read once for the forms below.
    const loc lx = read(x, index), ly = read(y, index);
    // A frame address plus a word in a register is one lea from rbp.
    for (uint32_t k = 0; k < 2; ++k) {
      const uint32_t cell = k == 0 ? x : y;
      const loc& other = k == 0 ? ly : lx;
      uint64_t f = 0;
      if (other.kind == place::gpr && p.is_remade(cell) && frame_address(cell, f)) {
        a().lea(dst, mem{amd64::rbp, other.number, 1, int32_t(uint32_t(-f)), false});
        put_in(to, result, dst);
        return;
      }
    }
    // A three-operand add when neither operand is already in place.
    if (!lx.is_gpr(dst) && !ly.is_gpr(dst) && lx.kind == place::gpr) {
      int64_t disp = 0;
      if (immediate(y, disp)) {
        a().lea(dst, amd64::at(lx.number, int32_t(disp)));
        put_in(to, result, dst);
        return;
      }
      if (ly.kind == place::gpr) {
        a().lea(dst, mem{lx.number, ly.number, 1, 0, false});
        put_in(to, result, dst);
        return;
      }
    }
    in_place(n, dst, x, y, lx, ly, commutative);
    put_in(to, result, dst);
    return;
  } else if (n == alu::sub) {
    // A difference by a constant into another register is a lea too: the
    // argument n - 1 of a call need not be copied first.
    int64_t disp = 0;
    const loc lx = read(x, index);
    if (!lx.is_gpr(dst) && lx.kind == place::gpr && immediate(y, disp) && disp > INT32_MIN) {
      a().lea(dst, amd64::at(lx.number, int32_t(-disp)));
      put_in(to, result, dst);
      return;
    }
    in_place(n, dst, x, y, lx, read(y, index), commutative);
    put_in(to, result, dst);
    return;
  }
  in_place(n, dst, x, y, index, commutative);
  put_in(to, result, dst);
}

// dst = x n y by the two-operand form, whichever of them already is in dst.
void selector::in_place(alu n, reg dst, uint32_t x, uint32_t y, const loc& lx, const loc& ly, bool commutative) {
  if (lx.is_gpr(dst)) {
    apply(n, dst, word_operand(y, ly, amd64::rcx));
  } else if (ly.is_gpr(dst)) {
    if (commutative) {
      apply(n, dst, word_operand(x, lx, amd64::rcx));
      return;
    }
    // a - b with b in the destination: through rax, never b - a.
    load_from(lx, x, amd64::rax);
    a().alu_reg(n, amd64::rax, dst);
    a().mov(dst, amd64::rax);
  } else {
    load_from(lx, x, dst);
    apply(n, dst, word_operand(y, ly, amd64::rcx));
  }
}

void selector::multiply_by(reg dst, reg src, int64_t c) {
  if (c > 0) {
    int k = std::countr_zero(uint64_t(c));
    int64_t odd = c >> k;
    if (odd == 1 && k == 1) {
      a().lea(dst, mem{src, src, 1, 0, false});
      return;
    }
    if (odd == 1) {
      if (dst != src) a().mov(dst, src);
      if (k > 0) a().shift_imm(shift::shl, dst, uint8_t(k));
      return;
    }
    if (odd == 3 || odd == 5 || odd == 9) {
      a().lea(dst, mem{src, src, uint8_t(odd - 1), 0, false});
      if (k > 0) a().shift_imm(shift::shl, dst, uint8_t(k));
      return;
    }
  }
  a().imul_imm(dst, src, int32_t(c));
}

void selector::multiply(uint32_t index, const ir::inst& in) {
  uint32_t x = operand(in, 0), y = operand(in, 1);
  if (!wanted(in.result)) return;
  reg t = target(in.result);
  int64_t c = 0;
  if (immediate(y, c)) {
    multiply_by(t, word_reg(x, index, amd64::rcx), c);
    put(in.result, t);
    return;
  }
  if (immediate(x, c)) {
    multiply_by(t, word_reg(y, index, amd64::rcx), c);
    put(in.result, t);
    return;
  }
  if (is_in(y, index, t)) std::swap(x, y);
  load_into(x, index, t);
  operand_of o = word_operand(y, index, amd64::rcx);
  if (o.kind == operand_of::in_memory) a().imul(t, o.m);
  else a().imul(t, o.r);
  put(in.result, t);
}

void selector::divide(uint32_t index, const ir::inst& in) {
  bool signed_ = in.kind == op::divs || in.kind == op::rems;
  bool remainder = in.kind == op::rems || in.kind == op::remu;
  uint32_t x = operand(in, 0), y = operand(in, 1);
  uint64_t c = 0;
  bool known = p.is_remade(y) && constant_bits(y, c);
  if (known && c == 0) {
    // Nothing is loaded: reaching the instruction ends the program.
    trap_always(halt_division, index);
    return;
  }
  // A variable divisor is divided even for an unread result, so that a
  // zero divisor still stops the program.
  if (known && !wanted(in.result)) return;
  if (known && !signed_ && c <= 0xFFFFFFFFu && x < narrow_words.size() && narrow_words[x] != 0) {
    reg from = word_reg(x, index, amd64::rcx);
    reg r = narrow_divide(target(in.result), from, c, remainder);
    if (r == amd64::none) r = a().divide_by(target(in.result), from, c, signed_, remainder);
    put(in.result, r);
    return;
  }
  if (known) {
    // Shifts and a multiply-high in place of div, which takes tens of
    // cycles; -1 among them never faults, so MIN / -1 gives MIN.
    reg from = word_reg(x, index, amd64::rcx);
    put(in.result, a().divide_by(target(in.result), from, c, signed_, remainder));
    return;
  }
  // A divisor held in a register that the division leaves alone is divided
  // by where it is; any other goes to rcx first.
  reg divisor = amd64::rcx;
  if (const loc held = read(y, index); held.kind == place::gpr && held.number != amd64::rax &&
                                        held.number != amd64::rdx && held.number != amd64::rsp) {
    divisor = reg(held.number);
  } else {
    load_into(y, index, amd64::rcx);
  }
  load_into(x, index, amd64::rax);
  reg r = remainder ? amd64::rdx : amd64::rax;
  if (!signed_) {
    a().mov_imm(amd64::rdx, 0);
    a().group3(unary::div, divisor);
    put(in.result, r);
    return;
  }
  a().alu_imm(alu::cmp, divisor, -1);
  uint64_t general = a().jcc(cc::ne);
  if (remainder) a().mov_imm(amd64::rdx, 0);
  else a().group3(unary::neg, amd64::rax);
  uint64_t done = a().jmp();
  a().land(general);
  a().cqo();
  a().group3(unary::idiv, divisor);
  a().land(done);
  put(in.result, r);
}

bool selector::masked_count(uint32_t v) const {
  const uint32_t d = defining(v);
  if (d == 0 || p.is_memory_param(v)) return false;
  const ir::inst& in = insts[d];
  if (in.kind != op::band || in.argc != 2) return false;
  uint64_t mask = 0;
  return (constant_bits(body.arg(d, 0), mask) || constant_bits(body.arg(d, 1), mask)) && mask < 64;
}

void selector::shift_by(uint32_t index, const ir::inst& in) {
  if (!wanted(in.result)) return;
  shift digit = in.kind == op::shl ? shift::shl : in.kind == op::shru ? shift::shr : shift::sar;
  bool arithmetic_shift = in.kind == op::shrs;
  uint32_t x = operand(in, 0), y = operand(in, 1);
  uint64_t c = 0;
  if (p.is_remade(y) && constant_bits(y, c)) {
    reg t = target(in.result);
    if (c >= 64 && !arithmetic_shift) {
      a().mov_imm(t, 0);
    } else {
      load_into(x, index, t);
      if (c >= 64) a().shift_imm(shift::sar, t, 63);
      else if (c != 0) a().shift_imm(digit, t, uint8_t(c));
    }
    put(in.result, t);
    return;
  }
  // The processor masks the count; the language does not, but for a
  // count masked below 64 already.
  load_into(y, index, amd64::rcx);
  load_into(x, index, amd64::rax);
  if (masked_count(y)) {
    a().shift_cl(digit, amd64::rax);
    put(in.result, amd64::rax);
    return;
  }
  a().alu_imm(alu::cmp, amd64::rcx, 64);
  uint64_t in_range = a().jcc(cc::b);
  if (arithmetic_shift) a().shift_imm(shift::sar, amd64::rax, 63);
  else a().mov_imm(amd64::rax, 0);
  uint64_t done = a().jmp();
  a().land(in_range);
  a().shift_cl(digit, amd64::rax);
  a().land(done);
  put(in.result, amd64::rax);
}

// fprem gives the truncated remainder, with the sign of the dividend, for
// every pair of doubles, exactly.
void selector::real_remainder(uint32_t index, const ir::inst& in) {
  if (!wanted(in.result)) return;
  uint8_t x = real_reg(operand(in, 0), index, 0);
  uint8_t y = real_reg(operand(in, 1), index, 1);
  a().alu_imm(alu::sub, amd64::rsp, 16);
  a().movsd_store(amd64::at(amd64::rsp, 0), x);
  a().movsd_store(amd64::at(amd64::rsp, 8), y);
  static constexpr uint8_t x87_loop[] = {
      0xDD, 0x44, 0x24, 0x08,  // fld qword [rsp + 8]: the divisor
      0xDD, 0x04, 0x24,        // fld qword [rsp]: the dividend
      0xD9, 0xF8,              // fprem
      0xDF, 0xE0,              // fnstsw ax
      0xF6, 0xC4, 0x04,        // test ah, 4: reduction incomplete
      0x75, 0xF7,              // jne back to fprem
      0xDD, 0x1C, 0x24,        // fstp qword [rsp]: the remainder
      0xDD, 0xD8,              // fstp st(0): drop the divisor
  };
  for (uint8_t byte : x87_loop) a().byte(byte);
  uint8_t r = real_target(in.result);
  a().movsd_load(r, amd64::at(amd64::rsp, 0));
  a().alu_imm(alu::add, amd64::rsp, 16);
  put_real(in.result, r);
}

}  // namespace native

namespace native {

void selector::find_narrow() {
  narrow_words.clear();
  // A body with no unsigned division needs no walk for one.
  if (p.whole != nullptr && (p.whole->facts & body_fact::divides) == 0) return;
  bool dividing = false;
  for (auto w = ir::code_walk::over(body); w.more() && !dividing; w.next()) {
    const ir::inst& in = insts[w.at];
    uint64_t c = 0;
    dividing = (in.kind == op::divu || in.kind == op::remu) && in.argc == 2 && p.is_remade(operand(in, 1)) &&
               constant_bits(operand(in, 1), c);
  }
  if (!dividing) return;
  ir::scratch_scope scope;
  const value_bounds known = bound_values(body);
  narrow_words.assign(origins.size(), 0);
  for (uint32_t v = 0; v < narrow_words.size(); ++v) {
    const bounds b = known.at(v);
    narrow_words[v] = b.lo >= 0 && b.hi <= int64_t(0xFFFFFFFF);
  }
}

reg selector::narrow_divide(reg into, reg x, uint64_t c, bool remainder) {
  const amd64::division_plan plan = amd64::plan_division(c, false, 32);
  const amd64::unsigned_magic& m = plan.u;
  if (plan.shape != amd64::division_shape::magic || (m.add && m.pre != 0)) return amd64::none;
  amd64::assembly& t = a();
  // x * m < 2^64 for both below 2^32, so the low product is the whole one.
  auto times = [&](reg q, reg from, uint64_t by) {
    if (amd64::fits_i32(int64_t(by))) {
      t.imul_imm(q, from, int32_t(by));
      return;
    }
    t.mov_imm(amd64::rdx, int64_t(by));
    if (q != from) t.mov(q, from);
    t.imul(q, amd64::rdx);
  };
  reg from = x;
  if (m.pre != 0) {
    t.mov(amd64::rax, x);
    t.shift_imm(amd64::shift::shr, amd64::rax, m.pre);
    from = amd64::rax;
  }
  reg q = into;
  if (m.add) {
    // The multiplier's bit 2^32 is x itself, added to the high half.
    q = amd64::rax;
    times(q, from, m.multiplier);
    t.shift_imm(amd64::shift::shr, q, 32);
    t.alu_reg(amd64::alu::add, q, x);
    if (m.post != 0) t.shift_imm(amd64::shift::shr, q, m.post);
  } else {
    if (remainder) q = amd64::rax;
    times(q, from, m.multiplier);
    t.shift_imm(amd64::shift::shr, q, uint8_t(32 + m.post));
  }
  if (!remainder) return q;
  // x - q * c, with q in rax.
  times(q, q, c);
  if (into == x) {
    t.alu_reg(amd64::alu::sub, x, q);
    return x;
  }
  const reg r = into != amd64::rax ? into : amd64::rdx;
  t.mov(r, x);
  t.alu_reg(amd64::alu::sub, r, q);
  return r;
}

}  // namespace native
