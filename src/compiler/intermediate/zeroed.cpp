#include "compiler/intermediate/zeroed.h"

namespace compiler::intermediate {

namespace {

constexpr uint64_t all_words = ~uint64_t(0);

// The bits from `first` up to, not including, `last` (at most 64).
uint64_t word_bits(uint64_t first, uint64_t last) {
  if (last > 64) last = 64;
  if (first >= last) return 0;
  uint64_t upto = last == 64 ? all_words : (uint64_t(1) << last) - 1;
  return upto & ~((uint64_t(1) << first) - 1);
}

// The words a cell of `size` bytes has.
uint64_t cell_mask(uint64_t size) {
  if (size == 0) return 0;
  if (size > 512) return all_words;
  return word_bits(0, (size + 7) / 8);
}

// The whole words among the first `bytes` bytes of a cell.
uint64_t first_bytes(uint64_t bytes) { return word_bits(0, bytes / 8); }

}  // namespace

uint64_t cell_words_touched(uint64_t offset, uint64_t size) {
  if (size == 0 || offset / 8 >= 64) return 0;
  uint64_t end = offset + size;
  uint64_t last = end < offset ? 64 : (end + 7 < end ? 64 : (end + 7) / 8);
  return word_bits(offset / 8, last);
}

uint64_t cell_words_whole(uint64_t offset, uint64_t size) {
  uint64_t first = offset / 8 + (offset % 8 != 0 ? 1 : 0);
  uint64_t end = offset + size;
  uint64_t last = end < offset ? 64 : end / 8;
  if (last <= first || first >= 64) return 0;
  return word_bits(first, last);
}

std::vector<bool> zeroed_cells(const code& body, std::span<const uint32_t> order, std::span<const uint32_t> number,
                               std::span<const uint32_t> written) {
  uint32_t cells = static_cast<uint32_t>(body.cells.size());
  std::vector<bool> marked(cells, false);
  if (cells == 0) return marked;
  for (uint32_t c = 0; c < cells; ++c) {
    if (body.cells[c].size > 512) marked[c] = true;
  }
  scratch_scope scope;
  auto mask_of = scratch_list<uint64_t>(cells, 0);
  for (uint32_t c = 0; c < cells; ++c) mask_of[c] = cell_mask(body.cells[c].size);

  uint32_t blocks = static_cast<uint32_t>(body.blocks.size());
  auto written_by = [&](uint32_t i) -> uint64_t { return i < written.size() ? written[i] : 0; };
  // The cell whose address the value is, read off the instruction that
  // defines it rather than off a table of every value.
  auto cell_at = [&](uint32_t value) -> std::optional<uint32_t> {
    if (!body.is_value(value)) return std::nullopt;
    const origin& o = body.origins[value];
    if (o.param) return std::nullopt;
    const inst& d = body.insts[o.from];
    if (d.kind != op::cell || d.count == 0 || d.aux >= cells) return std::nullopt;
    return d.aux;
  };

  // What the instructions do to cells, in order: a read of words that must
  // have been written, or a write of words. Worked out once per block; the
  // passes replay them alone.
  struct effect {
    uint32_t cell;
    bool writes;
    uint64_t words;
  };
  auto effects = scratch_list<effect>();
  auto read = [&](uint32_t c, uint64_t words) { effects.push_back({c, false, words}); };
  auto write = [&](uint32_t c, uint64_t words) { effects.push_back({c, true, words}); };
  auto decode = [&](uint32_t id) {
    const inst& in = body.insts[id];
    bool addressed = in.kind == op::load || in.kind == op::store || in.kind == op::clear;
    std::optional<uint32_t> remembered;
    const std::span<const uint32_t> operands = body.args_of(id);
    for (uint32_t position = 0; position < operands.size(); ++position) {
      auto c = cell_at(operands[position]);
      if (!c) continue;
      if ((addressed && position == 0) || (in.kind == op::copy && position < 2)) continue;
      if (position + 1 == in.argc && written_by(id) != 0) {
        remembered = *c;
        continue;
      }
      read(*c, mask_of[*c]);
    }
    // An address handed along an edge goes out like any other read.
    for (auto [e, end] = body.edges_of(id); e < end; ++e)
      for (uint32_t v : body.edges[e].args)
        if (auto c = cell_at(v)) read(*c, mask_of[*c]);
    if (remembered) write(*remembered, first_bytes(written_by(id)));

    if (in.argc == 0) return;
    auto target = cell_at(body.arg(id, 0));
    switch (in.kind) {
      case op::load:
        if (target) read(*target, cell_words_touched(in.imm, access_width(in.aux)));
        break;
      case op::store:
        if (target) write(*target, cell_words_whole(in.imm, access_width(in.aux)));
        break;
      case op::copy: {
        if (in.argc < 2) break;
        auto source = cell_at(body.arg(id, 1));
        if (source) read(*source, cell_mask(in.imm));
        if (target) write(*target, first_bytes(in.imm));
        break;
      }
      case op::clear:
        if (target) write(*target, first_bytes(in.imm));
        break;
      default: break;
    }
  };
  auto effect_from = scratch_list<uint32_t>(blocks, 0);
  auto effect_to = scratch_list<uint32_t>(blocks, 0);
  auto decoded = scratch_list<uint8_t>(blocks, 0);
  for (uint32_t b : order) {
    if (b >= blocks || decoded[b] != 0) continue;
    decoded[b] = 1;
    effect_from[b] = static_cast<uint32_t>(effects.size());
    uint32_t walked = 0;
    for (uint32_t id = body.blocks[b].first; id != 0 && walked < body.insts.size(); id = body.insts[id].next, ++walked)
      decode(id);
    effect_to[b] = static_cast<uint32_t>(effects.size());
  }

  // Only a cell that something reads can need clearing, and cells do not
  // affect one another, so the passes follow those cells alone, renumbered
  // densely; most functions have none and are answered here.
  auto slot = scratch_list<uint32_t>(cells, none_id);
  auto tracked = scratch_list<uint32_t>();
  for (const effect& f : effects) {
    if (f.writes || f.words == 0 || marked[f.cell] || slot[f.cell] != none_id) continue;
    slot[f.cell] = static_cast<uint32_t>(tracked.size());
    tracked.push_back(f.cell);
  }
  const uint32_t live = static_cast<uint32_t>(tracked.size());
  if (live == 0) return marked;
  uint32_t kept = 0;
  for (uint32_t b : order) {
    if (b >= blocks || decoded[b] != 1) continue;
    decoded[b] = 2;
    uint32_t from = kept;
    for (uint32_t k = effect_from[b]; k < effect_to[b]; ++k) {
      effect f = effects[k];
      if (slot[f.cell] == none_id) continue;
      f.cell = slot[f.cell];
      effects[kept++] = f;
    }
    effect_from[b] = from;
    effect_to[b] = kept;
  }

  auto ends = scratch_list<uint64_t>(size_t(blocks) * live, all_words);
  auto work = scratch_list<uint64_t>(live, 0);
  auto reached = scratch_list<uint8_t>(live, 0);

  // A predecessor met before its successor in the first pass already holds
  // its final state; when every one is, a second pass would change nothing.
  auto seen = scratch_list<uint8_t>(blocks, 0);
  bool ahead = false;
  bool changed = true;
  uint32_t passes = 0;
  while (changed && passes < 64) {
    changed = false;
    ++passes;
    for (uint32_t b : order) {
      if (b >= blocks) continue;
      const block& here = body.blocks[b];
      for (uint32_t c = 0; c < live; ++c) work[c] = b == 0 ? 0 : all_words;
      for (uint32_t e : here.preds) {
        uint32_t s = body.edge_source(e);
        if (s >= blocks || s >= number.size() || number[s] == none_id) continue;
        if (seen[s] == 0) ahead = true;
        const uint64_t* at_end = ends.data() + size_t(s) * live;
        for (uint32_t c = 0; c < live; ++c) work[c] &= at_end[c];
      }
      for (uint32_t k = effect_from[b]; k < effect_to[b]; ++k) {
        const effect& f = effects[k];
        if (f.writes)
          work[f.cell] |= f.words;
        else if (f.words & ~work[f.cell])
          reached[f.cell] = 1;
      }
      uint64_t* at_end = ends.data() + size_t(b) * live;
      for (uint32_t c = 0; c < live; ++c) {
        if (at_end[c] != work[c]) {
          at_end[c] = work[c];
          changed = true;
        }
      }
      seen[b] = 1;
    }
    if (!ahead) changed = false;
  }
  for (uint32_t c = 0; c < live; ++c)
    if (reached[c] != 0) marked[tracked[c]] = true;
  if (changed) marked.assign(cells, true);
  return marked;
}

}  // namespace compiler::intermediate
