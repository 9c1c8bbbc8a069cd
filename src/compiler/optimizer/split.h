// The state of one run of cell splitting (optimizer/split.cpp): which cells
// may be split, where their live ranges begin, which of them are live at
// the end of each block, and the operand slots of the range being followed.
// Everything lives in the calling thread's scratch arena for one run.
#pragma once

#include <cstdint>

#include "compiler/intermediate/code.h"

namespace compiler::optimizer {

using intermediate::scratch_list;
using intermediate::scratch_vector;

// The bytes from `from` up to, not including, `to` as one bit per byte of
// the first 64; 0 when `to` is not above `from` or `from` is 64 or more.
constexpr uint64_t split_mask(uint64_t from, uint64_t to) {
  if (to <= from || from >= 64) return 0;
  uint64_t upto = to >= 64 ? ~uint64_t(0) : (uint64_t(1) << to) - 1;
  return upto & ~((uint64_t(1) << from) - 1);
}

struct splitting {
  const intermediate::cell_table* addresses = nullptr;
  // Per cell: its candidate number, or none_id when it is no candidate.
  scratch_vector<uint32_t> place = scratch_list<uint32_t>();
  // Per candidate: its cell, and the leading bytes of it that any use needs.
  scratch_vector<uint32_t> cells = scratch_list<uint32_t>();
  scratch_vector<uint64_t> extent = scratch_list<uint64_t>();
  // Per candidate: the operands that read its address and are not moved
  // to a new cell yet.
  scratch_vector<uint32_t> left = scratch_list<uint32_t>();
  // Per instruction: 1 when it begins a live range of the cell it writes.
  scratch_vector<uint8_t> begins = scratch_list<uint8_t>();
  // Per candidate, for the block being walked: 1 + the block's position in
  // the block order when the entries below belong to it, else 0; the first
  // write of a run of partial writes and the bytes the run wrote; 1 + the
  // newest use of the range being followed in `uses`.
  scratch_vector<uint32_t> round = scratch_list<uint32_t>();
  scratch_vector<uint32_t> pending = scratch_list<uint32_t>();
  scratch_vector<uint64_t> covered = scratch_list<uint64_t>();
  scratch_vector<uint32_t> heads = scratch_list<uint32_t>();
  // Operand slots that read a candidate's address (instruction << 32 |
  // operand), each linked to the previous use of its range (1 + index).
  scratch_vector<uint64_t> uses = scratch_list<uint64_t>();
  scratch_vector<uint32_t> links = scratch_list<uint32_t>();
  // Candidates live at each block's end: `words` bits-words per block.
  uint64_t words = 0;
  scratch_vector<uint64_t> live_out = scratch_list<uint64_t>();

  // The candidate whose cell the value addresses, else none_id.
  uint32_t place_of(uint32_t value) const {
    auto c = addresses->cell(value);
    return c && *c < place.size() ? place[*c] : intermediate::none_id;
  }
  // Starts the candidate's state for the block of round `r`.
  void enter(uint32_t candidate, uint32_t r) {
    if (round[candidate] == r) return;
    round[candidate] = r;
    pending[candidate] = 0;
    covered[candidate] = 0;
    heads[candidate] = 0;
  }
  bool live_at_end(uint32_t block, uint32_t candidate) const {
    return (live_out[block * words + candidate / 64] >> (candidate % 64) & 1) != 0;
  }
};

}  // namespace compiler::optimizer
