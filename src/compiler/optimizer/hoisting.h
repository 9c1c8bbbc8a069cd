// The state of one run of loop-invariant hoisting over a body: which
// addresses the blocks dereference, the instructions found invariant in the
// loop at hand, the writes of that loop and the alias facts they are asked
// against. Everything lives in the calling thread's scratch arena.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_set>

#include "compiler/optimizer/alias.h"
#include "compiler/optimizer/loops.h"
#include "compiler/tracking.h"

namespace compiler::optimizer {

// Pairs (address value << 32) + block.
using address_pairs =
    std::unordered_set<uint64_t, std::hash<uint64_t>, std::equal_to<uint64_t>, scratch_allocator<uint64_t>>;

struct hoisting {
  // The block dereferences the address; only addresses that a load inside
  // some loop reads through are entered.
  address_pairs reached{0, std::hash<uint64_t>(), std::equal_to<uint64_t>(), scratch_allocator<uint64_t>(own_arena())};
  bool reached_found = false;  // `reached` is filled
  // The instructions found invariant in the current loop.
  stamped_set moved{0, own_arena()};
  // The alias facts; the escapes among them are gathered by the first
  // question that reads them.
  mutable optimizer::aliases aliases;
  // The writes of the current loop.
  scratch_vector<writing> writers = intermediate::scratch_list<writing>();
  // The immediate dominator of the current loop's header: where the search
  // for an earlier dereference starts.
  uint32_t before = 0;
};

}  // namespace compiler::optimizer
