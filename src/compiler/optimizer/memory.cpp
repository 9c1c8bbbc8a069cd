// Memory cleanup: the memory work on frame cells that cannot matter.
//
// For each cell of at most 512 bytes the pass knows which of its 8-byte
// words hold zero at the current point (bit k of a word mask stands for
// bytes 8k to 8k + 7). Loads of zero words become the zero constant, zero
// stores and clears of zero words go, a copy from zero words becomes a
// clear, and a clear that is wholly overwritten in its block before
// anything reads the cell goes. Facts cross into a block from predecessors
// walked before it in reverse postorder when the table of block-end facts
// stays small; there is no fixed point, so a loop header starts with
// nothing known. Then a result copied into the returned cell just before
// `ret` is returned from where it was copied.
//
// Last, a store into the globals area that a later store of the same block
// overwrites before anything may read it goes. Plain accesses to a global
// are ordered with other threads only through calls and atomics, which end
// the search, so no thread that does not race can see the dropped value.
#include <algorithm>

#include "compiler/intermediate/code.h"
#include "compiler/lowerer.h"
#include "compiler/optimizer/alias.h"

namespace compiler::intermediate {

namespace {

constexpr uint64_t all_words = ~uint64_t(0);

// The largest cell whose words are tracked: 64 words of 8 bytes.
constexpr uint64_t tracked_bytes = 512;

// The most block-end masks kept for facts to cross blocks (8 MiB).
constexpr uint64_t dense_limit = 1048576;

// How many additions an address is followed through to its base.
constexpr uint32_t base_steps = 8;

// Bits a to b - 1.
uint64_t words_between(uint64_t a, uint64_t b) {
  if (a >= 64 || b <= a) return 0;
  uint64_t upto = b >= 64 ? all_words : (uint64_t(1) << b) - 1;
  return upto & ~((uint64_t(1) << a) - 1);
}

// Whether [offset, offset + size) reaches past the tracked bytes; the sum
// is not formed, so a huge offset cannot wrap into the tracked range.
bool beyond_tracked(uint64_t offset, uint64_t size) {
  return offset > tracked_bytes || size > tracked_bytes - offset;
}

// The words that any byte of [offset, offset + size) lies in; all of them
// when the bytes reach past the tracked ones.
uint64_t touched_words(uint64_t offset, uint64_t size) {
  if (size == 0) return 0;
  if (beyond_tracked(offset, size)) return all_words;
  return words_between(offset / 8, (offset + size - 1) / 8 + 1);
}

// The words that [offset, offset + size) covers completely; none when the
// bytes reach past the tracked ones.
uint64_t whole_words(uint64_t offset, uint64_t size) {
  if (beyond_tracked(offset, size)) return 0;
  return words_between((offset + 7) / 8, (offset + size) / 8);
}

// The bytes a load or store moves; 0 for an access outside the table.
uint64_t access_bytes(uint32_t aux) { return access_width(aux & 0xFF); }

}  // namespace

struct code::memory_known {
  cell_table addresses;
  scratch_vector<uint8_t> escaped = scratch_list<uint8_t>();
  scratch_vector<uint32_t> place = scratch_list<uint32_t>();  // per cell: its tracked index, none_id for none
  scratch_vector<uint32_t> cells = scratch_list<uint32_t>();  // per tracked index: the cell
  scratch_vector<uint32_t> exposed = scratch_list<uint32_t>();  // the tracked indexes of escaping cells
  scratch_vector<uint64_t> zero = scratch_list<uint64_t>();     // the words known zero here
  scratch_vector<uint32_t> clears = scratch_list<uint32_t>();   // the pending clear, 0 for none
  scratch_vector<uint64_t> cleared = scratch_list<uint64_t>();  // the words the pending clear writes
  scratch_vector<uint64_t> covered = scratch_list<uint64_t>();  // the words overwritten since it
  bool pending = false;  // some clear was noted since `clears` was last emptied
  uint32_t loose_stores = 0;  // the stores walked whose address is not a cell's
  // Block × tracked: `zero` at each block end. Only the rows of walked
  // blocks are read, each written first, so the rows are never cleared.
  std::span<uint64_t> ends;
  scratch_vector<uint8_t> walked = scratch_list<uint8_t>();     // per block, when dense
  zero_values zeros;

  uint32_t tracked() const { return static_cast<uint32_t>(cells.size()); }
  bool dense() const { return !walked.empty(); }

