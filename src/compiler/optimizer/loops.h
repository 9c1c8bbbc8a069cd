// The loop view of a body: its blocks in reverse postorder, the immediate
// dominators and the dominator tree as child lists, and the natural loops
// with their nesting. `code::view_loops` makes it fresh from the body; it
// lives in the calling thread's scratch arena and goes stale as soon as the
// body's blocks or edges change.
//
// A loop is a header with every block that reaches one of the header's back
// edges without passing through the header; a back edge comes from a block
// the header dominates and does not go forward in the order. A cycle that
// no single block dominates is no loop.
#pragma once

#include <cstdint>
#include <span>

#include "compiler/intermediate/code.h"
#include "compiler/tracking.h"

namespace compiler::optimizer {

using intermediate::none_id;
using intermediate::scratch_vector;

struct loop_nest {
  // Loops are numbered from the smallest: ascending by member count, then by
  // the position of the header in the order. A loop holding another always
  // has the larger number, so walking `parents` climbs strictly.
  scratch_vector<uint32_t> headers = intermediate::scratch_list<uint32_t>();  // per loop
  scratch_vector<uint32_t> parents = intermediate::scratch_list<uint32_t>();  // per loop, none outermost
  // One run per loop, in the order the loops were found: the header, the
  // sources of its back edges, then the blocks found walking back from them.
  run_list<uint32_t> members{own_arena()};
  scratch_vector<uint32_t> runs_of = intermediate::scratch_list<uint32_t>();  // per loop, its run
  // Per block of the body when the view was made: the innermost loop that
  // holds it, none for a block in no loop.
  scratch_vector<uint32_t> inner = intermediate::scratch_list<uint32_t>();

  uint32_t count() const { return static_cast<uint32_t>(headers.size()); }
  std::span<const uint32_t> members_of(uint32_t loop) const { return members.run(runs_of[loop]); }
  // Whether the block belongs to the loop or to a loop inside it; false for
  // a block made after the view. Inline, as the loop passes ask it of most
  // blocks and operands they meet.
  bool holds(uint32_t loop, uint32_t block) const {
    if (block >= inner.size()) return false;
    // Numbers climb strictly along `parents`, so the walk ends within the
    // loop count.
    for (uint32_t at = inner[block]; at != none_id && at <= loop; at = parents[at])
      if (at == loop) return true;
    return false;
  }
};

struct loop_view {
  scratch_vector<uint32_t> order = intermediate::scratch_list<uint32_t>();   // reached blocks, entry first
  scratch_vector<uint32_t> number = intermediate::scratch_list<uint32_t>();  // per block, its position; none unreached
  scratch_vector<uint32_t> idom = intermediate::scratch_list<uint32_t>();    // per block; the entry's is itself
  // The dominator tree: a block's first child and its next sibling, none
  // when there is none. Children come in increasing position. Both are
  // empty in a view made without the tree.
  scratch_vector<uint32_t> first = intermediate::scratch_list<uint32_t>();
  scratch_vector<uint32_t> after = intermediate::scratch_list<uint32_t>();
  loop_nest nest;
};

// Flags in `waiting` (by instruction, grown as needed) the loads that the
// exit tests of a loop writing nothing depend on, when nothing carried round
// the loop does. Such a loop can only be waiting for another thread's
// write: moved out of it, or replaced by a load before it, such a load
// would make the wait endless. `members` are the loop's blocks.
void waiting_loads(const intermediate::code& body, const loop_nest& nest, uint32_t loop,
                   std::span<const uint32_t> members, scratch_vector<uint8_t>& waiting);
// The same for every loop of the body that writes nothing.
void waiting_loads(const intermediate::code& body, const loop_nest& nest, scratch_vector<uint8_t>& waiting);

}  // namespace compiler::optimizer
