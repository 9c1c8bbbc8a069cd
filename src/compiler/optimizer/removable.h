// Whether an instruction may go when nothing reads its result, inline for
// the walks that ask it of every instruction (`code::removable` is this).
#pragma once

#include <cstdint>

#include "compiler/intermediate/code.h"

namespace compiler::intermediate {

// `i` is the instruction's record and `traits` are those of its operation,
// for a walk that has them already.
inline bool removable_with(const code& body, const inst& i, uint32_t instruction, uint8_t traits) {
  if (i.count == 0) return false;
  if ((traits & trait::ends) != 0) return false;
  if ((traits & trait::pure) != 0) return true;
  switch (i.kind) {
    case op::divs:
    case op::divu:
    case op::rems:
    case op::remu: {
      // Only a division that cannot fail may go.
      auto divisor = i.argc == 2 ? body.word_constant(body.arg(instruction, 1)) : std::nullopt;
      return divisor && *divisor != 0;
    }
    case op::load: return i.argc >= 1 && body.never_zero(body.arg(instruction, 0));
    default: return false;
  }
}

inline bool removable_at(const code& body, uint32_t instruction) {
  const inst& i = body.insts[instruction];
  return removable_with(body, i, instruction, op_traits(i.kind));
}

}  // namespace compiler::intermediate
