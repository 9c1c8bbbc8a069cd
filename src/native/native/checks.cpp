// The operations that stop the program with a halt code of their own: a
// guarded condition, and the table lookup that turns a trait reference
// into a reference of another trait.
#include "native/native/select.h"

namespace native {

using amd64::reg;

void selector::check(uint32_t index, const ir::inst& in) {
  uint32_t condition = operand(in, 0);
  uint32_t d = flags_of(index);
  if (d != index) {
    // The comparison folded into the check sets the flags; the trap is taken
    // when its condition does not hold.
    const ir::inst& c = body.insts[d];
    amd64::cc holds = compare(index, c.kind, body.arg(d, 0), body.arg(d, 1));
    trap_if(amd64::cc(uint8_t(holds) ^ 1), in.aux, index);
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