  // The tracked index of the cell whose address the value is.
  std::optional<uint32_t> followed(uint32_t value) const {
    auto c = addresses.cell(value);
    if (!c || *c >= place.size() || place[*c] == none_id) return std::nullopt;
    return place[*c];
  }
  // Whether the value is the address of a cell that is not tracked.
  bool untracked_cell(uint32_t value) const { return addresses.cell(value) && !followed(value); }

  // The pending clear of the cell is needed.
  void read(uint32_t t) { clears[t] = 0; }
  void read_escaped() {
    for (uint32_t t : exposed) clears[t] = 0;
  }
  void forget_escaped() {
    for (uint32_t t : exposed) zero[t] = 0;
  }

  // The words of the mask are overwritten; a pending clear overwritten
  // whole before any read goes.
  void cover(uint32_t t, uint64_t mask, rewrite& edit) {
    if (clears[t] == 0) return;
    covered[t] |= mask;
    if ((cleared[t] & ~covered[t]) != 0) return;
    edit.remove(clears[t]);
    clears[t] = 0;
  }

  void clear(uint32_t t, uint32_t instruction, uint64_t size, rewrite& edit) {
    uint64_t whole = whole_words(0, size);
    cover(t, whole, edit);
    clears[t] = instruction;
    pending = true;
    cleared[t] = touched_words(0, size);
    covered[t] = 0;
    zero[t] |= whole;
  }
};

bool code::zero_bits(uint32_t value) const {
  const uint32_t d = defining(value);
  if (d == 0) return false;
  const inst& i = insts[d];
  return i.kind == op::vzero || ((i.kind == op::iconst || i.kind == op::fconst) && i.imm == 0);
}

bool code::outside_cells(uint32_t address) const {
  uint32_t value = address;
  for (uint32_t step = 0;; ++step) {
    uint32_t d = defining(value);
    if (d == 0) return is_value(value) && origins[value].param && origins[value].from == 0;
    op kind = insts[d].kind;
    if (kind == op::global || kind == op::datum || kind == op::allocate) return true;
    if (kind != op::add || insts[d].argc == 0 || step == base_steps) return false;
    value = arg(d, 0);
  }
}

void code::begin_memory(memory_known& known, uint32_t b) const {
  const uint32_t n = known.tracked();
  if (known.pending) {
    std::fill(known.clears.begin(), known.clears.end(), 0);
    known.pending = false;
  }
  const block& here = blocks[b];
  if (b == 0 && here.preds.size() == 0) {
    // The back ends zero a temporary, local or environment cell at entry
    // when something may read it first; a parameter cell holds what the
    // caller passed, and inlined or undefined cells hold what came before.
    for (uint32_t t = 0; t < n; ++t) {
      const cell& c = cells[known.cells[t]];
      bool fresh = c.kind == ck::temporary || c.kind == ck::local || c.kind == ck::environment;
      known.zero[t] = fresh ? touched_words(0, c.size) : 0;
    }
    return;
  }
  // The words zero at the end of every predecessor, when each was walked;
  // none otherwise.
  bool crossing = known.dense() && here.preds.size() != 0;
  for (size_t k = 0; k < here.preds.size() && crossing; ++k) {
    uint32_t from = edge_source(here.preds[k]);
    crossing = from < known.walked.size() && known.walked[from] != 0;
  }
  if (!crossing) {
    std::fill(known.zero.begin(), known.zero.end(), 0);
    return;
  }
  uint64_t* zero = known.zero.data();
  const uint64_t* first = known.ends.data() + size_t(edge_source(here.preds[0])) * n;
  std::copy(first, first + n, zero);
  for (size_t k = 1; k < here.preds.size(); ++k) {
    const uint64_t* at_end = known.ends.data() + size_t(edge_source(here.preds[k])) * n;
    for (uint32_t t = 0; t < n; ++t) zero[t] &= at_end[t];
  }
}

void code::walk_memory(memory_known& known, uint32_t b, std::span<const uint64_t> writes, rewrite& edit) {
  const uint32_t* of = known.addresses.of.data();
  const size_t known_values = known.addresses.of.size();
  // The zero constants made on the way go to the head of the entry block,
  // behind any walk: no block grows ahead of it, and the bound is read once.
  const size_t bound = insts.size();
  uint32_t walked = 0;
  for (uint32_t at = blocks[b].first; at != 0 && walked < bound; ++walked) {
    const inst& i = insts[at];
    const uint32_t next = i.next;
    switch (i.kind) {
      case op::load: memory_load(known, at, edit); break;
      case op::store: memory_store(known, at, edit); break;
      case op::copy: memory_copy(known, at, edit); break;
      case op::clear: memory_clear(known, at, edit); break;
      default: {
        const uint64_t written = at < writes.size() ? writes[at] : 0;
        // Most instructions neither touch memory nor read a cell's address:
        // `memory_other` would do nothing for them.
        const uint8_t traits = op_traits(i.kind);
        bool quiet = written == 0 && (traits & (trait::reads | trait::writes)) == 0;
        // The operands are read afresh: a copy turned into a clear may have
        // moved them.
        const uint32_t* values = operands.data() + i.args;
        for (uint32_t k = 0; k < i.argc && quiet; ++k) {
          const uint32_t value = values[k];
          quiet = value >= known_values || of[value] == 0;
        }
        // Nor does it for a block's end whose edges pass no cell's address,
        // as most pass nothing.
        if (quiet && (traits & trait::ends) != 0) {
          auto [first, end] = edges_of(at);
          for (uint32_t e = first; e < end && quiet; ++e) {
            for (uint32_t value : edges[e].args) quiet = quiet && (value >= known_values || of[value] == 0);
          }
        }
        if (!quiet) memory_other(known, at, written, edit);
        break;
      }
    }
    at = next;
  }
}

void code::memory_load(memory_known& known, uint32_t at, rewrite& edit) {
  const inst& i = insts[at];
  if (i.argc == 0) return;
  const uint32_t address = arg(at, 0);
  if (auto t = known.followed(address)) {
    known.read(*t);
    uint64_t width = access_bytes(i.aux);
    uint64_t touched = width == 0 ? all_words : touched_words(i.imm, width);
    if (i.result != 0 && (touched & ~known.zero[*t]) == 0) {
      forward_to(at, known.zeros.of(*this, type_of(i.result)), edit);
    }
    return;
  }
  if (known.untracked_cell(address) || outside_cells(address)) return;
  known.read_escaped();
}

void code::memory_store(memory_known& known, uint32_t at, rewrite& edit) {
  const inst& i = insts[at];
  if (i.argc < 2) return;
  const uint32_t address = arg(at, 0);
  if (auto t = known.followed(address)) {
    uint64_t width = access_bytes(i.aux);
    uint64_t touched = width == 0 ? all_words : touched_words(i.imm, width);
    uint64_t whole = width == 0 ? 0 : whole_words(i.imm, width);
    if (zero_bits(arg(at, 1))) {
      if ((touched & ~known.zero[*t]) == 0) {
        edit.remove(at);
        return;
      }
      known.zero[*t] |= whole;
    } else {
      known.zero[*t] &= ~touched;
    }
    known.cover(*t, whole, edit);
    return;
  }
  if (known.untracked_cell(address)) return;
  ++known.loose_stores;
  if (outside_cells(address)) return;
  known.forget_escaped();
}

void code::memory_clear(memory_known& known, uint32_t at, rewrite& edit) {
  const inst& i = insts[at];
  if (i.argc == 0) return;
  const uint32_t address = arg(at, 0);
  if (auto t = known.followed(address)) {
    if ((touched_words(0, i.imm) & ~known.zero[*t]) == 0) {
      edit.remove(at);
      return;
    }
    known.clear(*t, at, i.imm, edit);
    return;
  }
  if (known.untracked_cell(address) || outside_cells(address)) return;
  known.forget_escaped();
}

void code::memory_copy(memory_known& known, uint32_t at, rewrite& edit) {
  if (insts[at].argc < 2) return;
  const uint32_t destination = arg(at, 0), source = arg(at, 1);
  const uint64_t size = insts[at].imm;
  const uint64_t touched = touched_words(0, size);
  bool zero_source = false;
  if (auto s = known.followed(source)) {
    zero_source = (touched & ~known.zero[*s]) == 0;
    if (!zero_source) known.read(*s);
  } else if (!known.addresses.cell(source) && !outside_cells(source)) {
    known.read_escaped();
  }
  auto d = known.followed(destination);
  if (zero_source) {
    if (d && (touched & ~known.zero[*d]) == 0) {
      edit.remove(at);
      return;
    }
    const uint32_t operand[] = {destination};
    become(at, op::clear, operand, 0, size);
    edit.changed = true;
    if (d) {
      known.clear(*d, at, size, edit);
      return;
    }
  }
  if (d) {
    known.zero[*d] &= ~touched;
    known.cover(*d, whole_words(0, size), edit);
    return;
  }
  if (known.untracked_cell(destination) || outside_cells(destination)) return;
  known.forget_escaped();
}

void code::memory_other(memory_known& known, uint32_t at, uint64_t written, rewrite& edit) {
  const inst& i = insts[at];
  const uint32_t argc = i.argc;
  // The operands and then a block end's edge arguments, straight from the
  // tables: most instructions read no cell address at all.
  const uint32_t* read = operands.data() + i.args;
  for (uint32_t position = 0; position < argc; ++position) {
    auto t = known.followed(read[position]);
    if (!t) continue;
    // The last operand of a call with a result in memory is where the
    // result goes, not something the call reads.
    if (written != 0 && position + 1 == argc) continue;
    known.read(*t);
    known.zero[*t] = 0;
  }
  if (op_ends(i.kind)) {
    auto [first, end] = edges_of(at);
    for (uint32_t e = first; e < end; ++e) {
      for (uint32_t value : edges[e].args) {
        if (auto t = known.followed(value)) known.read(*t);
      }
    }
  }
  const uint8_t traits = op_traits(i.kind);
  if ((traits & trait::reads) != 0) known.read_escaped();
  if ((traits & trait::writes) != 0) known.forget_escaped();
  if (written == 0 || argc == 0) return;
  if (auto t = known.followed(arg(at, argc - 1))) {
    known.zero[*t] = 0;
    known.cover(*t, whole_words(0, written), edit);
  }
}

void code::forward_returns(rewrite& edit) {
  if (returned == 0) return;
  for (uint32_t b = 0; b < blocks.size(); ++b) {
    if (blocks[b].gone || blocks[b].last == 0) continue;
    const uint32_t last = blocks[b].last;
    if (insts[last].kind != op::ret || insts[last].argc != 1) continue;
    const uint32_t copied = before(last);
    if (copied == 0 || insts[copied].kind != op::copy || insts[copied].argc < 2) continue;
    const uint32_t into = arg(copied, 0), from = arg(copied, 1), given = arg(last, 0);
    if (insts[copied].imm < returned || from == given) continue;
    if (into != given && (cell_of(into) == none_id || cell_of(into) != cell_of(given))) continue;
    // The return copies nothing from a null address, where the copy halts;
    // only an address known not to be null may be returned instead.
    if (!checked_address(copied, from)) continue;
    const uint32_t operand[] = {from};
    become(last, op::ret, operand, insts[last].aux, insts[last].imm);
    edit.remove(copied);
  }
}

namespace {

// The most stores into the globals area a block's walk waits on at once.
constexpr size_t pending_bound = 16;

// A store into the globals area that nothing has read since.
struct pending_store {
  uint32_t at = 0;
  optimizer::region place;
};

// Whether the region is a fixed run of bytes of the globals area.
bool fixed_global(const optimizer::region& r) {
  return r.kind == optimizer::base_kind::global && r.size != 0 && r.size != optimizer::open_extent &&
         r.offset <= ~uint64_t(0) - r.size;
}

// Whether the fixed global bytes `inner` lie within the fixed global bytes `outer`.
bool within(const optimizer::region& inner, const optimizer::region& outer) {
  return outer.offset <= inner.offset && inner.offset + inner.size <= outer.offset + outer.size;
}

}  // namespace

bool code::drop_overwritten_globals(std::span<const uint64_t> writes) {
  scratch_scope scope;
  optimizer::aliases facts = aliases_unfound(writes, {});
  rewrite edit = rewrite::new_();
  auto pending = scratch_list<pending_store>();
  // The pending stores that may share a byte with what the region reads
  // are needed: they stay, and are no longer waited on.
  auto read = [&](const optimizer::region& r) {
    std::erase_if(pending, [&](const pending_store& p) { return facts.may_alias(*this, p.place, r); });
  };
  // Nothing below changes the body until the edit is applied.
  const inst* all = insts.data();
  const size_t total = insts.size();
  for (uint32_t b = 0; b < blocks.size(); ++b) {
    if (blocks[b].gone) continue;
    pending.clear();
    uint32_t walked = 0;
    for (uint32_t at = blocks[b].first; at != 0 && walked < total; at = all[at].next, ++walked) {
      const inst& i = all[at];
      // While no store waits, only a store can matter.
      if (pending.empty() && i.kind != op::store) continue;
      switch (i.kind) {
        case op::load:
          if (!pending.empty()) {
            facts.find_escaped(*this);
            read(facts.region_of(*this, at, 0));
          }
          continue;
        case op::copy:
          if (!pending.empty()) {
            facts.find_escaped(*this);
            read(facts.region_of(*this, at, 1));
          }
          continue;
        case op::store: {
          if (i.argc < 2) continue;
          const optimizer::region place = facts.region_of(*this, at, 0);
          if (!fixed_global(place)) continue;
          std::erase_if(pending, [&](const pending_store& p) {
            if (!within(p.place, place)) return false;
            edit.remove(p.at);
            return true;
          });
          if (pending.size() == pending_bound) pending.erase(pending.begin());
          pending.push_back({at, place});
          continue;
        }
        default: break;
      }
      // A clear only writes; whatever else reads memory or acts beyond the
      // body (calls, atomics, threads, returns) may let the stores be seen.
      if ((op_traits(i.kind) & (trait::reads | trait::effects)) != 0) pending.clear();
    }
  }
  apply(edit);
  return edit.changed;
}

bool code::clean_memory(std::span<const uint64_t> writes, bool globals) {
  if (cells.empty()) return globals && drop_overwritten_globals(writes);
  scratch_scope scope;
  memory_known known;
  known.addresses = make_cell_table();
  if (!known.addresses.any) return globals && drop_overwritten_globals(writes);
  known.escaped = escaped_cells(known.addresses, writes);

  const uint32_t cell_count = static_cast<uint32_t>(cells.size());
  // Only a cell that some instruction names is ever followed to, so only
  // those are tracked; most others are cells promotion has emptied.
  auto named = scratch_list<uint8_t>(cell_count, 0);
  // Most values are no cell's address: the table is read four entries a
  // turn, and a turn of zeros passed at once.
  const uint32_t* const of = known.addresses.of.data();
  const size_t values = known.addresses.of.size();
  auto name = [&](uint32_t c1) {
    if (c1 != 0 && c1 <= cell_count) named[c1 - 1] = 1;
  };
  size_t v = 0;
  for (; v + 4 <= values; v += 4) {
    if ((of[v] | of[v + 1] | of[v + 2] | of[v + 3]) == 0) continue;
    for (size_t k = v; k < v + 4; ++k) name(of[k]);
  }
  for (; v < values; ++v) name(of[v]);
  uint64_t small = 0;
  known.place.assign(cell_count, none_id);
  for (uint32_t c = 0; c < cell_count; ++c) {
    if (cells[c].size > tracked_bytes) continue;
    ++small;
    if (named[c] == 0) continue;
    known.place[c] = known.tracked();
    if (known.escaped[c] != 0) known.exposed.push_back(known.tracked());
    known.cells.push_back(c);
  }
  const uint32_t n = known.tracked();
  known.zero.assign(n, 0);
  known.clears.assign(n, 0);
  known.cleared.assign(n, 0);
  known.covered.assign(n, 0);
  rewrite edit = rewrite::new_();

  auto order = scratch_list<uint32_t>(), number = scratch_list<uint32_t>();
  block_order(order, number);
  const uint64_t block_count = blocks.size();
  // The bound counts every cell small enough to track, named or not: which
  // bodies carry facts across blocks does not move with how many cells
  // promotion emptied.
  if (n != 0 && block_count * small <= dense_limit) {
    known.ends = {own_arena()->alloc_array<uint64_t>(block_count * n), block_count * n};
    known.walked.assign(block_count, 0);
  }
  // Whether the walk below sees every store of the body.
  bool every_store = n != 0;
  if (n != 0) {
    uint32_t live = 0, reached = 0;
    for (const block& b : blocks) live += b.gone ? 0 : 1;
    for (uint32_t b : order) reached += blocks[b].gone ? 0 : 1;
    every_store = reached == live;
    for (uint32_t b : order) {
      begin_memory(known, b);
      walk_memory(known, b, writes, edit);
      if (!known.dense()) continue;
      std::copy(known.zero.begin(), known.zero.end(), known.ends.begin() + size_t(b) * n);
      known.walked[b] = 1;
    }
  }
  apply(edit);

  rewrite returns = rewrite::new_();
  forward_returns(returns);
  apply(returns);
  const bool changed = edit.changed || returns.changed;
  if (!globals) return changed;
  // Only a store outside the cells can be overwritten in the globals area,
  // and only by another such store: with fewer than two in the whole body,
  // none goes. The edits above drop or make no such store.
  if (every_store && known.loose_stores < 2) return changed;
  return drop_overwritten_globals(writes) || changed;
}

}  // namespace compiler::intermediate

namespace compiler {

bool lowerer::clean_memory(uint32_t function) {
  const std::vector<uint64_t> writes = optimizer::call_writes(*this, function);
  return clean_memory(function, writes);
}

bool lowerer::clean_memory(uint32_t function, std::span<const uint64_t> writes) {
  // A checked build watches every write that the program makes.
  return program.functions[function].body.clean_memory(writes, !options.checks);
}

}  // namespace compiler
