// The state of one run of cell promotion (optimizer/promote.cpp, and the
// rewriting of the promoted cells in optimizer/promoted.cpp): which cells
// are refused, the slots each promotable cell is cut into, and the slot
// values found at block starts and ends. Everything lives in the calling
// thread's scratch arena for one run.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>

#include "compiler/intermediate/code.h"
#include "compiler/tracking.h"

namespace compiler::optimizer {

using intermediate::scratch_list;
using intermediate::scratch_vector;
using intermediate::vt;

inline constexpr uint8_t named_cell = 1;
inline constexpr uint8_t ruled_out = 2;

inline constexpr uint64_t pair_key(uint32_t a, uint32_t b) { return uint64_t(a) << 32 | b; }

// Slots of one cell from which their offsets are looked up in a map rather
// than along the cell's list.
inline constexpr uint32_t indexed_slots = 8;

// A map from 64-bit keys to 32-bit values in the scratch arena.
using key_map = std::unordered_map<uint64_t, uint32_t, std::hash<uint64_t>, std::equal_to<uint64_t>,
                                   scratch_allocator<std::pair<const uint64_t, uint32_t>>>;

inline key_map scratch_map() {
  // No buckets until the first entry: many maps of a run stay empty.
  return key_map(scratch_allocator<std::pair<const uint64_t, uint32_t>>(own_arena()));
}

// One promotable piece of a cell; its value is what the promoted code
// carries instead of the bytes.
struct slot {
  uint32_t cell = 0;
  uint64_t offset = 0;
  uint64_t size = 0;  // 1, 2, 4, 8, 16 or 32
  vt kind = vt::word;
  bool signed_ = false;  // some signed narrow load reads it
  uint32_t next = 0;     // 1 + the cell's next slot, 0 at the end
  bool used = false;     // something reads its value

  uint64_t end() const { return offset + size; }
  bool overlaps(uint64_t from, uint64_t to) const { return offset < to && from < end(); }
};

// The access that loads or stores a slot whole.
intermediate::access slot_access(const slot& s);

// One block whose slot value at its start is being looked up: `param` is
// the block parameter made for it when several edges enter it (0 while it
// has one predecessor), `next` the predecessor edge to ask next.
struct start_lookup {
  uint32_t block = 0;
  uint32_t param = 0;
  uint32_t next = 0;
};

struct promotion {
  scratch_vector<uint8_t> escaped = scratch_list<uint8_t>();  // per cell: refused
  scratch_vector<uint64_t> extent = scratch_list<uint64_t>();  // per cell: the largest copy touching it
  scratch_vector<uint32_t> sizes = scratch_list<uint32_t>();   // per cell: its bytes
  scratch_vector<slot> slots = scratch_list<slot>();
  scratch_vector<uint32_t> heads = scratch_list<uint32_t>();  // per cell: 1 + its newest slot
  scratch_vector<uint32_t> slot_counts = scratch_list<uint32_t>();  // per cell: its slots
  // pair_key(cell, offset): 1 + the slot there, for the cells with
  // `indexed_slots` slots or more; a shorter cell's list is walked instead.
  key_map at_offset = scratch_map();
  intermediate::cell_table addresses;
  key_map ends = scratch_map();
  key_map starts = scratch_map();
  intermediate::zero_values zeros;
  bool wide = false;
  bool vectors = false;
  scratch_vector<uint32_t> pairs = scratch_list<uint32_t>();  // copies from one cell address to another
  key_map copies = scratch_map();  // pair_key(copy, slot): the load bringing the slot's new value
  scratch_vector<uint32_t> touch = scratch_list<uint32_t>();  // instructions that read a cell address
  // Per block, 1 when it holds a `cell` instruction or a touch: only such a
  // block has a slot value to note or an instruction to rewrite.
  uint8_t* marked = nullptr;
  // Per cell: `named_cell` when some `cell` instruction names it, with
  // `ruled_out` when some touch refuses it whatever its slots.
  scratch_vector<uint8_t> named = scratch_list<uint8_t>();
  bool open = false;  // some named cell that is no parameter is not ruled out
  scratch_vector<uint32_t> current = scratch_list<uint32_t>();  // per slot: its value in the block rewritten
  stamped_set written{0, own_arena()};
  scratch_vector<uint32_t> number = scratch_list<uint32_t>();  // per block: its place in the block order
  // Per cell: 1 + the source variable that lives in it, 0 for none; its
  // slots' new values are told to the debugger as the variable's words.
  scratch_vector<uint32_t> told = scratch_list<uint32_t>();
  uint64_t dense = 0;
  scratch_vector<uint32_t> dense_ends = scratch_list<uint32_t>();
  scratch_vector<uint32_t> dense_starts = scratch_list<uint32_t>();
  scratch_vector<start_lookup> waiting = scratch_list<start_lookup>();  // the stack of `code::slot_start`

