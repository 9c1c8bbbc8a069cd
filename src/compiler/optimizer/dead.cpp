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
#include <array>
#include <cstring>

#include "compiler/intermediate/code.h"
#include "compiler/optimizer/removable.h"

namespace compiler::intermediate {

namespace {

constexpr uint32_t null_check = static_cast<uint32_t>(machine::halt::null_reference);

// How many additions an address is followed through to its base.
constexpr uint32_t base_steps = 8;

// The operations whose first operand is the address they write.
constexpr bool writes_at_first(op kind) { return kind == op::store || kind == op::copy || kind == op::clear; }

// Each operation's traits by its byte, with two bits above them: whether
// it is `cell` and whether it writes at its first operand, so that the sort
// asks one byte of every instruction.
constexpr uint8_t cell_bit = 0x40, write_bit = 0x80, traits_bits = 0x3f;
static_assert((trait::pure | trait::fails | trait::reads | trait::writes | trait::effects | trait::ends) <= traits_bits);
constexpr auto sort_by_byte = [] {
  std::array<uint8_t, 256> by_byte{};
  for (uint32_t k = 0; k < 256; ++k) {
    const op kind = static_cast<op>(k);
    by_byte[k] = static_cast<uint8_t>(op_traits(kind) | (kind == op::cell ? cell_bit : 0) |
                                      (writes_at_first(kind) ? write_bit : 0));
  }
  return by_byte;
}();

// By instruction, two bits: `held_mark` when a block holds it, `live_mark`
// once it is found live. The walks only set the live bit; whether a held
// instruction is left, or one no block holds was found live, is read from
// the marks after.
constexpr uint8_t live_mark = 1, held_mark = 2;

// The marks of one removal, in the scratch arena. `seen` is by value,
// whether it is needed; `work` holds the instructions found live whose
// operands are still to be needed, `params` the needed parameters whose
// arguments are. Each enters once, so neither outgrows the body. The byte
// tables, with `more` zeroed bytes after them for the caller, are zeroed at
// once.
struct marking {
  uint8_t* live;
  uint8_t* seen;
  uint32_t* work;
  uint32_t* params;
  uint32_t work_top = 0;
  uint32_t param_top = 0;
  // How many needed parameters a block other than the entry lists where
  // their origin says: when every such place is counted, no parameter goes.
  uint32_t params_met = 0;
  uint32_t values;
  uint32_t insts;
  uint8_t* more;

