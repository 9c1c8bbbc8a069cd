// The operations that stop the program with a halt code of their own: a
// guarded condition, and the table lookup that turns a trait reference
// into a reference of another trait.
#include "native/native/select.h"

namespace native {

using amd64::reg;

void selector::check(uint32_t index, const ir::inst& in) {
  if (const flagged* f = p.flagged_at(index)) {
    check_by_flag(index, in, *f);
    return;
  }
  uint32_t condition = operand(in, 0);
  uint32_t d = flags_of(index);
  if (d != index) {
    // The comparison folded into the check sets the flags; the trap is taken
    // when its condition does not hold.
    const ir::inst& c = body.insts[d];
    amd64::cc holds = compare(index, c.kind, body.arg(d, 0), body.arg(d, 1));
    trap_if(amd64::opposite(holds), in.aux, index);
    return;
  }
  uint64_t bits = 0;
  if (p.is_remade(condition) && constant_bits(condition, bits)) {
    if (bits == 0) trap_always(in.aux, index);
    return;
  }
  reg r = word_reg(condition, index, amd64::rax);
  a().test(r, r);
  trap_if(amd64::cc::e, in.aux, index);
}

// Redone, the operation's result goes nowhere: the instruction that made it
// is still selected (or was left out, nothing else reading it). Only the
// flag is wanted, and the trap is reported at the check, as the test's was.
void selector::check_by_flag(uint32_t index, const ir::inst& in, const flagged& f) {
  using amd64::alu;
  if (flag_set_for == index) {
    flag_set_for = 0;
    trap_if(amd64::cc::o, in.aux, index);
    return;
  }
  int64_t c = 0;
  switch (f.kind) {
    case flagged_kind::signed_product:
      if (immediate(f.b, c)) {
        a().imul_imm(amd64::rax, word_reg(f.a, index, amd64::rcx), int32_t(c));
      } else if (immediate(f.a, c)) {
        a().imul_imm(amd64::rax, word_reg(f.b, index, amd64::rcx), int32_t(c));
      } else {
        load_into(f.a, index, amd64::rax);
        const operand_of o = word_operand(f.b, index, amd64::rcx);
        if (o.kind == operand_of::in_memory) a().imul(amd64::rax, o.m);
        else a().imul(amd64::rax, o.r);
      }
      break;
    case flagged_kind::unsigned_product:
      // mul sets the flag when the high half in rdx is not 0.
      load_into(f.b, index, amd64::rcx);
      load_into(f.a, index, amd64::rax);
      a().group3(amd64::unary::mul, amd64::rcx);
      break;
    case flagged_kind::signed_sum:
    case flagged_kind::signed_difference:
      load_into(f.a, index, amd64::rax);
      apply(f.kind == flagged_kind::signed_sum ? alu::add : alu::sub, amd64::rax,
            word_operand(f.b, index, amd64::rcx));
      break;
    case flagged_kind::none: return;
  }
  trap_if(amd64::cc::o, in.aux, index);
}

void selector::retrait(uint32_t index, const ir::inst& in) {
  if (in.aux >= b.retraits_at.size() || in.aux >= b.retrait_sizes.size()) {
    // A retrait the program does not have: as the machine does, the
    // reference cannot be converted.
    trap_always(halt_null_reference, index);
    return;
  }
  load_into(operand(in, 0), index, amd64::rax);
  if (!b.checks_off) {
    a().mov_imm(amd64::rcx, int64_t(b.retrait_sizes[in.aux]));
    a().alu_reg(amd64::alu::cmp, amd64::rax, amd64::rcx);
    trap_if(amd64::cc::ae, halt_null_reference, index);
  }
  reg d = target(in.result);
  a().load64(d, {amd64::none, amd64::rax, 8, int32_t(uint32_t(b.rodata_base + b.retraits_at[in.aux])), false});
  put(in.result, d);
}

}  // namespace native
