// Builds the code of one function directly in SSA form while the emitter
// walks its body once. Variables are assigned and read per block; block
// parameters are made lazily where a read reaches a join, and a read in a
// block whose predecessors are not all known yet makes an incomplete
// parameter that is completed when the block is sealed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "analyzer/keymap.h"
#include "compiler/intermediate/code.h"

namespace compiler::intermediate {

// A step of a variable read that walks up the predecessors: a chain of
// single-predecessor blocks that wait for the value found above them, and
// joins whose new parameter is being filled edge by edge.
struct read_frame {
  uint32_t block;
  uint32_t param;       // 0 for a forwarding block
  uint32_t edges;       // where the join's incoming edges, copied, begin in `builder::read_edges`
  uint32_t edge_count;
  uint32_t next;        // the edge whose source is being read
};

struct builder {
  intermediate::code code;
  uint32_t at = 0;   // current block
  uint64_t pos = 0;  // current source position, stamped on every instruction
  std::vector<vt> kinds;
  // The value of each variable in each block, none_id where it has none: a
  // row per block and a column per variable while the table stays small, as
  // most bodies have a few dozen of each; past that the values move to
  // `defs`, keyed by (variable << 32 | block), and stay there. The cells
  // past the table are none_id.
  std::vector<uint32_t> values;
  uint32_t rows = 0;
  uint32_t columns = 0;
  bool hashed = false;
  analyzer::keymap defs;
  size_t table_cells = size_t(1) << 20;  // the most cells the table takes
  std::vector<uint8_t> sealed;  // by block: 1 once sealed
  std::vector<uint32_t> waiting;   // incomplete parameters of unsealed blocks
  std::vector<uint32_t> held_for;  // the variable of each waiting parameter
  std::vector<uint32_t> waits;     // by block: how many of `waiting` are its own
  uint32_t zeros[static_cast<size_t>(vt::count)] = {0, 0, 0, 0, 0, 0};
  std::vector<read_frame> read_stack;  // used by one read at a time
  // The incoming edges of the joins being read through and of the blocks
  // being sealed, copied, as reading may add a block. Each read and seal
  // takes the room past the end and gives it back when it returns.
  std::vector<uint32_t> read_edges;

  explicit builder(std::span<const vt> param_kinds = {});
  static builder new_(std::span<const vt> param_kinds) { return builder(param_kinds); }
  // Back to what a new builder with those parameters holds, keeping the
  // room of the code and of the tables.
  void reset(std::span<const vt> param_kinds);

  // ---- State ----
  uint32_t param(uint32_t& cursor) { return code.blocks[0].params[cursor++]; }
  // Inline, as are assignments: every local held in words makes and
  // assigns its variables.
  uint32_t variable(vt kind) {
    kinds.push_back(kind);
    return static_cast<uint32_t>(kinds.size() - 1);
  }
  uint32_t new_block();
  void switch_to(uint32_t b) {
    at = b;
    closed = ends(b);
  }
  void assign(uint32_t variable, uint32_t value) { set_value(variable, at, value); }
  uint32_t read(uint32_t variable) { return read_in(variable, at); }
  // Most reads find the variable assigned in the block, or read there
  // before: only the others walk up the predecessors.
  uint32_t read_in(uint32_t variable, uint32_t b) {
    uint32_t found = value_in(variable, b);
    if (found != none_id) return found;
    return read_above(variable, b);
  }
  // The variable's value in block b, none_id when the block has none yet.
  // A hashed builder keeps no rows, so the table's bounds alone send a
  // read to `defs`.
  uint32_t value_in(uint32_t variable, uint32_t b) const {
    if (b < rows && variable < columns) [[likely]]
      return values[size_t(b) * columns + variable];
    return hashed ? defs.get_or(key_of(variable, b), none_id) : none_id;
  }
  // Most blocks are sealed with no parameter waiting on them: they are
  // marked here, and only the others look through the waiting list.
  void seal(uint32_t b) {
    if (b < sealed.size() && waits[b] == 0) [[likely]] {
      sealed[b] = 1;
      return;
    }
    seal_waiting(b);
  }
  void fill(uint32_t variable, uint32_t parameter, uint32_t b);
  bool ended() const { return ends(at); }
  bool ends(uint32_t b) const {
    uint32_t last = code.blocks[b].last;
    return last != 0 && op_ends(code.insts[last].kind);
  }
  bool is_sealed(uint32_t b) const { return b < sealed.size() && sealed[b] != 0; }
  // The shared zero constant of a kind, first in the entry block.
  uint32_t zero(vt kind);