  marking(uint32_t insts, uint32_t value_count, size_t more_count, arena* memory)
      : live(memory->alloc_zeroed<uint8_t>(size_t(insts == 0 ? 1 : insts) + (value_count == 0 ? 1 : value_count) +
                                           more_count)),
        seen(live + (insts == 0 ? 1 : insts)),
        work(memory->alloc_array<uint32_t>(insts == 0 ? 1 : insts)),
        params(memory->alloc_array<uint32_t>(value_count == 0 ? 1 : value_count)),
        values(value_count),
        insts(insts),
        more(seen + (value_count == 0 ? 1 : value_count)) {}
  bool has(uint32_t v) const { return v < values && seen[v] != 0; }
  // Whether an instruction with exactly these marks is left.
  bool any_marked(uint8_t marks) const { return std::memchr(live, marks, insts) != nullptr; }
};

// The held instructions counted and sorted: the roots marked live and put
// to work, the rest held; with cells, the `cell` instructions and the
// writes into a cell, with the cell, listed in walk order, as the writes
// wait until the cells' reads are known.
struct sorting {
  uint32_t* cell_insts = nullptr;
  uint32_t* cell_writes = nullptr;
  uint32_t* written_cells = nullptr;
  uint32_t held_count = 0;
  uint32_t cell_inst_count = 0;
  uint32_t cell_write_count = 0;
  // The parameters of the blocks not gone but the entry.
  uint32_t param_places = 0;
};

// The loops below keep the tables' pointers and counts in locals: their
// marks are byte stores, which may alias anything reached through the body
// or the marking and would have each read load it again.

// Lists the held instructions and sorts them, in one walk that lists no
// more instructions than the body has.
[[gnu::noinline]] void sort_held(const code& body, marking& m, sorting& out) {
  const inst* all = body.insts.data();
  const uint32_t inst_count = static_cast<uint32_t>(body.insts.size());
  const uint32_t* operand = body.operands.data();
  const origin* made = body.origins.data();
  const uint32_t value_count = static_cast<uint32_t>(body.origins.size());
  const uint32_t cell_count = static_cast<uint32_t>(body.cells.size());
  const block* blocks = body.blocks.data();
  const uint32_t block_count = static_cast<uint32_t>(body.blocks.size());
  uint8_t* live = m.live;
  uint32_t* work = m.work;
  uint32_t roots = m.work_top;
  sorting found = out;
  // Sorts one held instruction.
  auto sort_one = [&](uint32_t at) {
    const inst& i = all[at];
    const uint8_t sort = sort_by_byte[static_cast<uint8_t>(i.kind)];
    if (cell_count != 0 && (sort & (cell_bit | write_bit)) != 0) {
      if ((sort & cell_bit) != 0) found.cell_insts[found.cell_inst_count++] = at;
      if ((sort & write_bit) != 0 && i.argc != 0) {
        // `cell_of` inline.
        const uint32_t v = operand[i.args];
        const uint32_t d = v != 0 && v < value_count && !made[v].param ? made[v].from : 0;
        if (d != 0 && all[d].kind == op::cell && all[d].aux < cell_count) {
          found.written_cells[found.cell_write_count] = all[d].aux;
          found.cell_writes[found.cell_write_count++] = at;
          live[at] = held_mark;
          return;
        }
      }
    }
    if (removable_with(body, i, at, sort & traits_bits)) {
      live[at] = held_mark;
    } else {
      // A root without operands needs nothing: it is marked, not put to work.
      live[at] = held_mark | live_mark;
      if (i.argc != 0) work[roots++] = at;
    }
  };
  // The blocks' lists are walked here rather than through `code_walk`, so
  // that the marks' stores leave the tables it reads in registers.
  for (uint32_t b = 0; b < block_count; ++b) {
    if (blocks[b].gone) continue;
    found.param_places += blocks[b].params.size();
    for (uint32_t at = blocks[b].first; at != 0 && found.held_count < inst_count; at = all[at].next) {
      ++found.held_count;
      sort_one(at);
    }
  }
  if (block_count != 0 && !blocks[0].gone) found.param_places -= blocks[0].params.size();
  m.work_top = roots;
  out = found;
}

// Follows what is needed until nothing new is: the operands of each
// instruction put to work, the instruction that gives a needed result (put
// to work in turn) and the argument a needed parameter takes on each edge
// into its block. `noting` also marks in `read_values` the values those
// instructions read other than as the destination of a write.
template <bool noting>
[[gnu::noinline]] void follow(const code& body, marking& m, uint8_t* read_values) {
  const inst* all = body.insts.data();
  const uint32_t* operand = body.operands.data();
  const origin* made = body.origins.data();
  const uint32_t inst_count = static_cast<uint32_t>(body.insts.size());
  const uint32_t value_count = static_cast<uint32_t>(body.origins.size());
  uint8_t* live = m.live;
  uint8_t* seen = m.seen;
  uint32_t* work = m.work;
  uint32_t* params = m.params;
  uint32_t work_top = m.work_top, param_top = m.param_top, params_met = m.params_met;
  // Whether 0 < v < value_count, in one comparison, and so for instructions.
  const uint32_t value_bound = value_count == 0 ? 0 : value_count - 1;
  const uint32_t inst_bound = inst_count == 0 ? 0 : inst_count - 1;
  auto is_value = [value_bound](uint32_t v) { return v - 1 < value_bound; };
  // Takes a value of the body.
  auto need_value = [&](uint32_t v) {
    if (seen[v] != 0) return;
    seen[v] = 1;
    const origin o = made[v];
    if (o.param) {
      params[param_top++] = v;
      return;
    }
    const uint32_t d = o.from;
    if (d - 1 >= inst_bound || (live[d] & live_mark) != 0) return;
    live[d] |= live_mark;
    // One without operands needs nothing more: it is marked, not put to work.
    if (all[d].argc != 0) work[work_top++] = d;
  };
  auto need = [&](uint32_t v) {
    if (is_value(v)) need_value(v);
  };
  // The work is done before each parameter, in a loop of its own, and the
  // tables only the parameters read are read afresh for each, so that they
  // take no registers while the work runs.
  for (;;) {
    while (work_top != 0) {
      const inst& i = all[work[--work_top]];
      const uint32_t* read = operand + i.args;
      const uint32_t* end = read + i.argc;
      if (noting && read != end && writes_at_first(i.kind)) need(*read++);
      // A read of value 0 needs no mark: no `cell` instruction gives it.
      for (; read != end; ++read) {
        if (!is_value(*read)) continue;
        if (noting) read_values[*read] = 1;
        need_value(*read);
      }
    }
    if (param_top == 0) break;
    const uint32_t v = params[--param_top];
    const origin o = made[v];
    if (o.from >= body.blocks.size()) continue;
    const block& home = body.blocks[o.from];
    if (o.from != 0 && !home.gone && o.index < home.params.size() && home.params[o.index] == v) ++params_met;
    const edge* edges = body.edges.data();
    const uint32_t edge_count = static_cast<uint32_t>(body.edges.size());
    for (uint32_t e : home.preds) {
      if (e >= edge_count) continue;
      const ids& args = edges[e].args;
      if (o.index < args.size()) need(args[o.index]);
    }
  }
  m.work_top = work_top;
  m.param_top = param_top;
  m.params_met = params_met;
}

// Marks in `read_values` the values the held instructions read other than
// as the destination of a write, with the arguments of their edges.
[[gnu::noinline]] void note_reads(const code& body, uint8_t* read_values) {
  const inst* all = body.insts.data();
  const uint32_t* operand = body.operands.data();
  const edge* edges = body.edges.data();
  const uint32_t value_count = static_cast<uint32_t>(body.origins.size());
  const uint32_t edge_count = static_cast<uint32_t>(body.edges.size());
  const uint32_t inst_count = static_cast<uint32_t>(body.insts.size());
  uint32_t walked = 0;
  for (code_walk w = code_walk::over(body); w.more() && walked < inst_count; w.next(), ++walked) {
    const uint32_t at = w.at;
    const inst& i = all[at];
    const uint32_t* read = operand + i.args;
    const uint32_t* end = read + i.argc;
    if (read != end && writes_at_first(i.kind)) ++read;
    for (; read != end; ++read) {
      if (*read < value_count) read_values[*read] = 1;
    }
    auto [first, last] = body.edges_of(at);
    for (uint32_t e = first; e < last && e < edge_count; ++e) {
      for (uint32_t v : edges[e].args) {
        if (v < value_count) read_values[v] = 1;
      }
    }
  }
}

// Drops the cells not marked `used` (one flag per cell), renumbering the
// rest in the variables and in `cell_insts`, the `cell` instructions that
// stay; whether any went.
bool drop_cells(code& body, std::span<const uint8_t> used, std::span<const uint32_t> cell_insts) {
  const uint32_t count = static_cast<uint32_t>(body.cells.size());
  // Most bodies still address every cell: they are left before anything is
  // made for the renumbering.
  if (std::find(used.begin(), used.begin() + count, uint8_t(0)) == used.begin() + count) return false;
  scratch_scope scope;
  auto fresh_index = scratch_list<uint32_t>(count, none_id);
  std::vector<cell> kept;
  for (uint32_t c = 0; c < count; ++c) {
    if (used[c] == 0) continue;
    fresh_index[c] = static_cast<uint32_t>(kept.size());
    kept.push_back(body.cells[c]);
  }
  if (kept.size() == count) return false;

  for (uint32_t at : cell_insts) {
    inst& i = body.insts[at];
    if (i.kind == op::cell && i.aux < count) i.aux = fresh_index[i.aux];
  }
  body.cells = std::move(kept);
  // A variable's `cell` is 1 + its cell, 0 for none.
  for (variable_info& var : body.variables) {
    if (var.cell == 0) continue;
    uint32_t c = var.cell - 1;
    var.cell = c < count && fresh_index[c] != none_id ? fresh_index[c] + 1 : 0;
  }
  return true;
}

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
  const uint32_t room = inst_count == 0 ? 1 : inst_count;

