#include "compiler/intermediate/builder.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace compiler::intermediate {

// What runs here for every instruction, block, edge and read of a variable
// is flattened: the compiler would otherwise call out for each push onto a
// vector, which costs more than the push itself.

builder::builder(std::span<const vt> param_kinds) {
  sealed.push_back(1);
  waits.push_back(0);
  for (vt k : param_kinds) code.add_param(0, k);
}

void builder::reset(std::span<const vt> param_kinds) {
  // Most bodies take a few dozen instructions and about a dozen blocks and
  // edges: room for them up front saves the vectors' first rounds of
  // growing, which for the blocks and edges move every list they hold. An
  // optimized body takes the tables with it, so that each function starts
  // from none: the room is taken before the entry goes in, not grown to
  // from it.
  code.insts.reserve(64);
  code.operands.reserve(128);
  code.origins.reserve(64);
  code.blocks.reserve(16);
  code.edges.reserve(16);
  code.reset();
  at = 0;
  closed = false;
  pos = 0;
  kinds.clear();
  // A table grown for one large function is given back rather than cleared
  // for every function after it. The cells past the table are kept clear,
  // so that only those the last function used are cleared, and the next
  // function's table takes the room with no more work.
  if (values.capacity() > 4096)
    values = {};
  else if (rows != 0 && !values.empty())
    std::memset(values.data(), 0xFF, size_t(rows) * columns * sizeof(uint32_t));
  rows = 0;
  columns = 0;
  hashed = false;
  if (defs.capacity() > 4096)
    defs.close();
  else
    defs.clear();
  sealed.clear();
  sealed.push_back(1);
  waiting.clear();
  held_for.clear();
  read_edges.clear();
  waits.clear();
  waits.push_back(0);
  for (uint32_t& z : zeros) z = 0;
  for (vt k : param_kinds) code.add_param(0, k);
}

[[gnu::flatten]] void builder::grow_sealed_to_blocks() {
  // Blocks come one at a time: a push is cheaper than a resize.
  while (sealed.size() < code.blocks.size()) {
    sealed.push_back(0);
    waits.push_back(0);
  }
}

[[gnu::flatten]] uint32_t builder::new_block() {
  uint32_t b = code.add_block();
  grow_sealed();
  return b;
}

// Kept out of the flattened readers and sealers, which would otherwise take
// a copy of it for every value they set.
[[gnu::noinline]] void builder::set_value_slowly(uint32_t variable, uint32_t b, uint32_t value) {
  if (!hashed) {
    // A row for every block made so far, and room for more variables than
    // there are, so that the rows seldom move. Blocks come one at a time as
    // the body is lowered: a table that grows again takes rows for blocks to
    // come too, where they fit, rather than growing once more for each.
    const uint32_t need_rows = std::max(std::max(static_cast<uint32_t>(code.blocks.size()), b + 1), rows);
    const uint32_t want_columns =
        variable < columns ? columns
                           : std::max<uint32_t>(8, std::bit_ceil(std::max(static_cast<uint32_t>(kinds.size()), variable + 1)));
    if (size_t(need_rows) * want_columns <= table_cells) {
      uint32_t want_rows = need_rows;
      if (rows != 0 && need_rows > rows) {
        const uint32_t roomy = std::max(need_rows, std::max(2 * rows, uint32_t(16)));
        if (size_t(roomy) * want_columns <= table_cells) want_rows = roomy;
      }
      const uint32_t had = rows;
      // The room grows only where the table outgrows it. none_id is all
      // ones: the new cells are filled byte by byte, which is one memset
      // rather than a loop over words.
      static_assert(none_id == ~uint32_t(0));
      const size_t cells = size_t(want_rows) * want_columns;
      if (cells > values.size()) {
        const size_t room = values.size();
        values.resize(cells);
        std::memset(values.data() + room, 0xFF, (cells - room) * sizeof(uint32_t));
      }
      if (want_columns != columns && had != 0) {
        // Wider rows: each moves up to its new place, the last first, so
        // that none is written over before it moved. The old rows lie
        // within the new ones, which are written whole.
        for (uint32_t r = had; r-- > 0;) {
          uint32_t* to = values.data() + size_t(r) * want_columns;
          std::memmove(to, values.data() + size_t(r) * columns, size_t(columns) * sizeof(uint32_t));
          std::memset(to + columns, 0xFF, size_t(want_columns - columns) * sizeof(uint32_t));
        }
      }
      rows = want_rows;
      columns = want_columns;
      values[size_t(b) * columns + variable] = value;
      return;
    }
    for (uint32_t r = 0; r < rows; ++r) {
      for (uint32_t v = 0; v < columns; ++v) {
        const uint32_t held = values[size_t(r) * columns + v];
        if (held != none_id) defs.set(key_of(v, r), held);
      }
    }
    hashed = true;
    values = {};
    rows = 0;
    columns = 0;
  }
  defs.set(key_of(variable, b), value);
}

