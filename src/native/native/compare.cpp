// Comparisons: the flag-setting instruction with the condition under which a
// comparison holds, for fused readers (selects, branches, checks), and the
// comparisons that produce 0 or 1: integer, mixed-sign and float.
#include "native/native/select.h"

namespace native {

using amd64::alu;
using amd64::cc;
using amd64::reg;
using amd64::swapped;
using ir::op;

// Singles are compared on their exact 64-bit widening, which orders them
// as the 32-bit values do.
cc selector::compare(uint32_t index, op kind, uint32_t x, uint32_t y) {
  if ((kind == op::feq || kind == op::fne) && x == y) {
    uint8_t r = real_reg(x, index, 0);
    a().ucomisd(r, r);
    return kind == op::fne ? cc::p : cc::np;
  }
  if (kind == op::flt || kind == op::fle) {
    // b against a: unordered sets CF and ZF, so above and above-or-equal
    // are false for a NaN.
    uint8_t rb = real_reg(y, index, 0);
    uint8_t ra = real_reg(x, index, 1);
    a().ucomisd(rb, ra);
    return kind == op::flt ? cc::a : cc::ae;
  }
  cc c = condition_of(kind);
  int64_t imm = 0;
  if (immediate(x, imm) && !p.is_remade(y)) {
    std::swap(x, y);
    c = swapped(c);
  }
  reg r = word_reg(x, index, amd64::rax);
  operand_of o = word_operand(y, index, amd64::rcx);
  if (o.kind == operand_of::immediate && o.imm == 0) {
    a().test(r, r);
    if (c == cc::a) return cc::ne;
    if (c == cc::be) return cc::e;
    return c;
  }
  apply(alu::cmp, r, o);
  return c;
}

void selector::integer_compare(uint32_t index, const ir::inst& in) {
  if (!wanted(in.result)) return;
  cc c = compare(index, in.kind, operand(in, 0), operand(in, 1));
  reg t = target(in.result);
  a().setcc(c, t);
  a().extend(1, false, t, t);
  put(in.result, t);
}

// One operand signed, the other unsigned: the sign of the signed one
// decides unless the bits compare as unsigned.
void selector::mixed(uint32_t index, const ir::inst& in) {
  if (!wanted(in.result)) return;
  bool first_signed = in.kind == op::eqsu || in.kind == op::ltsu || in.kind == op::lesu;
  bool either = in.kind == op::ltsu || in.kind == op::lesu;
  load_into(operand(in, 1), index, amd64::rcx);
  load_into(operand(in, 0), index, amd64::rax);
  reg s = first_signed ? amd64::rax : amd64::rcx;
  a().test(s, s);
  a().setcc(either ? cc::s : cc::ns, amd64::rdx);
  a().extend(1, false, amd64::rdx, amd64::rdx);
  a().alu_reg(alu::cmp, amd64::rax, amd64::rcx);
  cc bits = in.kind == op::eqsu ? cc::e : (in.kind == op::ltsu || in.kind == op::ltus) ? cc::b : cc::be;
  a().setcc(bits, amd64::rax);
  a().extend(1, false, amd64::rax, amd64::rax);
  a().alu_reg(either ? alu::or_ : alu::and_, amd64::rax, amd64::rdx);
  put(in.result, amd64::rax);
}

void selector::real_compare(uint32_t index, const ir::inst& in) {
  if (!wanted(in.result)) return;
  if (in.kind == op::flt || in.kind == op::fle) {
    cc c = compare(index, in.kind, operand(in, 0), operand(in, 1));
    a().setcc(c, amd64::rax);
    a().extend(1, false, amd64::rax, amd64::rax);
    put(in.result, amd64::rax);
    return;
  }
  uint8_t x = real_reg(operand(in, 0), index, 0);
  uint8_t y = real_reg(operand(in, 1), index, 1);
  a().ucomisd(x, y);
  // An unordered comparison sets the parity flag: feq is 0, fne is 1.
  bool equal = in.kind == op::feq;
  a().setcc(equal ? cc::e : cc::ne, amd64::rax);
  a().extend(1, false, amd64::rax, amd64::rax);
  a().setcc(equal ? cc::np : cc::p, amd64::rcx);
  a().extend(1, false, amd64::rcx, amd64::rcx);
  a().alu_reg(equal ? alu::and_ : alu::or_, amd64::rax, amd64::rcx);
  put(in.result, amd64::rax);
}

uint32_t selector::flags_of(uint32_t index) const {
  const ir::inst& in = insts[index];
  if ((in.kind != op::branch && in.kind != op::check && in.kind != op::select) || in.argc == 0) return index;
  uint32_t d = defining(operand(in, 0));
  return d != 0 && p.is_folded(d) ? d : index;
}

}  // namespace native