  // What must stay is found from the roots, the held instructions that may
  // not go, and the entry's parameters, which are the function's own.
  // With cells, by value whether it is read, and by cell whether it is read
  // and whether it is addressed still.
  marking m(inst_count, value_count, cell_count == 0 ? 0 : size_t(value_count) + 2 * size_t(cell_count), memory);
  sorting held;
  uint8_t* read_values = nullptr;
  uint8_t* read_cells = nullptr;
  uint8_t* used = nullptr;
  if (cell_count != 0) {
    held.cell_insts = memory->alloc_array<uint32_t>(room);
    held.cell_writes = memory->alloc_array<uint32_t>(room);
    held.written_cells = memory->alloc_array<uint32_t>(room);
    read_values = m.more;
    read_cells = read_values + value_count;
    used = read_cells + cell_count;
  }
  sort_held(*this, m, held);
  for (uint32_t p : blocks[0].params) {
    if (is_value(p) && m.seen[p] == 0) {
      m.seen[p] = 1;
      m.params[m.param_top++] = p;
    }
  }
  if (cell_count == 0) {
    follow<false>(*this, m, nullptr);
  } else {
    // A write into a cell waits until the values read other than as the
    // destination of such a write are noted. Noting what the instructions
    // found live read most often shows every written cell read; else, or
    // should an instruction no block holds be found live, what every held
    // instruction reads is noted, with the arguments of its edges.
    follow<true>(*this, m, read_values);
    // A cell is read when a value a held `cell` instruction gives for it
    // is: what is read is defined by an instruction the blocks hold.
    auto find_read_cells = [&] {
      for (uint32_t n = 0; n < held.cell_inst_count; ++n) {
        const uint32_t d = held.cell_insts[n];
        const inst& i = insts[d];
        if (i.aux < cell_count) {
          for (uint32_t v = i.result, end = i.result + i.count; v < end && v < value_count; ++v) {
            if (read_values[v] != 0 && !origins[v].param && origins[v].from == d) read_cells[i.aux] = 1;
          }
        }
      }
    };
    find_read_cells();
    bool shown = !m.any_marked(live_mark);
    for (uint32_t n = 0; n < held.cell_write_count && shown; ++n) shown = read_cells[held.written_cells[n]] != 0;
    if (!shown) {
      std::fill(read_values, read_values + value_count, uint8_t(0));
      std::fill(read_cells, read_cells + cell_count, uint8_t(0));
      note_reads(*this, read_values);
      find_read_cells();
    }
    // A write into such a cell that nobody reads is no root; a copy also
    // reads its source, and one from an address that may be null must stay
    // to fail.
    for (uint32_t n = 0; n < held.cell_write_count; ++n) {
      const uint32_t at = held.cell_writes[n];
      const inst& i = insts[at];
      const bool unread = read_cells[held.written_cells[n]] == 0 &&
                          (i.kind != op::copy || (i.argc >= 2 && checked_address(at, arg(at, 1))));
      if (!removable_at(*this, at) && !unread && (m.live[at] & live_mark) == 0) {
        m.live[at] |= live_mark;
        m.work[m.work_top++] = at;
      }
    }
    follow<false>(*this, m, nullptr);
    // The `cell` instructions that stay are kept listed: they are those the
    // renumbering would find in the blocks.
    uint32_t staying = 0;
    for (uint32_t n = 0; n < held.cell_inst_count; ++n) {
      const uint32_t at = held.cell_insts[n];
      if ((m.live[at] & live_mark) == 0) continue;
      if (insts[at].aux < cell_count) used[insts[at].aux] = 1;
      held.cell_insts[staying++] = at;
    }
    held.cell_inst_count = staying;
  }

