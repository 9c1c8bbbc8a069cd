// The bytecode assembler's state for one function: block order and
// positions, the instructions fused into others, live ranges and frame
// cells, and the words written so far. Made fresh for each function on the
// thread that assembles it; everything but the written words and line
// marks lives in that thread's scratch arena.
#pragma once

#include <cstdint>
#include <vector>

#include "compiler/intermediate/code.h"
#include "compiler/intermediate/liveness.h"
#include "compiler/program.h"
#include "machine/bytecode.h"
#include "machine/opcodes.h"

namespace compiler {

using intermediate::scratch_vector;

// One read of a value: the block and the position that read it.
struct value_read {
  uint32_t block = 0;
  uint32_t place = 0;
};

// One cell-to-cell copy of an edge argument into its parameter's cell.
struct word_move {
  uint32_t to = 0;
  uint32_t from = 0;
};

inline constexpr uint8_t no_take = 255;

struct assembler {
  const intermediate::code& body;

  scratch_vector<uint32_t> order = intermediate::scratch_list<uint32_t>();
  scratch_vector<uint32_t> number = intermediate::scratch_list<uint32_t>();
  scratch_vector<uint32_t> starts = intermediate::scratch_list<uint32_t>();
  scratch_vector<uint32_t> ends = intermediate::scratch_list<uint32_t>();
  scratch_vector<uint32_t> places = intermediate::scratch_list<uint32_t>();
  scratch_vector<uint32_t> lows = intermediate::scratch_list<uint32_t>();
  scratch_vector<uint32_t> highs = intermediate::scratch_list<uint32_t>();
  scratch_vector<uint32_t> slots = intermediate::scratch_list<uint32_t>();
  scratch_vector<uint64_t> cells = intermediate::scratch_list<uint64_t>();
  std::vector<uint32_t> out;
  std::vector<machine::line_mark> lines;
  scratch_vector<uint32_t> labels = intermediate::scratch_list<uint32_t>();
  scratch_vector<uint32_t> fixups = intermediate::scratch_list<uint32_t>();
  uint32_t scratch = 0;
  uint64_t last_at = ~uint64_t(0);
  uint32_t last_site = 0;
  scratch_vector<uint32_t> left = intermediate::scratch_list<uint32_t>();
  scratch_vector<uint8_t> takes = intermediate::scratch_list<uint8_t>();
  scratch_vector<uint32_t> folds = intermediate::scratch_list<uint32_t>();
  uint32_t prior = 0;
  bool watches = false;
  bool copies = false;
  scratch_vector<uint8_t> escaped = intermediate::scratch_list<uint8_t>();

  // The parameters: the cell of each entry-block parameter (all ones for
  // one in memory, whose address a `cell` instruction makes) and its offset.
  scratch_vector<uint32_t> arg_cells = intermediate::scratch_list<uint32_t>();
  scratch_vector<uint64_t> param_offsets = intermediate::scratch_list<uint64_t>();
  uint64_t arg_area = 0;

  // The reads of every value, bucketed: value v's are `reads[read_starts[v]]`
  // up to `reads[read_starts[v + 1]]`.
  scratch_vector<uint32_t> read_starts = intermediate::scratch_list<uint32_t>();
  scratch_vector<value_read> reads = intermediate::scratch_list<value_read>();

  explicit assembler(const intermediate::code& c) : body(c) {}

  // ---- Stages, in the order they run ----
  void find_escapes();
  void place();
  void count_reads();
  void fuse();
  void live();
  void allocate();
  void emit_all();

  // ---- Fusion ----
  bool take(uint32_t instruction, uint32_t operand, bool negate);
  void take_stored(uint32_t instruction);
  void take_divisor(uint32_t instruction);
  void fold(uint32_t instruction);
  void fold_single(uint32_t instruction);
  void fold_address(uint32_t instruction);
  bool omitted(uint32_t instruction) const;

  // ---- Live ranges and cells ----
  void each_read(bool fill);
  void extend(uint32_t value, intermediate::live_walk& walk);
  void assign(uint32_t value, scratch_vector<uint32_t>& active, scratch_vector<uint32_t>* free);

  // ---- Writing ----
  void emit1(machine::bc o, uint32_t a);
  void emit2(machine::bc o, uint32_t a, uint32_t b);
  void emit3(machine::bc o, uint32_t a, uint32_t b, uint32_t c);
  void emit4(machine::bc o, uint32_t a, uint32_t b, uint32_t c, uint32_t d);
  void emit5(machine::bc o, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e);
  void put(uint32_t w) { out.push_back(w); }
  void put(machine::bc o) { out.push_back(machine::word(o)); }
  uint32_t new_label();
  void put_label(uint32_t label);
  void place_label(uint32_t label) { labels[label] = position(); }
  uint32_t position() const { return static_cast<uint32_t>(out.size()); }

  void emit(uint32_t instruction, uint32_t next);
  void emit_taking(uint32_t instruction);
  void emit_load(uint32_t instruction);
  void emit_store(uint32_t instruction);
  void emit_call(uint32_t instruction);
  void emit_check(uint32_t instruction);
  void emit_atomic(uint32_t instruction);
  void watch(uint32_t instruction, machine::bc opcode);
  void emit_jump(uint32_t instruction, uint32_t next);
  void emit_branch(uint32_t instruction, uint32_t next);
  void emit_switch(uint32_t instruction);
  void put_test(uint32_t branch, bool when, uint32_t label);
  enum class fused_jump : uint8_t { none, move, add_k };
  void put_jump(uint32_t label, fused_jump kind);
  bool has_moves(uint32_t edge) const;
  bool moves(uint32_t edge);
  bool joined(uint32_t jump) const;

  // ---- Readers ----
  // The instruction that defines a value; 0 for a block parameter or none.
  uint32_t def_of(uint32_t value) const;
  uint32_t cell_of(uint32_t value) const { return value < slots.size() ? slots[value] : scratch; }
  uint32_t operand_cell(uint32_t instruction, uint32_t k) const;
  uint32_t result_cell(uint32_t instruction, uint32_t k = 0) const;
  // The instruction folded into `instruction` through operand k, 0 for none.
  uint32_t folded_through(uint32_t instruction, uint32_t k) const;
};

}  // namespace compiler