// Kept out of the flattened adders: it is seldom taken.
[[gnu::noinline, gnu::cold]] void builder::open_fresh() {
  uint32_t fresh = new_block();
  sealed[fresh] = 1;
  at = fresh;
  closed = false;
}

void builder::unlink(uint32_t instruction) {
  inst& i = code.insts[instruction];
  block& home = code.blocks[i.block];
  uint32_t before = 0;
  for (uint32_t at_inst = home.first; at_inst != 0 && at_inst != instruction; at_inst = code.insts[at_inst].next) {
    before = at_inst;
  }
  if (before == 0) {
    home.first = i.next;
  } else {
    code.insts[before].next = i.next;
  }
  if (home.last == instruction) home.last = before;
  i.next = 0;
}

uint32_t builder::zero(vt kind) {
  uint32_t slot = static_cast<uint32_t>(kind);
  if (slot >= static_cast<uint32_t>(vt::count)) slot = 0;
  if (zeros[slot] != 0) return zeros[slot];
  uint32_t saved = at;
  bool saved_closed = closed;
  switch_to(0);
  uint32_t made;
  switch (kind) {
    case vt::real: made = value(op::fconst, {}, vt::real); break;
    case vt::v128:
    case vt::v256:
    case vt::v512: made = value(op::vzero, {}, kind); break;
    default: made = value(op::iconst, {}, vt::word); break;
  }
  at = saved;
  // Moving the constant to the front of the entry leaves which block ended
  // as it was.
  closed = saved_closed;
  uint32_t instruction = code.origins[made].from;
  unlink(instruction);
  code.put_first(0, instruction);
  zeros[slot] = made;
  return made;
}

[[gnu::flatten]] uint32_t builder::read_above(uint32_t variable, uint32_t b) {
  // What the walk would find in its first step up, found without it: the
  // value the one predecessor knows, stored in the block as the walk does.
  if (b < sealed.size() && sealed[b] != 0) {
    const ids& preds = code.blocks[b].preds;
    if (preds.size() == 1) {
      const uint32_t found = value_in(variable, code.edge_source(preds[0]));
      if (found != none_id) {
        set_value(variable, b, found);
        return found;
      }
    }
  }
  // The stack of `read_frame`s stands for the recursion of the read; it is
  // empty again whenever a read returns, and keeps its room for the next.
  std::vector<read_frame>& stack = read_stack;
  stack.clear();
  const size_t copies = read_edges.size();
  vt kind = kinds[variable];
  uint32_t want = b;
  // `read_in` found the first block without the variable; every other block
  // is looked up once. Only the shared zero adds a block on the way.
  bool first = true;
  grow_sealed();
  for (;;) {
    uint32_t result;
    if (sealed[want] && code.blocks[want].preds.size() == 1) {
      // A block that passes on its one predecessor's value stores it only
      // once found, as the walk up may come back to it through a join.
      const uint32_t found = first ? none_id : value_in(variable, want);
      first = false;
      if (found == none_id) {
        stack.push_back({want, 0, 0, 0, 0});
        want = code.edge_source(code.blocks[want].preds[0]);
        continue;
      }
      result = found;
    } else {
      const uint32_t found = first ? none_id : value_in(variable, want);
      first = false;
      if (found != none_id) {
        result = found;
      } else if (!sealed[want]) {
        result = code.add_param(want, kind);
        waiting.push_back(result);
        held_for.push_back(variable);
        waits[want] += 1;
        set_value(variable, want, result);
      } else if (code.blocks[want].preds.empty()) {
        result = zero(kind);
        grow_sealed();
        set_value(variable, want, result);
      } else {
        uint32_t p = code.add_param(want, kind);
        set_value(variable, want, p);
        const ids& preds = code.blocks[want].preds;
        const uint32_t copied = static_cast<uint32_t>(read_edges.size());
        for (uint32_t e : preds) read_edges.push_back(e);
        stack.push_back({want, p, copied, preds.size(), 0});
        want = code.edge_source(read_edges[copied]);
        continue;
      }
    }
    // Hand the result back up the stack until a join needs another edge.
    for (;;) {
      if (stack.empty()) {
        read_edges.resize(copies);
        return result;
      }
      read_frame& top = stack.back();
      if (top.param == 0) {
        set_value(variable, top.block, result);
        stack.pop_back();
        continue;
      }
      code.edges[read_edges[top.edges + top.next]].args.append(result);
      top.next += 1;
      if (top.next < top.edge_count) {
        want = code.edge_source(read_edges[top.edges + top.next]);
        break;
      }
      result = top.param;
      set_value(variable, top.block, result);
      stack.pop_back();
    }
  }
}

