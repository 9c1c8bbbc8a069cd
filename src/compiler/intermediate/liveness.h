// Where one value at a time is live: into and out of which blocks, and up to
// which position inside them. Per-block records carry the id of the value
// that wrote them, so nothing is cleared between values.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "compiler/intermediate/code.h"

namespace compiler::intermediate {

struct block_reach {
  uint32_t stamp = none_id;  // the value whose walk wrote the record
  uint32_t ends = 0;         // one past the last position reading the value
  bool out = false;          // live at the block's end
  bool into = false;         // live at the block's start
};

struct live_walk {
  scratch_vector<block_reach> reaches;
  scratch_vector<uint32_t> touched;
  scratch_vector<uint32_t> todo;
  block_reach* reach = nullptr;
  uint32_t value = none_id;
  uint32_t home = 0;

  live_walk(arena* from, uint32_t block_count);
  static live_walk new_(arena* from, uint32_t block_count) { return live_walk(from, block_count); }

  // Defined here, as the callers run them for every read of every value
  // live past its block.
  void begin(uint32_t v, uint32_t home_block) {
    touched.clear();
    todo.clear();
    value = v;
    home = home_block;
  }
  void touch(uint32_t b) {
    block_reach& r = reaches[b];
    if (r.stamp == value) return;
    r.stamp = value;
    r.ends = 0;
    r.out = false;
    r.into = false;
    touched.push_back(b);
  }
  void read(uint32_t b, uint32_t position) {
    touch(b);
    block_reach& r = reaches[b];
    if (r.ends < position + 1) r.ends = position + 1;
    enter(b);
  }
  void read_out(uint32_t b) {
    touch(b);
    reaches[b].out = true;
    enter(b);
  }
  // Propagates liveness backwards over the predecessors; with `use_filter`,
  // source blocks whose `filter` entry is 0xFFFFFFFF are left out.
  void walk(const code& body, std::span<const uint32_t> filter, bool use_filter);

 private:
  void enter(uint32_t b) {
    block_reach& r = reaches[b];
    if (b == home || r.into) return;
    r.into = true;
    todo.push_back(b);
  }
};

}  // namespace compiler::intermediate
