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

// The blocks a walk lists, each at most once a walk, in room for every
// block taken before the first walk: a block is added without a test for
// room, as the walk's callers run it for every read.
struct block_list {
  uint32_t* items = nullptr;
  uint32_t count = 0;

  void clear() { count = 0; }
  void push_back(uint32_t b) { items[count++] = b; }
  void pop_back() { --count; }
  uint32_t back() const { return items[count - 1]; }
  bool empty() const { return count == 0; }
  size_t size() const { return count; }
  uint32_t* data() const { return items; }
  uint32_t* begin() const { return items; }
  uint32_t* end() const { return items + count; }
  uint32_t operator[](size_t k) const { return items[k]; }
};

struct live_walk {
  scratch_vector<block_reach> reaches;
  block_list touched;  // the blocks whose records the walk wrote
  block_list todo;     // the blocks entered whose predecessors are not yet walked
  block_reach* reach = nullptr;
  uint32_t value = none_id;
  uint32_t home = 0;

  live_walk(arena* from, uint32_t block_count);
  // Gives the lists back to the arena, as the record's list is given back.
  ~live_walk();
  live_walk(const live_walk&) = delete;
  live_walk& operator=(const live_walk&) = delete;
  static live_walk new_(arena* from, uint32_t block_count) { return live_walk(from, block_count); }

  // Defined here, as the callers run them for every read of every value
  // live past its block.
  void begin(uint32_t v, uint32_t home_block) {
    if (touched.items == nullptr) make_lists();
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
  // Most bodies have no value live past its block, and walk none: the
  // lists are taken when the first walk begins.
  [[gnu::noinline]] void make_lists();
  void enter(uint32_t b) {
    block_reach& r = reaches[b];
    if (b == home || r.into) return;
    r.into = true;
    todo.push_back(b);
  }
};

}  // namespace compiler::intermediate