void builder::fill_edge(uint32_t variable, uint32_t e) {
  const uint32_t v = read_in(variable, code.edge_source(e));
  code.edges[e].args.append(v);
}

void builder::fill(uint32_t variable, uint32_t /*parameter*/, uint32_t b) {
  // Reading may add a block, which moves the blocks and their lists: the
  // edges are copied first, a short list into locals.
  const ids& preds = code.blocks[b].preds;
  const uint32_t count = preds.size();
  if (count <= ids::inline_room) {
    static_assert(ids::inline_room == 2);
    const uint32_t* room = preds.data();
    const uint32_t first = count > 0 ? room[0] : 0, second = count > 1 ? room[1] : 0;
    if (count > 0) fill_edge(variable, first);
    if (count > 1) fill_edge(variable, second);
    return;
  }
  const size_t copied = read_edges.size();
  for (uint32_t e : preds) read_edges.push_back(e);
  for (uint32_t k = 0; k < count; ++k) fill_edge(variable, read_edges[copied + k]);
  read_edges.resize(copied);
}

[[gnu::flatten, gnu::noinline]] void builder::seal_waiting(uint32_t b) {
  grow_sealed();
  if (sealed[b]) return;
  // The waiting list is looked through only as far as the block's last;
  // the parameters that stay keep their order, closed up behind, and those
  // that filling adds come after them.
  size_t kept = 0, i = 0;
  for (; i < waiting.size() && waits[b] != 0; ++i) {
    const uint32_t v = waiting[i], variable = held_for[i];
    const origin& o = code.origins[v];
    if (o.param && o.from == b) {
      fill(variable, v, b);
      waits[b] -= 1;
    } else {
      waiting[kept] = v;
      held_for[kept] = variable;
      ++kept;
    }
  }
  if (kept != i) {
    waiting.erase(waiting.begin() + static_cast<ptrdiff_t>(kept), waiting.begin() + static_cast<ptrdiff_t>(i));
    held_for.erase(held_for.begin() + static_cast<ptrdiff_t>(kept), held_for.begin() + static_cast<ptrdiff_t>(i));
  }
  sealed[b] = 1;
}

// The body of every adder of one instruction with at most one result, inlined
// into each: the thin adders would otherwise make two calls per instruction.
[[gnu::always_inline]] inline uint32_t builder::add(op kind, std::span<const uint32_t> operand_list, const vt* result,
                                                    uint32_t aux, uint64_t imm) {
  open_if_ended();
  closed = op_ends(kind);
  return code.append_inline(at, kind, operand_list, std::span<const vt>(result, result == nullptr ? 0 : 1), aux, imm,
                            pos);
}

// The same for an instruction of one result, which it returns.
[[gnu::always_inline]] inline uint32_t builder::add_value(op kind, std::span<const uint32_t> operand_list, vt result,
                                                          uint32_t aux, uint64_t imm) {
  const uint32_t made = static_cast<uint32_t>(code.origins.size());
  add(kind, operand_list, &result, aux, imm);
  return made;
}

[[gnu::flatten]] uint32_t builder::value(op kind, std::span<const uint32_t> operand_list, vt result, uint32_t aux,
                                         uint64_t imm) {
  return add_value(kind, operand_list, result, aux, imm);
}

