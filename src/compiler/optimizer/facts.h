// What inlining measures: the facts kept with each function (inline_facts.h),
// and the simulation of a callee under one call's arguments that tells
// whether copying it pays off.
//
// The facts are worked out once a function is finished (`lowerer::inline_facts`,
// facts.cpp); `lowerer::worth_inlining` (worth.cpp) walks the callee's blocks
// once in its kept order, settling what the call's constants make known.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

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

// What the call gives a callee's entry parameters, per parameter: its bits
// known, an address whose accesses cost nothing, or neither. The walk reads
// nothing else of the call, so one caller's calls of one callee from the
// same start cost the same: the last walk of each callee is kept with its
// start, for callees of at most `most` parameters.
struct walk_start {
  static constexpr uint32_t most = 4;
  uint32_t callee = UINT32_MAX;  // none walked yet
  uint8_t fixed = 0;             // bit k: parameter k's bits are known
  uint8_t free = 0;              // bit k: parameter k is such an address
  uint64_t bits[most] = {};
  call_worth worth;              // what the walk from this start found

  bool same_start(const walk_start& other) const {
    if (callee != other.callee || fixed != other.fixed || free != other.free) return false;
    for (uint32_t k = 0; k < most; ++k)
      if ((fixed >> k & 1) != 0 && bits[k] != other.bits[k]) return false;
    return true;
  }
};

// The last walk of each callee one caller weighed, kept by the caller's
// schedule from one run of the inline pass to the next: a callee is
// finished before its callers, so it costs the same from the same start.
struct walk_memo {
  std::vector<uint32_t> callees;  // sorted
  std::vector<walk_start> walks;  // beside them

  // The callee's place, made empty (no walk) when it has none yet.
  walk_start* of(uint32_t callee) {
    auto at = std::lower_bound(callees.begin(), callees.end(), callee);
    const size_t k = static_cast<size_t>(at - callees.begin());
    if (at == callees.end() || *at != callee) {
      callees.insert(at, callee);
      walks.insert(walks.begin() + static_cast<std::ptrdiff_t>(k), walk_start{});
    }
    return &walks[k];
  }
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
