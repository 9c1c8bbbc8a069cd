#include "compiler/intermediate/liveness.h"

namespace compiler::intermediate {

live_walk::live_walk(arena* from, uint32_t block_count)
    : reaches(block_count, block_reach{}, scratch_allocator<block_reach>(from)),
      touched(scratch_allocator<uint32_t>(from)),
      todo(scratch_allocator<uint32_t>(from)),
      reach(reaches.data()) {}

void live_walk::walk(const code& body, std::span<const uint32_t> filter, bool use_filter) {
  while (!todo.empty()) {
    uint32_t f = todo.back();
    todo.pop_back();
    for (uint32_t e : body.blocks[f].preds) {
      uint32_t s = body.edge_source(e);
      if (use_filter && (s >= filter.size() || filter[s] == none_id)) continue;
      touch(s);
      reaches[s].out = true;
      enter(s);
    }
  }
  touch(home);
}

}  // namespace compiler::intermediate