[[gnu::flatten]] uint32_t builder::effect(op kind, std::span<const uint32_t> operand_list, uint32_t aux, uint64_t imm) {
  return add(kind, operand_list, nullptr, aux, imm);
}

[[gnu::flatten]] uint32_t builder::results(op kind, std::span<const uint32_t> operand_list,
                                           std::span<const vt> result_kinds, uint32_t aux, uint64_t imm) {
  open_if_ended();
  closed = op_ends(kind);
  uint32_t i = code.append_inline(at, kind, operand_list, result_kinds, aux, imm, pos);
  return code.insts[i].result;
}

[[gnu::flatten]] uint32_t builder::binary(op kind, uint32_t left, uint32_t right) {
  uint32_t operand[2] = {left, right};
  bool real = kind == op::fadd || kind == op::fsub || kind == op::fmul || kind == op::fdiv || kind == op::frem;
  return add_value(kind, operand, real ? vt::real : vt::word, 0, 0);
}

[[gnu::flatten]] uint32_t builder::unary(op kind, uint32_t operand) {
  uint32_t operand_list[1] = {operand};
  bool real = kind == op::fneg || kind == op::itof || kind == op::utof || kind == op::fsingle || kind == op::fsqrt;
  return add_value(kind, operand_list, real ? vt::real : vt::word, 0, 0);
}

[[gnu::flatten]] uint32_t builder::load(access a, uint32_t address, uint64_t offset) {
  uint32_t operand[1] = {address};
  return add_value(op::load, operand, value_type_of(a), static_cast<uint32_t>(a), offset);
}

[[gnu::flatten]] uint32_t builder::store(access a, uint32_t address, uint32_t stored, uint64_t offset) {
  uint32_t operand[2] = {address, stored};
  return add(op::store, operand, nullptr, static_cast<uint32_t>(a), offset);
}

[[gnu::flatten]] uint32_t builder::clear(uint32_t address, uint64_t bytes) {
  uint32_t operand[1] = {address};
  return add(op::clear, operand, nullptr, 0, bytes);
}

[[gnu::flatten]] uint32_t builder::copy(uint32_t destination, uint32_t source, uint64_t bytes) {
  uint32_t operand[2] = {destination, source};
  return add(op::copy, operand, nullptr, 0, bytes);
}

[[gnu::flatten]] uint32_t builder::check(uint32_t condition, uint32_t halt) {
  uint32_t operand[1] = {condition};
  return add(op::check, operand, nullptr, halt, 0);
}

[[gnu::flatten]] uint32_t builder::terminate(op kind, std::span<const uint32_t> operand_list, uint32_t aux) {
  if (closed) return 0;
  closed = true;
  return code.append_inline(at, kind, operand_list, {}, aux, 0, pos);
}

[[gnu::flatten]] uint32_t builder::jump(uint32_t target) {
  uint32_t i = terminate(op::jump, {}, 0);
  if (i == 0) return 0;
  code.insts[i].aux = code.add_edge(i, target);
  return i;
}

[[gnu::flatten]] uint32_t builder::branch(uint32_t condition, uint32_t yes, uint32_t no) {
  uint32_t operand[1] = {condition};
  uint32_t i = terminate(op::branch, operand, 0);
  if (i == 0) return 0;
  code.insts[i].aux = code.add_edge(i, yes);
  code.add_edge(i, no);
  return i;
}

uint32_t builder::ret(std::span<const uint32_t> operand_list) { return terminate(op::ret, operand_list, 0); }

uint32_t builder::trap(uint32_t halt) { return terminate(op::trap, {}, halt); }

uint32_t builder::unreachable() { return terminate(op::unreachable, {}, 0); }

[[gnu::flatten]] void builder::finish() {
  const uint32_t n = static_cast<uint32_t>(code.blocks.size());
  // Most blocks have ended and been sealed by now: only the others are
  // switched to or sealed. Blocks that sealing adds lie past those walked.
  grow_sealed();
  for (uint32_t b = 0; b < n; ++b) {
    if (!ends(b)) {
      switch_to(b);
      unreachable();
    }
    if (!sealed[b]) seal(b);
  }
  // The builder stands at the last block walked, ended.
  if (n != 0) {
    at = n - 1;
    closed = true;
  }
  code.forget_order();
  code.drop_unreached();
  code.drop_lone_params();
}

}  // namespace compiler::intermediate
