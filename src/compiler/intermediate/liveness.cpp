/*
 * Spreads one value's liveness from the blocks that read it back through predecessor edges,
 * stopping at its home block.
 */
#include "compiler/intermediate/liveness.h"

namespace compiler::intermediate {

live_walk::live_walk(arena* from, uint32_t block_count)
    : reaches(block_count, block_reach{}, scratch_allocator<block_reach>(from)),
      reach(reaches.data()) {}

live_walk::~live_walk() {
  if (touched.items != nullptr)
    reaches.get_allocator().from->give_back(touched.items, 2 * reaches.size() * sizeof(uint32_t));
}

void live_walk::make_lists() {
  const size_t blocks = reaches.size();
  uint32_t* const items = reaches.get_allocator().from->alloc_array<uint32_t>(2 * blocks);
  touched.items = items;
  todo.items = items + blocks;
}

void live_walk::walk(const code& body, std::span<const uint32_t> filter, bool use_filter) {
  while (!todo.empty()) {
    uint32_t f = todo.back();
    todo.pop_back();
    for (uint32_t e : body.blocks[f].preds) {
      uint32_t s = body.edge_source(e);
      if (use_filter && (s >= filter.size() || filter[s] == none_id)) continue;
      // Stamping comes first, as it wipes the flags an earlier value left.
      touch(s);
      reaches[s].out = true;
      enter(s);
    }
  }
  // Home gets a current record even when no edge led there.
  touch(home);
}

}  // namespace compiler::intermediate
