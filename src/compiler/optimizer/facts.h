// What inlining measures: the facts kept with each function (inline_facts.h),
// and the simulation of a callee under one call's arguments that tells
// whether copying it pays off.
//
// The facts are worked out once a function is finished (`lowerer::inline_facts`,
// facts.cpp); `lowerer::worth_inlining` (worth.cpp) walks the callee's blocks
// once in its kept order, settling what the call's constants make known.
#pragma once

#include <cstdint>

#include "compiler/intermediate/code.h"
#include "compiler/optimizer/inline_facts.h"

namespace compiler::optimizer {

// The inline limit when the `inline_limit` option is 0.
inline constexpr uint32_t default_inline_limit = 16;
// Loop pressure past this keeps every costlier callee out.
inline constexpr uint32_t pressure_bound = 7;

// A callee simulated under one call: what its reachable blocks cost and how
// many of them stay reachable.
struct call_worth {
  uint32_t cost = 0;
  uint32_t blocks = 0;
};

// The state of one simulation, in the calling thread's scratch arena: per
// callee value its known bits, whether they are known, and whether it is an
// address whose accesses would cost nothing once inlined; per callee edge
// whether it can be taken; per callee block whether it is reachable and its
// position in the callee's kept order (none outside it).
struct worth_walk {
  intermediate::scratch_vector<uint64_t> known = intermediate::scratch_list<uint64_t>();
  intermediate::scratch_vector<uint8_t> fixed = intermediate::scratch_list<uint8_t>();
  intermediate::scratch_vector<uint8_t> free = intermediate::scratch_list<uint8_t>();
  intermediate::scratch_vector<uint8_t> taken = intermediate::scratch_list<uint8_t>();
  intermediate::scratch_vector<uint8_t> reached = intermediate::scratch_list<uint8_t>();
  intermediate::scratch_vector<uint32_t> position = intermediate::scratch_list<uint32_t>();

  // Sized to a callee body, nothing known.
  explicit worth_walk(const intermediate::code& callee);

  bool is_fixed(uint32_t value) const { return value < fixed.size() && fixed[value] != 0; }
  bool is_free(uint32_t value) const { return value < free.size() && free[value] != 0; }
  void fix(uint32_t value, uint64_t bits) {
    if (value >= fixed.size()) return;
    fixed[value] = 1;
    known[value] = bits;
  }
  void take(uint32_t edge) {
    if (edge < taken.size()) taken[edge] = 1;
  }
};

}  // namespace compiler::optimizer
