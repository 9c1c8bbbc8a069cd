// The translation of one bytecode instruction into its fixed code shape: by
// the translator of its opcode's family, as the opcode table says.
#include <iterator>

#include "machine/jit.h"
#include "machine/machine.h"
#include "machine/opcodes.h"

namespace machine {

namespace {

using translator = bool (interpreter::*)(jit_function&, const jit_instruction&);

// In the order of `jit_family`.
constexpr translator translators[] = {
    &interpreter::jit_arithmetic, &interpreter::jit_reals, &interpreter::jit_branches,
    &interpreter::jit_memory,     &interpreter::jit_calls, &interpreter::jit_runtime,
};
static_assert(std::size(translators) == static_cast<size_t>(jit_family::runtime) + 1);

}  // namespace

bool interpreter::jit_op(jit_function& j, const uint32_t* code, uint64_t p) {
  jit_instruction in;
  in.code = code;
  in.p = p;
  in.w = code + p;
  in.op = bc(in.w[0]);
  // Operands past the instruction's own words are never read: the caller
  // checked that the whole instruction lies in the code.
  in.width = op_width(in.w);
  in.a = in.width > 1 ? in.w[1] : 0;
  in.b = in.width > 2 ? in.w[2] : 0;
  in.c = in.width > 3 ? in.w[3] : 0;
  in.d = in.width > 4 ? in.w[4] : 0;
  // A compare fused with this jump translated it already.
  if (p == j.fused) {
    j.fused = jit_unset;
    return true;
  }
  // What xmm2 mirrors holds only from one move to the next.
  in.mirror = j.is_entered(p) ? jit_unset : j.mirror;
  j.mirror = jit_unset;
  if (in.w[0] >= bc_count) return false;
  return (this->*translators[static_cast<size_t>(info_of(in.op).jit)])(j, in);
}

}  // namespace machine
