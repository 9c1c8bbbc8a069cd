// Cell splitting: the lowering reuses one unnamed temporary cell for values
// that have nothing to do with each other, and inlining brings in the
// callee's cells, so one cell may carry several independent live ranges.
// A range begins where every byte of the cell that is ever used is written
// (one store, clear or copy, or a run of partial writes with no read of the
// cell between them); one that ends in the block where it began (at the
// next beginning, or at the block's end when the cell is not live there)
// gets a cell of its own, so that promotion can judge each range alone.
#include "compiler/optimizer/split.h"

#include <algorithm>

namespace compiler::intermediate {

using optimizer::split_mask;
using optimizer::splitting;

namespace {

// The bytes an access moves.
uint64_t width_of(const inst& i) { return access_width(i.aux & 0xFF); }

bool is_call_like(op kind) {
  switch (kind) {
    case op::call:
    case op::call_trait:
    case op::call_value:
    case op::call_c:
    case op::equal:
    case op::format_value: return true;
    default: return false;
  }
}

// The candidate an instruction writes and the bytes it writes there.
struct written_bytes {
  uint32_t candidate = none_id;
  uint64_t from = 0;
  uint64_t to = 0;
};

written_bytes writes_of(const code& body, const splitting& s, uint32_t instruction) {
  const inst& i = body.insts[instruction];
  if (i.argc == 0) return {};
  uint32_t k = s.place_of(body.arg(instruction, 0));
  if (k == none_id) return {};
  switch (i.kind) {
    case op::store: return {k, i.imm, i.imm + width_of(i)};
    case op::clear:
    case op::copy: return {k, 0, i.imm};
    default: return {};
  }
}

// Calls `use(value)` for every value the instruction reads: its operands,
// then its edges' arguments.
template <class F>
void each_read(const code& body, uint32_t instruction, F use) {
  for (read_walk r = body.reads_of(instruction); r.more();) use(r.next());
}

}  // namespace

void code::find_splittable(splitting& s) const {
  const uint32_t count = static_cast<uint32_t>(cells.size());
  auto refused = scratch_list<uint8_t>(count, 0);
  auto needed = scratch_list<uint64_t>(count, 0);
  auto reads = scratch_list<uint32_t>(count, 0);
  for (uint32_t c = 0; c < count; ++c) {
    if ((cells[c].kind != ck::temporary && cells[c].kind != ck::inlined) || cells[c].name != 0) refused[c] = 1;
  }
  // With every cell refused already there is nothing to find in the body.
  if (std::find(refused.begin(), refused.end(), uint8_t{0}) == refused.end()) return;
  for (code_walk w = code_walk::over(*this); w.more(); w.next()) {
    const inst& i = insts[w.at];
    const uint32_t argc = i.argc;
    uint32_t position = 0;
    for (read_walk r = reads_of(w.at); r.more(); ++position) {
      const bool in_edges = position >= argc;
      auto found = s.addresses->cell(r.next());
      if (!found || *found >= count || refused[*found] != 0) continue;
      const uint32_t c = *found;
      uint64_t e = 0;
      bool ok = false;
      if (!in_edges) {
        switch (i.kind) {
          case op::load:
          case op::store:
            e = i.imm + width_of(i);
            ok = position == 0;
            break;
          case op::copy: {
            // A copy between two addresses of the same cell would read the
            // range it begins.
            e = i.imm;
            if (argc != 2) break;
            auto other = s.addresses->cell(arg(w.at, position == 0 ? 1 : 0));
            ok = !(other && *other == c);
            break;
          }
          case op::clear:
            e = i.imm;
            ok = position == 0;
            break;
          case op::forget:
          case op::check: ok = true; break;
          default:
            if (is_call_like(i.kind)) {
              e = cells[c].size;
              ok = cells[c].kind == ck::temporary;
            }
            break;
        }
      }
      if (ok) {
        needed[c] = std::max(needed[c], e);
        ++reads[c];
      } else {
        refused[c] = 1;
      }
    }
  }
  s.place.assign(count, none_id);
  for (uint32_t c = 0; c < count; ++c) {
    if (refused[c] != 0 || needed[c] == 0) continue;
    s.place[c] = static_cast<uint32_t>(s.cells.size());
    s.cells.push_back(c);
    s.extent.push_back(needed[c]);
    s.left.push_back(reads[c]);
  }
  s.words = (s.cells.size() + 63) / 64;
}

void code::find_beginnings(splitting& s, uint32_t block, uint32_t r) const {
  for (uint32_t at = blocks[block].first; at != 0; at = insts[at].next) {
    const written_bytes written = writes_of(*this, s, at);
    uint32_t position = 0;
    each_read(*this, at, [&](uint32_t v) {
      const uint32_t k = s.place_of(v);
      const bool destination = position++ == 0 && written.candidate != none_id;
      if (k == none_id || destination) return;
      // A read ends any run of partial writes.
      s.enter(k, r);
      s.pending[k] = 0;
      s.covered[k] = 0;
    });
    if (written.candidate == none_id) continue;
    const uint32_t k = written.candidate;
    s.enter(k, r);
    const uint64_t n = s.extent[k];
    if (written.from == 0 && written.to >= n) {
      s.begins[at] = 1;
      s.pending[k] = 0;
      s.covered[k] = 0;
    } else if (n <= 64) {
      if (s.pending[k] == 0) s.pending[k] = at;
      s.covered[k] |= split_mask(written.from, written.to);
      if (s.covered[k] == split_mask(0, n)) {
        s.begins[s.pending[k]] = 1;
        s.pending[k] = 0;
        s.covered[k] = 0;
      }
    }
  }
}

void code::find_live_out(splitting& s, std::span<const uint32_t> order) const {
  const uint64_t words = s.words;
  const size_t size = words * blocks.size();
  auto gen = scratch_list<uint64_t>(size, 0);
  auto kill = scratch_list<uint64_t>(size, 0);
  auto live_in = scratch_list<uint64_t>(size, 0);
  s.live_out.assign(size, 0);
  auto has = [&](const scratch_vector<uint64_t>& set, uint32_t b, uint32_t k) {
    return (set[b * words + k / 64] >> (k % 64) & 1) != 0;
  };
  auto put = [&](scratch_vector<uint64_t>& set, uint32_t b, uint32_t k) {
    set[b * words + k / 64] |= uint64_t(1) << (k % 64);
  };
  for (uint32_t b : order) {
    for (uint32_t at = blocks[b].first; at != 0; at = insts[at].next) {
      uint32_t k = none_id;
      if (s.begins[at] != 0) {
        k = writes_of(*this, s, at).candidate;
        if (k != none_id && !has(gen, b, k)) put(kill, b, k);
      }
      each_read(*this, at, [&](uint32_t v) {
        const uint32_t j = s.place_of(v);
        if (j != none_id && j != k && !has(kill, b, j)) put(gen, b, j);
      });
    }
  }
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t n = order.size(); n-- > 0;) {
      const uint32_t b = order[n];
      uint64_t* out = s.live_out.data() + b * words;
      if (uint32_t last = blocks[b].last; last != 0) {
        auto [first, end] = edges_of(last);
        for (uint32_t e = first; e < end; ++e) {
          const uint64_t* in = live_in.data() + edges[e].target * words;
          for (uint64_t w = 0; w < words; ++w) out[w] |= in[w];
        }
      }
      for (uint64_t w = 0; w < words; ++w) {
        const uint64_t fresh = gen[b * words + w] | (out[w] & ~kill[b * words + w]);
        if (fresh != live_in[b * words + w]) {
          live_in[b * words + w] = fresh;
          changed = true;
        }
      }
    }
  }
}

