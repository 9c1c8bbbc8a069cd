// Dead-code removal: the instructions whose work nothing needs, the block
// parameters nothing needs (with the edge arguments that feed them) and the
// frame cells no instruction addresses any more.
//
// What must stay is found from the roots, the instructions that may not go
// (effects, failures, block ends, writes into memory something reads), by
// following operands backwards; an edge argument is needed only through the
// parameter it feeds, so a value that only feeds its own update around a
// loop goes with its parameter. Writes into a cell whose address nothing
// reads except as their destination are no roots.
#include <algorithm>

#include "compiler/intermediate/code.h"
#include "compiler/optimizer/removable.h"

namespace compiler::intermediate {

namespace {

constexpr uint32_t null_check = static_cast<uint32_t>(machine::halt::null_reference);

// How many additions an address is followed through to its base.
constexpr uint32_t base_steps = 8;

// The operations whose first operand is the address they write.
bool writes_at_first(op kind) { return kind == op::store || kind == op::copy || kind == op::clear; }

// The values found needed: a stack in which each value enters once. Every
// value pushed is one of the body's, so the stack never holds more than
// there are values and is never grown.
struct needed_values {
  uint8_t* seen;
  uint32_t* stack;
  uint32_t top = 0;
  uint32_t count;

  needed_values(uint32_t values, arena* memory)
      : seen(memory->alloc_array<uint8_t>(values == 0 ? 1 : values)),
        stack(memory->alloc_array<uint32_t>(values == 0 ? 1 : values)),
        count(values) {
    std::fill(seen, seen + count, uint8_t(0));
  }
  // Takes a value of the body (0 < v < count) not seen before.
  void push_new(uint32_t v) {
    if (seen[v] != 0) return;
    seen[v] = 1;
    stack[top++] = v;
  }
  bool has(uint32_t v) const { return v < count && seen[v] != 0; }
};

}  // namespace

bool code::removable(uint32_t instruction) const { return removable_at(*this, instruction); }

bool code::checked_address(uint32_t instruction, uint32_t address) const {
  if (never_zero(address)) return true;
  uint32_t base = address;
  for (uint32_t step = 0; step < base_steps; ++step) {
    uint32_t d = defining(base);
    if (d == 0 || insts[d].kind != op::add || insts[d].argc == 0) break;
    base = arg(d, 0);
  }
  if (!is_value(base)) return false;
  uint32_t walked = 0;
  for (uint32_t at = blocks[insts[instruction].block].first; at != 0 && at != instruction && walked < insts.size();
       at = insts[at].next, ++walked) {
    const inst& i = insts[at];
    if (i.kind == op::check && i.aux == null_check && i.argc >= 1 && arg(at, 0) == base) return true;
  }
  return false;
}

bool code::remove_dead() {
  scratch_scope scope;
  arena* memory = own_arena();
  const uint32_t cell_count = static_cast<uint32_t>(cells.size());
  const uint32_t inst_count = static_cast<uint32_t>(insts.size());
  const uint32_t value_count = static_cast<uint32_t>(origins.size());
  const inst* all = insts.data();
  const origin* made = origins.data();
  // `cell_of` inline: the cell whose address the value is, else none_id.
  auto cell_at = [&](uint32_t v) {
    if (v == 0 || v >= value_count || made[v].param) return none_id;
    uint32_t d = made[v].from;
    return d != 0 && all[d].kind == op::cell ? all[d].aux : none_id;
  };

  // The needed values, and by instruction whether it is found live.
  needed_values needed(value_count, memory);
  auto live = scratch_list<uint8_t>(inst_count, 0);
  auto make_live = [&](uint32_t instruction) {
    live[instruction] = 1;
    for (uint32_t v : args_of(instruction)) {
      if (v != 0 && v < value_count) needed.push_new(v);
    }
  };

  // One walk lists the instructions the blocks hold, in walk order, notes
  // the values read other than as the destination of a write into a cell,
  // and takes the roots; a write into a cell waits until every read is
  // noted. The values the roots need are followed once the walk is done,
  // when every held instruction is known.
  uint32_t* linked = memory->alloc_array<uint32_t>(inst_count == 0 ? 1 : inst_count);
  uint32_t linked_count = 0;
  uint32_t* cell_writes = memory->alloc_array<uint32_t>(inst_count == 0 ? 1 : inst_count);
  uint32_t cell_write_count = 0;
  auto read_cells = scratch_list<uint8_t>(cell_count, 0);
  // Marking the value costs a store; whether it is a cell's address is asked
  // once per `cell` instruction after the walk, not once per read.
  uint8_t* read_values = nullptr;
  uint32_t* cell_insts = nullptr;
  uint32_t cell_insts_count = 0;
  if (cell_count != 0) {
    cell_insts = memory->alloc_array<uint32_t>(inst_count == 0 ? 1 : inst_count);
    read_values = memory->alloc_array<uint8_t>(value_count == 0 ? 1 : value_count);
    std::fill(read_values, read_values + value_count, uint8_t(0));
  }
  for (code_walk w = code_walk::over(*this); w.more(); w.next()) {
    if (linked_count == inst_count) break;
    const uint32_t at = w.at;
    linked[linked_count++] = at;
    const inst& i = all[at];
    const uint8_t traits = op_traits(i.kind);
    if (cell_count != 0) {
      if (i.kind == op::cell) cell_insts[cell_insts_count++] = at;
      auto note_read = [&](uint32_t v) {
        if (v < value_count) read_values[v] = 1;
      };
      std::span<const uint32_t> read = args_of(at);
      const bool write = writes_at_first(i.kind);
      for (uint32_t k = 0; k < read.size(); ++k) {
        if (k != 0 || !write) note_read(read[k]);
      }
      if (write && !read.empty() && cell_at(read[0]) < cell_count) {
        cell_writes[cell_write_count++] = at;
        continue;
      }
      if ((traits & trait::ends) != 0) {
        auto [first, end] = edges_of(at);
        for (uint32_t e = first; e < end && e < edges.size(); ++e) {
          for (uint32_t v : edges[e].args) note_read(v);
        }
      }
    }
    if (!removable_with(*this, at, traits)) make_live(at);
  }
  // A cell is read when a value a held `cell` instruction gives for it is:
  // what is read is defined by an instruction the blocks hold.
  for (uint32_t n = 0; n < cell_insts_count; ++n) {
    const uint32_t d = cell_insts[n];
    const inst& i = all[d];
    if (i.aux < cell_count) {
      for (uint32_t v = i.result, end = i.result + i.count; v < end && v < value_count; ++v) {
        if (read_values[v] != 0 && !made[v].param && made[v].from == d) read_cells[i.aux] = 1;
      }
    }
  }
  // A write into such a cell that nobody reads is no root; a copy also
  // reads its source, and one from an address that may be null must stay
  // to fail.
  for (uint32_t n = 0; n < cell_write_count; ++n) {
    const uint32_t at = cell_writes[n];
    const inst& i = all[at];
    const bool unread = read_cells[cell_at(arg(at, 0))] == 0 &&
                        (i.kind != op::copy || (i.argc >= 2 && checked_address(at, arg(at, 1))));
    if (!removable_at(*this, at) && !unread) make_live(at);
  }
  for (uint32_t p : blocks[0].params) {
    if (is_value(p)) needed.push_new(p);
  }
  while (needed.top != 0) {
    uint32_t v = needed.stack[--needed.top];
    const origin& o = made[v];
    if (o.param) {
      if (o.from >= blocks.size()) continue;
      for (uint32_t e : blocks[o.from].preds) {
        if (e >= edges.size()) continue;
        const ids& args = edges[e].args;
        if (o.index < args.size() && is_value(args[o.index])) needed.push_new(args[o.index]);
      }
    } else if (o.from != 0 && o.from < inst_count && live[o.from] == 0) {
      make_live(o.from);
    }
  }

  // The instructions to take out, and the cells that the `cell`
  // instructions staying still address.
  rewrite edit = rewrite::new_();
  auto used = scratch_list<uint8_t>(cell_count, 0);
  for (uint32_t n = 0; n < linked_count; ++n) {
    uint32_t at = linked[n];
    if (at >= inst_count) continue;
    if (live[at] == 0) {
      if (edit.removed.empty()) fill_list(edit.removed, inst_count, 0);
      edit.removed[at] = 1;
      edit.changed = true;
    }
  }
  for (uint32_t n = 0; n < cell_insts_count; ++n) {
    const uint32_t at = cell_insts[n];
    if (live[at] != 0 && all[at].aux < cell_count) used[all[at].aux] = 1;
  }
  bool changed = edit.changed;
  apply(edit);

  // Parameters nothing needs, with their arguments; the entry's are the
  // function's own and always stay.
  for (uint32_t b = 1; b < blocks.size(); ++b) {
    const block& here = blocks[b];
    if (here.gone) continue;
    const uint32_t n = here.params.size();
    uint32_t k = 0;
    while (k < n && needed.has(here.params[k])) ++k;
    if (k == n) continue;
    bool* keep = memory->alloc_array<bool>(n);
    for (k = 0; k < n; ++k) keep[k] = needed.has(here.params[k]);
    drop_params(b, std::span<const bool>(keep, n));
    changed = true;
  }

  if (cell_count != 0 && drop_cells(used)) changed = true;
  return changed;
}

bool code::drop_cells(std::span<const uint8_t> used) {
  const uint32_t count = static_cast<uint32_t>(cells.size());
  // Most bodies still address every cell: they are left before anything is
  // made for the renumbering.
  if (std::find(used.begin(), used.begin() + count, uint8_t(0)) == used.begin() + count) return false;
  scratch_scope scope;
  auto fresh_index = scratch_list<uint32_t>(count, none_id);
  std::vector<cell> kept;
  for (uint32_t c = 0; c < count; ++c) {
    if (used[c] == 0) continue;
    fresh_index[c] = static_cast<uint32_t>(kept.size());
    kept.push_back(cells[c]);
  }
  if (kept.size() == count) return false;

  for (code_walk w = code_walk::over(*this); w.more(); w.next()) {
    inst& i = insts[w.at];
    if (i.kind == op::cell && i.aux < count) i.aux = fresh_index[i.aux];
  }
  cells = std::move(kept);
  // A variable's `cell` is 1 + its cell, 0 for none.
  for (variable_info& var : variables) {
    if (var.cell == 0) continue;
    uint32_t c = var.cell - 1;
    var.cell = c < count && fresh_index[c] != none_id ? fresh_index[c] + 1 : 0;
  }
  return true;
}

}  // namespace compiler::intermediate
