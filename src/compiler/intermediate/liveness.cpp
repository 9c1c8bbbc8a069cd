#include "compiler/intermediate/liveness.h"

namespace compiler::intermediate {

live_walk::live_walk(arena* from, uint32_t block_count)
    : reaches(block_count, block_reach{}, scratch_allocator<block_reach>(from)),
      touched(scratch_allocator<uint32_t>(from)),
      todo(scratch_allocator<uint32_t>(from)),
      reach(reaches.data()) {}

void live_walk::begin(uint32_t v, uint32_t home_block) {
  touched.clear();
  todo.clear();
  value = v;
  home = home_block;
}

void live_walk::touch(uint32_t b) {
  block_reach& r = reaches[b];
  if (r.stamp == value) return;
  r.stamp = value;
  r.ends = 0;
  r.out = false;
  r.into = false;
  touched.push_back(b);
}

void live_walk::enter(uint32_t b) {
  block_reach& r = reaches[b];
  if (b == home || r.into) return;
  r.into = true;
  todo.push_back(b);
}

void live_walk::read(uint32_t b, uint32_t position) {
  touch(b);
  block_reach& r = reaches[b];
  if (r.ends < position + 1) r.ends = position + 1;
  enter(b);
}

void live_walk::read_out(uint32_t b) {
  touch(b);
  reaches[b].out = true;
  enter(b);
}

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