  bool reached(uint32_t block) const { return block < number.size() && number[block] != intermediate::none_id; }
  bool refused(uint32_t cell) const { return cell >= escaped.size() || escaped[cell] != 0; }
  void refuse(uint32_t cell) {
    if (cell < escaped.size()) escaped[cell] = 1;
  }
  // The cell the value addresses when it is not refused, else none_id.
  uint32_t promotable(uint32_t value) const {
    auto c = addresses.cell(value);
    return c && !refused(*c) ? *c : intermediate::none_id;
  }

  // ---- Finding slots (optimizer/promote.cpp) ----
  void add_slot(uint32_t cell, uint64_t offset, uint64_t size, vt kind, bool signed_);
  // Appends a slot no other of its cell starts at; a slot past the cell's
  // end refuses the cell.
  void append_slot(uint32_t cell, uint64_t offset, uint64_t size, vt kind, bool signed_);
  bool share_slots(uint32_t giving, uint32_t receiving, uint64_t count);
  // The newest slot of the cell at the offset, else none_id: a cell with
  // few slots, as most have, walks its list inline.
  uint32_t slot_at(uint32_t cell, uint64_t offset) const {
    if (offset >= (uint64_t(1) << 32) || cell >= slot_counts.size()) return intermediate::none_id;
    if (slot_counts[cell] >= indexed_slots) return slot_in_map(cell, offset);
    for (uint32_t s = heads[cell]; s != 0; s = slots[s - 1].next) {
      if (slots[s - 1].offset == offset) return s - 1;
    }
    return intermediate::none_id;
  }
  uint32_t slot_in_map(uint32_t cell, uint64_t offset) const;
  void fill(uint32_t cell, uint64_t from, uint64_t to);
  void fill_gaps(uint32_t cell);
  // Forgets the slots and refusals, for a fresh search after a change.
  void reset();

  // ---- Values at block boundaries (optimizer/promoted.cpp) ----
  // A body small enough for the flat tables, as most are, reads them
  // inline; the maps are asked out of line.
  void set_start(uint32_t s, uint32_t block, uint32_t value) {
    if (dense != 0) {
      dense_starts[s * dense + block] = value;
    } else {
      set_start_in_map(s, block, value);
    }
  }
  void set_end(uint32_t s, uint32_t block, uint32_t value) {
    if (dense != 0) {
      dense_ends[s * dense + block] = value;
    } else {
      set_end_in_map(s, block, value);
    }
  }
  uint32_t start_of(uint32_t s, uint32_t block) const {
    return dense != 0 ? dense_starts[s * dense + block] : start_in_map(s, block);
  }
  uint32_t end_of(uint32_t s, uint32_t block) const {
    return dense != 0 ? dense_ends[s * dense + block] : end_in_map(s, block);
  }
  void set_start_in_map(uint32_t s, uint32_t block, uint32_t value);
  void set_end_in_map(uint32_t s, uint32_t block, uint32_t value);
  uint32_t start_in_map(uint32_t s, uint32_t block) const;
  uint32_t end_in_map(uint32_t s, uint32_t block) const;
  void hold(uint32_t s, uint32_t value) {
    current[s] = value;
    written.put(s);
  }
};

// Calls `visit(slot index)` for the slots of a cell, newest first.
template <class F>
void each_slot(const promotion& p, uint32_t cell, F visit) {
  for (uint32_t s = p.heads[cell]; s != 0;) {
    const uint32_t at = s - 1;
    s = p.slots[at].next;
    visit(at);
  }
}

}  // namespace compiler::optimizer