  // The instructions to take out, when any is left held and not live:
  // their flags are the held bit where the live bit is clear, eight at once.
  bool changed = false;
  if (m.any_marked(held_mark)) {
    rewrite edit = rewrite::new_();
    fill_list(edit.removed, inst_count, 0);
    uint8_t* flags = edit.removed.data();
    uint32_t k = 0;
    for (; k + 8 <= inst_count; k += 8) {
      uint64_t eight;
      std::memcpy(&eight, m.live + k, 8);
      eight = (eight >> 1) & ~eight & 0x0101010101010101ull;
      std::memcpy(flags + k, &eight, 8);
    }
    for (; k < inst_count; ++k) flags[k] = m.live[k] == held_mark ? 1 : 0;
    edit.changed = true;
    apply(edit);
    changed = true;
  }

  // Parameters nothing needs, with their arguments; the entry's are the
  // function's own and always stay. Most bodies need every one: each was
  // met in its place.
  for (uint32_t b = 1; b < blocks.size() && m.params_met != held.param_places; ++b) {
    const block& here = blocks[b];
    if (here.gone) continue;
    const uint32_t n = here.params.size();
    uint32_t k = 0;
    while (k < n && m.has(here.params[k])) ++k;
    if (k == n) continue;
    bool* keep = memory->alloc_array<bool>(n);
    for (k = 0; k < n; ++k) keep[k] = m.has(here.params[k]);
    drop_params(b, std::span<const bool>(keep, n));
    changed = true;
  }

  // The `cell` instructions to renumber are those kept listed.
  if (cell_count != 0 && drop_cells(*this, std::span<const uint8_t>(used, cell_count),
                                    std::span<const uint32_t>(held.cell_insts, held.cell_inst_count)))
    changed = true;
  return changed;
}

}  // namespace compiler::intermediate