bool code::split_block(splitting& s, uint32_t block, uint32_t r) {
  bool split = false;
  auto begun = scratch_list<uint32_t>();
  for (uint32_t at = blocks[block].first; at != 0; at = insts[at].next) {
    // A cell made by a split is put first in block 0, before the walk.
    if (at < s.begins.size() && s.begins[at] != 0) {
      const uint32_t k = writes_of(*this, s, at).candidate;
      if (s.round[k] == r) {
        // The range that began earlier in this block ends here.
        split |= split_value(s, k);
      } else {
        s.round[k] = r;
        begun.push_back(k);
      }
      s.heads[k] = 0;
    }
    const inst& i = insts[at];
    for (uint32_t position = 0; position < i.argc; ++position) {
      const uint32_t j = s.place_of(arg(at, position));
      if (j == none_id || s.round[j] != r) continue;
      s.uses.push_back(uint64_t(at) << 32 | position);
      s.links.push_back(s.heads[j]);
      s.heads[j] = static_cast<uint32_t>(s.uses.size());
    }
  }
  for (uint32_t k : begun) {
    if (!s.live_at_end(block, k)) split |= split_value(s, k);
  }
  return split;
}

bool code::split_value(splitting& s, uint32_t candidate) {
  if (s.heads[candidate] == 0) return false;
  // A range that holds every use the cell has left keeps the cell: moving
  // it would change nothing, and a second run would move it again.
  uint32_t moved = 0;
  for (uint32_t use = s.heads[candidate]; use != 0; use = s.links[use - 1]) ++moved;
  if (moved >= s.left[candidate]) return false;
  s.left[candidate] -= moved;
  const cell old = cells[s.cells[candidate]];
  const uint32_t fresh = add_cell(old.size, old.align, old.kind, old.name);
  const vt word[1] = {vt::word};
  const uint32_t made = detached(op::cell, {}, word, fresh, 0, 0, 0);
  put_first(0, made);
  const uint32_t address = insts[made].result;
  for (uint32_t use = s.heads[candidate]; use != 0; use = s.links[use - 1]) {
    const uint64_t slot = s.uses[use - 1];
    operands[insts[slot >> 32].args + static_cast<uint32_t>(slot)] = address;
  }
  return true;
}

bool code::split_cells() {
  if (cells.empty()) return false;
  scratch_scope scope;
  return split_cells(make_cell_table());
}

bool code::split_cells(const cell_table& addresses) {
  if (cells.empty() || !addresses.any) return false;
  scratch_scope scope;
  splitting s;
  s.addresses = &addresses;
  find_splittable(s);
  if (s.cells.empty()) return false;

  auto order = scratch_list<uint32_t>();
  auto number = scratch_list<uint32_t>();
  block_order(order, number);
  const size_t candidates = s.cells.size();
  s.begins.assign(insts.size(), 0);
  s.round.assign(candidates, 0);
  s.pending.assign(candidates, 0);
  s.covered.assign(candidates, 0);
  s.heads.assign(candidates, 0);
  for (uint32_t p = 0; p < order.size(); ++p) find_beginnings(s, order[p], p + 1);
  find_live_out(s, order);
  std::fill(s.round.begin(), s.round.end(), 0);
  bool split = false;
  for (uint32_t p = 0; p < order.size(); ++p) split |= split_block(s, order[p], p + 1);
  return split;
}

}  // namespace compiler::intermediate
