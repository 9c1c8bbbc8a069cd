// Constant hoisting: the instructions that make constants and fixed
// addresses inside loops move to the start of the entry block, so that no
// loop makes them again in every round, and equal word and real constants
// of the entry block and of the loops become one instruction each.
//
// Blocks outside loops, other than the entry, are left alone. The constant
// that stands for a number is the first met in block order: one in the
// entry stays where it is, one first met in a loop moves to the entry's
// start; either way it comes before every use redirected to it. Reals are
// told apart by their bits, so 0.0 and -0.0 stay two constants. Addresses
// move but are never merged.
#include <unordered_map>

#include "compiler/intermediate/code.h"
#include "compiler/optimizer/loops.h"

namespace compiler::intermediate {

namespace {

// A constant's bits to the value that now stands for them.
using constant_map = std::unordered_map<uint64_t, uint32_t, std::hash<uint64_t>, std::equal_to<uint64_t>,
                                        scratch_allocator<std::pair<const uint64_t, uint32_t>>>;

constant_map new_map() {
  return constant_map(0, std::hash<uint64_t>(), std::equal_to<uint64_t>(),
                      scratch_allocator<std::pair<const uint64_t, uint32_t>>(own_arena()));
}

bool fixed_address(op kind) { return kind == op::cell || kind == op::global || kind == op::datum; }

}  // namespace

scratch_vector<uint8_t> code::loop_blocks(std::span<const uint32_t> order, std::span<const uint32_t> number) {
  auto in_loop = scratch_list<uint8_t>(blocks.size(), 0);
  scratch_vector<uint32_t> idom = block_dominators();
  optimizer::loop_nest nest = find_loops(order, number, idom);
  for (uint32_t b = 0; b < in_loop.size() && b < nest.inner.size(); ++b) {
    if (nest.inner[b] != none_id) in_loop[b] = 1;
  }
  return in_loop;
}

bool code::hoist_constants() {
  scratch_scope scope;
  auto order = scratch_list<uint32_t>();
  auto number = scratch_list<uint32_t>();
  block_order(order, number);
  scratch_vector<uint8_t> in_loop = loop_blocks(order, number);
  constant_map words = new_map(), reals = new_map();
  auto moved = scratch_list<uint32_t>();
  auto left = scratch_list<std::pair<uint32_t, uint32_t>>();
  rewrite edit = rewrite::new_();

  for (uint32_t b : order) {
    if (b != 0 && in_loop[b] == 0) continue;
    // The last instruction that stays in the block, for unlinking.
    uint32_t kept = 0;
    for (uint32_t i = blocks[b].first; i != 0;) {
      const uint32_t next = insts[i].next;
      const inst& here = insts[i];
      bool move = false;
      if (here.kind == op::iconst || here.kind == op::fconst) {
        constant_map& held = here.kind == op::iconst ? words : reals;
        auto found = held.find(here.imm);
        if (found == held.end()) {
          held.emplace(here.imm, here.result);
          move = b != 0;
        } else if (type_of(found->second) == type_of(here.result)) {
          edit.replace(here.result, found->second);
          edit.remove(i);
        }
      } else if (b != 0 && fixed_address(here.kind)) {
        move = true;
      }
      if (move) {
        if (kept == 0) {
          blocks[b].first = next;
        } else {
          insts[kept].next = next;
        }
        left.emplace_back(i, kept);
        moved.push_back(i);
      } else {
        kept = i;
      }
      i = next;
    }
  }

  apply(edit);
  for (size_t k = moved.size(); k-- > 0;) put_first(0, moved[k]);
  keep_bindings_in_place(left);
  // Moving alone changes the body too.
  return edit.changed || !moved.empty();
}

}  // namespace compiler::intermediate
