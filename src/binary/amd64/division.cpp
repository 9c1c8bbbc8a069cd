// Division of 64-bit words by a constant as shifts and multiplies, one
// sequence per shape of the plan, so that the native selector and the
// just-in-time compiler give the same code.
#include "binary/amd64/assembly.h"
#include "binary/amd64/divisors.h"

namespace amd64 {

reg assembly::divide_by(reg into, reg x, uint64_t c, bool signed_, bool remainder) {
  if (into == rdx) into = rax;
  const division_plan plan = plan_division(c, signed_, 64);
  auto take_x = [&] {
    if (into != x) mov(into, x);
  };
  switch (plan.shape) {
    case division_shape::one:
    case division_shape::minus_one:
      if (remainder) {
        mov_imm(into, 0);
        return into;
      }
      take_x();
      if (plan.shape == division_shape::minus_one) group3(unary::neg, into);
      return into;
    case division_shape::power: {
      const uint8_t k = plan.power;
      if (!signed_) {
        take_x();
        if (!remainder) {
          shift_imm(shift::shr, into, k);
        } else if (k < 32) {
          alu_imm(alu::and_, into, int32_t((uint64_t(1) << k) - 1));
        } else {
          shift_imm(shift::shl, into, uint8_t(64 - k));
          shift_imm(shift::shr, into, uint8_t(64 - k));
        }
        return into;
      }
      // A negative dividend is raised by 2^k - 1 before the shift, so that
      // the quotient rounds toward zero: that bias is the sign's copies
      // shifted down.
      const reg bias = remainder ? rdx : into != x ? into : rax;
      mov(bias, x);
      if (k > 1) shift_imm(shift::sar, bias, 63);
      shift_imm(shift::shr, bias, uint8_t(64 - k));
      if (remainder) {
        // x less the biased x rounded down to a multiple of 2^k.
        alu_reg(alu::add, rdx, x);
        if (k < 32) {
          alu_imm(alu::and_, rdx, int32_t(-(int64_t(1) << k)));
        } else {
          shift_imm(shift::sar, rdx, k);
          shift_imm(shift::shl, rdx, k);
        }
        take_x();
        alu_reg(alu::sub, into, rdx);
        return into;
      }
      alu_reg(alu::add, into, bias == into ? x : bias);
      shift_imm(shift::sar, into, k);
      if (plan.negative) group3(unary::neg, into);
      return into;
    }
    case division_shape::top:
      mov_imm(rdx, int64_t(c));
      if (remainder) {
        mov(rax, x);
        alu_reg(alu::sub, rax, rdx);
        cmov(cc::b, rax, x);
        return rax;
      }
      alu_reg(alu::xor_, rax, rax);
      alu_reg(alu::cmp, x, rdx);
      setcc(cc::ae, rax);
      return rax;
    case division_shape::magic: break;
  }
  reg q = rdx;
  if (signed_) {
    const signed_magic& m = plan.s;
    mov_imm(rax, m.multiplier);
    group3(unary::imul, x);
    if (!plan.negative && m.multiplier < 0) alu_reg(alu::add, rdx, x);
    if (plan.negative && m.multiplier > 0) alu_reg(alu::sub, rdx, x);
    if (m.shift != 0) shift_imm(shift::sar, rdx, m.shift);
    // One more for a negative quotient, which rounds it toward zero: built
    // in `into` when the quotient is the result.
    const reg sign = remainder ? rax : into;
    mov(sign, rdx);
    shift_imm(shift::shr, sign, 63);
    if (!remainder) {
      alu_reg(alu::add, into, rdx);
      return into;
    }
    alu_reg(alu::add, rdx, rax);
  } else {
    const unsigned_magic& m = plan.u;
    if (m.pre != 0) {
      mov(rax, x);
      shift_imm(shift::shr, rax, m.pre);
      mov_imm(rdx, int64_t(m.multiplier));
      group3(unary::mul, rdx);
    } else {
      mov_imm(rax, int64_t(m.multiplier));
      group3(unary::mul, x);
    }
    if (m.add) {
      // (x + h) >> 1 without the carry out of 64 bits.
      mov(rax, x);
      alu_reg(alu::sub, rax, rdx);
      shift_imm(shift::shr, rax, 1);
      alu_reg(alu::add, rax, rdx);
      if (m.post > 1) shift_imm(shift::shr, rax, uint8_t(m.post - 1));
      q = rax;
    } else if (m.post != 0) {
      shift_imm(shift::shr, rdx, m.post);
    }
  }
  if (!remainder) return q;
  // x - q * c.
  const reg other = q == rax ? rdx : rax;
  if (fits_i32(int64_t(c))) {
    imul_imm(q, q, int32_t(c));
  } else {
    mov_imm(other, int64_t(c));
    imul(q, other);
  }
  if (into == x) {
    alu_reg(alu::sub, x, q);
    return x;
  }
  const reg r = into != q ? into : other;
  mov(r, x);
  alu_reg(alu::sub, r, q);
  return r;
}

}  // namespace amd64