  // ---- Appending ----
  uint32_t value(op kind, std::span<const uint32_t> operand_list, vt result, uint32_t aux = 0, uint64_t imm = 0);
  uint32_t effect(op kind, std::span<const uint32_t> operand_list, uint32_t aux = 0, uint64_t imm = 0);
  // An instruction with any number of results; its first result value, 0
  // when it has none.
  uint32_t results(op kind, std::span<const uint32_t> operand_list, std::span<const vt> result_kinds,
                   uint32_t aux = 0, uint64_t imm = 0);
  uint32_t word(uint64_t v) { return value(op::iconst, {}, vt::word, 0, v); }
  uint32_t real(uint64_t bits) { return value(op::fconst, {}, vt::real, 0, bits); }
  uint32_t binary(op kind, uint32_t left, uint32_t right);
  uint32_t unary(op kind, uint32_t operand);
  uint32_t wrap(uint32_t v, uint32_t width, bool signed_) {
    uint32_t operand[1] = {v};
    return value(op::wrap, operand, vt::word, width, signed_ ? 1 : 0);
  }
  uint32_t cell_address(uint32_t cell) { return value(op::cell, {}, vt::word, cell, 0); }
  uint32_t load(access a, uint32_t address, uint64_t offset);
  uint32_t store(access a, uint32_t address, uint32_t stored, uint64_t offset);
  uint32_t clear(uint32_t address, uint64_t bytes);
  uint32_t copy(uint32_t destination, uint32_t source, uint64_t bytes);
  uint32_t check(uint32_t condition, uint32_t halt);

  // ---- Terminators: each does nothing when the block has ended already ----
  uint32_t jump(uint32_t target);
  uint32_t branch(uint32_t condition, uint32_t yes, uint32_t no);
  uint32_t ret(std::span<const uint32_t> operand_list);
  uint32_t trap(uint32_t halt);
  uint32_t unreachable();

  // Ends every block, seals it, and drops unreached blocks and lone
  // parameters.
  void finish();

 private:
  // Whether block `at` has ended, kept as instructions are added and blocks
  // switched, so that adding one need not look at the block's last.
  bool closed = false;
  // Called for every instruction added: the checks stay inline, what they
  // seldom lead to does not.
  void open_if_ended() {
    if (closed) open_fresh();
  }
  void open_fresh();
  void grow_sealed() {
    if (sealed.size() < code.blocks.size()) grow_sealed_to_blocks();
  }
  void grow_sealed_to_blocks();
  // The key of a variable's value in a block in `defs`.
  static uint64_t key_of(uint32_t variable, uint32_t b) { return uint64_t(variable) << 32 | b; }
  void set_value(uint32_t variable, uint32_t b, uint32_t value) {
    if (b < rows && variable < columns) [[likely]]
      values[size_t(b) * columns + variable] = value;
    else
      set_value_slowly(variable, b, value);
  }
  // `set_value` for a cell out of the table: the table grows to every block
  // and variable made so far, or its values move to `defs`.
  void set_value_slowly(uint32_t variable, uint32_t b, uint32_t value);
  // The rest of `seal`, for a block that may have parameters waiting.
  void seal_waiting(uint32_t b);
  // The rest of `read_in` for a variable the block does not know yet: most
  // such blocks are sealed with one predecessor that knows it.
  uint32_t read_above(uint32_t variable, uint32_t b);
  // Appends to the edge the variable's value where the edge leaves.
  void fill_edge(uint32_t variable, uint32_t e);
  uint32_t add(op kind, std::span<const uint32_t> operand_list, const vt* result, uint32_t aux, uint64_t imm);
  uint32_t add_value(op kind, std::span<const uint32_t> operand_list, vt result, uint32_t aux, uint64_t imm);
  uint32_t terminate(op kind, std::span<const uint32_t> operand_list, uint32_t aux);
  void unlink(uint32_t instruction);
};

}  // namespace compiler::intermediate
