// Store merging, for the native back end: narrow stores that together fill
// one aligned 16-byte piece of a frame cell become one vector store of the
// values gathered by a `lanes` instruction. Only cells whose every use is a
// plain access through their own address take part, so every write to a
// piece is known.
#include <algorithm>
#include <tuple>

#include "compiler/intermediate/code.h"
#include "compiler/lanes.h"

namespace compiler::intermediate {

namespace {

// The size of the group's first store, or `fallback` for an empty group.
uint64_t stores_width(std::span<const touch> list, uint64_t fallback) {
  return list.empty() ? fallback : list.front().size;
}

// The `lanes` operation that builds a vector from one value per lane.
constexpr uint32_t lanes_from_values = lane_code::pack;

// Only a cell a vector store could fill is followed.
bool fillable(const cell& c) {
  return c.size >= 16 && (c.kind == ck::temporary || c.kind == ck::local || c.kind == ck::environment);
}

// A store that could be a lane of a merged one: the cell and 16-byte piece
// it writes in, its block, width, kind and offset.
struct lane_store {
  uint32_t cell = 0;
  uint32_t block = 0;
  uint64_t piece = 0;
  uint32_t width = 0;
  vt kind = vt::none;
  uint64_t offset = 0;

  auto key() const { return std::tie(cell, piece, block, width, kind); }
  bool operator<(const lane_store& o) const {
    return std::tie(cell, piece, block, width, kind, offset) <
           std::tie(o.cell, o.piece, o.block, o.width, o.kind, o.offset);
  }
};

// Bytes of a cell written otherwise than by such a store: a piece they
// reach is never merged.
struct cover {
  uint32_t cell = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
};

// Whether some piece of a fillable cell has two stores a merge could join,
// in one block, of one width and kind, at two offsets, and no other write
// reaching it. Every merge joins such a pair, so a body without one is left
// before the full search, which follows every use of every cell. The same
// walk fills `table`, which the search reads: the writes are looked at once
// it is whole, as a cell's address may be made after a write through it in
// the walk. A clear or copy of all of a cell, through an address made
// before it, reaches every piece of the cell: once each of the `open` cells
// a vector store could fill has one, no pair is left and the walk stops.
// Only the first 64 cells are followed so, a bit each.
bool has_lane_pair(const code& body, cell_table& table, uint32_t open) {
  table.of.assign(body.origins.size(), 0);
  scratch_scope scope;
  const inst* const all = body.insts.data();
  const uint32_t* const operand_words = body.operands.data();
  uint32_t* const writes = own_arena()->alloc_array<uint32_t>(body.insts.size());
  uint32_t write_count = 0;
  const uint32_t followed = std::min<uint32_t>(static_cast<uint32_t>(body.cells.size()), 64);
  uint64_t whole = 0;
  // `cell` and the writes lie in one short run of kinds: one test passes
  // over the rest.
  constexpr uint8_t first = static_cast<uint8_t>(op::cell), last = static_cast<uint8_t>(op::clear);
  static_assert(first < static_cast<uint8_t>(op::store) && static_cast<uint8_t>(op::store) < last &&
                first < static_cast<uint8_t>(op::copy) && static_cast<uint8_t>(op::copy) < last);
  uint32_t* const of = table.of.data();
  const size_t values = table.of.size();
  for (const block& b : body.blocks) {
    if (b.gone) continue;
    for (uint32_t i = b.first; i != 0; i = all[i].next) {
      const inst& in = all[i];
      if (static_cast<uint8_t>(static_cast<uint8_t>(in.kind) - first) > last - first) continue;
      if (in.kind == op::cell) {
        table.note(in);
      } else if ((in.kind == op::store || in.kind == op::clear || in.kind == op::copy) && in.argc != 0) {
        writes[write_count++] = i;
        if (in.kind == op::store) continue;
        const uint32_t v = operand_words[in.args];
        if (v >= values || of[v] == 0) continue;
        const uint32_t c = of[v] - 1;
        if (c >= followed || (whole >> c & 1) != 0 || !fillable(body.cells[c]) || in.imm < body.cells[c].size)
          continue;
        whole |= uint64_t(1) << c;
        if (--open == 0) return false;
      }
    }
  }
  if (!table.any) return false;
  auto stores = scratch_list<lane_store>();
  auto covers = scratch_list<cover>();
  stores.reserve(write_count);
  covers.reserve(write_count);
  for (uint32_t k = 0; k < write_count; ++k) {
    const inst& in = all[writes[k]];
    const std::optional<uint32_t> c = table.cell(operand_words[in.args]);
    if (!c || *c >= body.cells.size() || !fillable(body.cells[*c])) continue;
    if (in.kind != op::store) {
      covers.push_back({*c, 0, in.imm});
      continue;
    }
    const uint32_t width = access_width(in.aux);
    const uint64_t offset = in.imm;
    if (static_cast<access>(in.aux) != access::bytes && (width == 4 || width == 8) && offset % width == 0 &&
        offset % 16 + width <= 16)
      stores.push_back({*c, in.block, offset / 16, width, value_type_of(in.aux), offset});
    else
      covers.push_back({*c, offset, width});
  }
  if (stores.size() < 2) return false;
  std::sort(stores.begin(), stores.end());
  for (size_t k = 1; k < stores.size(); ++k) {
    const lane_store& s = stores[k];
    if (s.key() != stores[k - 1].key() || s.offset == stores[k - 1].offset) continue;
    const uint64_t lo = s.piece * 16, hi = lo + 16;
    if (hi > body.cells[s.cell].size) continue;
    bool reached = false;
    for (const cover& w : covers)
      if (w.cell == s.cell && !(w.offset >= hi || w.offset + w.size <= lo)) reached = true;
    if (!reached) return true;
  }
  return false;
}

}  // namespace

bool code::merge_stores() {
  if (!vectors || cells.empty()) return false;
  // Most bodies have no cell a vector store could fill.
  uint32_t wide = 0;
  for (const cell& c : cells) wide += fillable(c) ? 1 : 0;
  if (wide == 0) return false;
  cell_table table;
  if (!has_lane_pair(*this, table, wide)) return false;

  // The touches of each such cell, in the order they are met, until a use
  // of its address other than an access rules it out.
  auto touches = scratch_list<scratch_vector<touch>>();
  touches.reserve(cells.size());
  for (size_t c = 0; c < cells.size(); ++c) touches.push_back(scratch_list<touch>());
  auto mergeable = scratch_list<uint8_t>(cells.size(), 0);
  uint32_t left = 0;
  for (size_t c = 0; c < cells.size(); ++c) {
    mergeable[c] = fillable(cells[c]) ? 1 : 0;
    left += mergeable[c];
  }
  // Once the last such cell is ruled out there is nothing to merge.
  auto rule_out = [&](uint32_t c) {
    if (mergeable[c] == 0) return false;
    mergeable[c] = 0;
    return --left == 0;
  };
  for (uint32_t b = 0; b < blocks.size(); ++b) {
    if (blocks[b].gone) continue;
    for (uint32_t i = blocks[b].first; i != 0; i = insts[i].next) {
      const inst& in = insts[i];
      std::span<const uint32_t> read = args_of(i);
      for (uint32_t k = 0; k < read.size(); ++k) {
        const std::optional<uint32_t> c = table.cell(read[k]);
        if (!c || *c >= cells.size() || mergeable[*c] == 0) continue;
        const access how = static_cast<access>(in.aux);
        if (in.kind == op::load && k == 0) {
          touches[*c].push_back({i, in.imm, access_width(in.aux), false, access::bytes});
        } else if (in.kind == op::store && k == 0) {
          touches[*c].push_back({i, in.imm, access_width(in.aux), true, how});
        } else if (in.kind == op::clear && k == 0) {
          touches[*c].push_back({i, 0, in.imm, true, access::bytes});
        } else if (in.kind == op::copy && k < 2) {
          touches[*c].push_back({i, 0, in.imm, k == 0, access::bytes});
        } else if (in.kind == op::ret) {
          touches[*c].push_back({i, 0, cells[*c].size, false, access::bytes});
        } else if (rule_out(*c)) {
          return false;
        }
      }
      if (!op_ends(in.kind)) continue;
      auto [first, end] = edges_of(i);
      for (uint32_t e = first; e < end && e < edges.size(); ++e)
        for (uint32_t v : edges[e].args) {
          const std::optional<uint32_t> c = table.cell(v);
          if (c && *c < cells.size() && rule_out(*c)) return false;
        }
    }
  }

  auto positions = scratch_list<uint32_t>(insts.size(), 0);
  for (uint32_t b = 0; b < blocks.size(); ++b) {
    if (blocks[b].gone) continue;
    uint32_t n = 0;
    for (uint32_t i = blocks[b].first; i != 0; i = insts[i].next) positions[i] = n++;
  }

  rewrite edit = rewrite::new_();
  zero_values zeros;
  for (uint32_t c = 0; c < cells.size(); ++c) {
    if (mergeable[c] == 0) continue;
    for (uint64_t lo = 0; lo + 16 <= cells[c].size; lo += 16) merge_region(touches[c], positions, lo, lo + 16, edit, zeros);
  }
  apply(edit);
  return edit.changed;
}

void code::merge_region(std::span<const touch> list, std::span<const uint32_t> positions, uint64_t lo, uint64_t hi,
                        rewrite& edit, zero_values& zeros) {
  auto group = scratch_list<touch>();
  for (const touch& t : list) {
    if (!t.writes || t.offset >= hi || t.offset + t.size <= lo) continue;
    if (t.how == access::bytes || t.offset < lo || t.offset + t.size > hi) return;
    const uint64_t width = stores_width(group, t.size);
    if (!group.empty() && insts[t.at].block != insts[group.front().at].block) return;
    if (t.size != width || (t.size != 4 && t.size != 8)) return;
    // A store between lanes would fill no lane whole.
    if ((t.offset - lo) % width != 0) return;
    if (!group.empty() && value_type_of(t.how) != value_type_of(group.front().how)) return;
    for (const touch& g : group)
      if (g.offset == t.offset) return;
    group.push_back(t);
  }
  if (group.size() < 2) return;

  uint32_t first = positions[group.front().at], last = first;
  uint32_t at_last = group.front().at;
  for (const touch& g : group) {
    first = std::min(first, positions[g.at]);
    if (positions[g.at] >= last) {
      last = positions[g.at];
      at_last = g.at;
    }
  }
  const uint32_t block = insts[at_last].block;
  for (const touch& t : list) {
    if (t.writes || t.offset >= hi || t.offset + t.size <= lo || insts[t.at].block != block) continue;
    if (positions[t.at] > first && positions[t.at] < last) return;
  }

  // Lanes no store fills are never written in the function, so they read
  // as zero and the vector keeps them zero.
  const uint64_t width = group.front().size;
  const bool real = value_type_of(group.front().how) == vt::real;
  const uint64_t count = 16 / width;
  uint32_t lanes[4] = {0, 0, 0, 0};
  for (const touch& g : group) lanes[(g.offset - lo) / width] = arg(g.at, 1);
  for (uint64_t k = 0; k < count; ++k)
    if (lanes[k] == 0) lanes[k] = zeros.of(*this, real ? vt::real : vt::word);
  const uint64_t lane = width == 4 ? (real ? compiler::lane::f32 : compiler::lane::u32)
                                   : (real ? compiler::lane::f64 : compiler::lane::u64);
  const vt result[1] = {vt::v128};
  const uint32_t gather = detached(op::lanes, std::span<const uint32_t>(lanes, count), result, lanes_from_values,
                                   16 * 256 + lane, insts[at_last].at, site_of(at_last));
  link_before(gather, at_last);
  const uint32_t operands[2] = {arg(at_last, 0), insts[gather].result};
  become(at_last, op::store, operands, static_cast<uint32_t>(access::v128), lo);
  for (const touch& g : group)
    if (g.at != at_last) edit.remove(g.at);
  edit.changed = true;
}

}  // namespace compiler::intermediate
