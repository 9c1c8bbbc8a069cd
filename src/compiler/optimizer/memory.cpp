// Memory cleanup: what is known about the zero bytes of frame cells.
#include "compiler/intermediate/code.h"

namespace compiler::intermediate {

bool code::zero_bits(uint32_t value) const {
  const uint32_t d = defining(value);
  if (d == 0) return false;
  const inst& i = insts[d];
  return i.kind == op::vzero || ((i.kind == op::iconst || i.kind == op::fconst) && i.imm == 0);
}

}  // namespace compiler::intermediate
