// Value numbering: one walk down the dominator tree that removes work a
// dominating instruction has already done.
//
// - A pure instruction equal to one computed before (same operation,
//   immediates, result kind and operands, either order for the commuting
//   word operations) reads as the earlier one.
// - A load of bytes whose value is known, read before or written by a
//   full-word store with nothing in between that may touch them, reads as
//   that value; the loads known at the end of a block carry over to the
//   blocks it dominates, less what the blocks between may write.
// - A load or copy reading a cell that a copy of the same block just
//   filled reads from that copy's source instead.
// - On a path entered through one branch or switch edge the condition, a
//   value compared with a constant, or the switched value is known: known
//   conditions fold `select`, `check` and `branch`, and a value known to
//   equal a constant reads as one shared constant.
//
// No block or edge is added or removed; integer constants are added first
// in the entry block. Each block is numbered once.
#include "compiler/optimizer/numbering.h"

#include <algorithm>
#include <tuple>

#include "compiler/lowerer.h"
#include "compiler/optimizer/folds.h"
#include "compiler/optimizer/loops.h"
#include "compiler/optimizer/removable.h"

namespace compiler::intermediate {

using optimizer::known_copy;
using optimizer::known_load;
using optimizer::numbered_block;
using optimizer::numbering;
using optimizer::writing;

namespace {

constexpr uint64_t hash_start = 0xcbf29ce484222325ull;

uint64_t mix_hash(uint64_t hash, uint64_t value) { return (hash ^ value) * 0x100000001b3ull; }

uint32_t access_kind(const inst& i) { return i.aux & 0xFF; }

// Stores whose stored value is the whole of the bytes they write.
bool full_word(uint32_t how) { return how == uint32_t(access::i64) || how == uint32_t(access::f64); }

bool writes_memory(op kind) { return (op_traits(kind) & trait::writes) != 0; }

// The hash of an expression, inline in the numbering of every pure
// instruction: operation, immediates, result kind and operands, the operands
// of a commuting word operation in either order.
[[gnu::always_inline]] inline uint64_t expression_hash(const code& body, uint32_t instruction) {
  const inst& i = body.insts[instruction];
  uint64_t hash = hash_start;
  hash = mix_hash(hash, static_cast<uint64_t>(i.kind));
  hash = mix_hash(hash, i.aux);
  hash = mix_hash(hash, i.imm);
  hash = mix_hash(hash, static_cast<uint64_t>(body.type_of(i.result)));
  if (i.argc == 2 && optimizer::commutes(i.kind)) {
    const uint32_t a = body.arg(instruction, 0), b = body.arg(instruction, 1);
    hash = mix_hash(hash, std::min(a, b));
    return mix_hash(hash, std::max(a, b));
  }
  for (uint32_t v : body.args_of(instruction)) hash = mix_hash(hash, v);
  return mix_hash(hash, i.argc);
}

// An expression whose hash was numbered before: the same one reads as the
// earlier, another takes its place in the table. Kept out of line, as most
// expressions are new.
[[gnu::noinline]] void number_again(const code& body, uint32_t instruction, uint32_t earlier, uint64_t hash,
                                    numbering& state, rewrite& edit) {
  if (body.same_inst(instruction, earlier)) {
    body.forward_to(instruction, body.insts[earlier].result, edit);
    return;
  }
  state.table.take(hash, instruction);
}

// Numbers a pure instruction: inline in the block walk, whose registers
// are saved already, for the many that are numbered once.
[[gnu::always_inline]] inline void number_expression(const code& body, uint32_t instruction, numbering& state,
                                                     rewrite& edit) {
  const uint64_t hash = expression_hash(body, instruction);
  const uint32_t earlier = state.table.find_or_put(hash, instruction);
  if (earlier != 0) number_again(body, instruction, earlier, hash, state, edit);
}

// Forgets the known loads that `touched` tells a write reaches; the rest
// keep their order.
template <class Touched>
void forget_loads(numbering& state, Touched touched) {
  if (state.lending) {
    // A lent run is copied only when the write touches one of its loads,
    // from the first it touches on.
    const std::span<const known_load> lent = state.lent;
    size_t first = 0;
    while (first < lent.size() && !touched(lent[first])) ++first;
    if (first < lent.size()) {
      state.loads.assign(lent.begin(), lent.begin() + static_cast<std::ptrdiff_t>(first));
      for (size_t k = first + 1; k < lent.size(); ++k) {
        if (!touched(lent[k])) state.loads.push_back(lent[k]);
      }
      state.lending = false;
      state.shared = first;
      state.held_run = none_id;
    }
  } else {
    // The prefix shared with the lent run ends at the first load forgotten.
    scratch_vector<known_load>& loads = state.loads;
    const auto first = std::find_if(loads.begin(), loads.end(), touched);
    if (first != loads.end()) {
      state.shared = std::min(state.shared, static_cast<size_t>(first - loads.begin()));
      auto out = first;
      for (auto k = first + 1; k != loads.end(); ++k) {
        if (!touched(*k)) *out++ = *k;
      }
      loads.erase(out, loads.end());
      state.held_run = none_id;
    }
  }
}

// What the first walk over the body finds.
struct body_survey {
  // The expressions numbered are at most the pure instructions and the
  // divisions walked.
  uint32_t numbered = 0;
  // The loads and the writers: a block knows at most one load for each.
  uint32_t accesses = 0;
  // Only loads of a loop that writes nothing are marked waiting: a body
  // whose every block holding a load also writes needs no loops.
  bool loads = false;
};

// Takes the blocks one at a time: marks those holding a load, and lists
// each block's writers, which the numbering leaves as they are, for the
// blocks below it to read.
body_survey survey_body(const code& body, numbering& state) {
  body_survey survey;
  // The walk only reads the body: its instructions are read through one
  // pointer, held across the marks and list entries the walk makes.
  const inst* const all = body.insts.data();
  const uint32_t block_count = static_cast<uint32_t>(body.blocks.size());
  for (uint32_t b = 0; b < block_count; ++b) {
    const block& here = body.blocks[b];
    if (here.gone || here.first == 0) continue;
    bool block_loads = false, block_writes = false;
    uint32_t numbered = 0, accesses = 0;
    for (uint32_t at = here.first; at != 0; at = all[at].next) {
      const op kind = all[at].kind;
      if (all[at].count == 1 && (op_pure(kind) || op_divides(kind))) ++numbered;
      if (kind == op::load) {
        block_loads = true;
        ++accesses;
      } else if (writes_memory(kind)) {
        block_writes = true;
        ++accesses;
        state.writers.add(at);
      }
    }
    survey.numbered += numbered;
    survey.accesses += accesses;
    survey.loads = survey.loads || (block_loads && !block_writes);
    if (block_loads) state.loading[b] = optimizer::loads_here;
    state.writer_runs[b] = state.writers.close();
  }
  return survey;
}

// Whether a loop of the body writes nothing, which alone may hold a load
// waiting on another thread's write. Each loop is gathered back from the
// edges into its header as the loop search gathers it, and passed over at
// the first of its blocks that writes, as most loops write.
bool quiet_loop(const code& body, numbering& state, std::span<const uint32_t> order, std::span<const uint32_t> number,
                std::span<const uint32_t> idom) {
  const uint32_t n = static_cast<uint32_t>(body.blocks.size());
  auto writes = [&](uint32_t b) {
    return state.writer_runs[b] != none_id && !state.writers.run(state.writer_runs[b]).empty();
  };
  auto reached = [&](uint32_t b) { return b < number.size() && number[b] != none_id; };
  const edge* const links = body.edges.data();
  const inst* const all = body.insts.data();
  const size_t edge_count = body.edges.size(), inst_count = body.insts.size();
  auto source_of = [=](uint32_t e) {
    if (e >= edge_count || links[e].from >= inst_count) return none_id;
    const uint32_t s = all[links[e].from].block;
    return s < n ? s : none_id;
  };
  stamped_set& met = state.listed;
  uint32_t* const stack = own_arena()->alloc_array<uint32_t>(std::max<uint32_t>(n, 1));
  for (uint32_t h : order) {
    if (writes(h)) continue;
    bool opened = false, quiet = true;
    uint32_t top = 0;
    for (uint32_t e : body.blocks[h].preds) {
      const uint32_t s = source_of(e);
      if (s == none_id || !reached(s) || number[s] < number[h] || !dominates(idom, h, s)) continue;
      if (!opened) {
        opened = true;
        met.next_round();
        met.put(h);
      }
      if (met.insert(s)) {
        if (writes(s)) {
          quiet = false;
          break;
        }
        stack[top++] = s;
      }
    }
    while (quiet && top != 0) {
      const uint32_t b = stack[--top];
      for (uint32_t e : body.blocks[b].preds) {
        const uint32_t p = source_of(e);
        if (p == none_id || !reached(p) || !met.insert(p)) continue;
        if (writes(p)) {
          quiet = false;
          break;
        }
        stack[top++] = p;
      }
    }
    if (opened && quiet) return true;
  }
  return false;
}

// Keys of the look for work below, in one table open addressed over a
// power of two of slots, 0 for an empty one. It is made with room for the
// keys expected and doubles when half full.
struct key_set {
  uint64_t* slots = nullptr;
  size_t mask = 0;
  size_t count = 0;

  explicit key_set(size_t keys) {
    size_t size = 16;
    while (size < 2 * keys) size *= 2;
    make(size);
  }
  bool has(uint64_t hash) const {
    const uint64_t k = key(hash);
    for (size_t at = home(k);; at = (at + 1) & mask) {
      if (slots[at] == 0) return false;
      if (slots[at] == k) return true;
    }
  }
  // True when the key was in already.
  bool put(uint64_t hash) {
    const uint64_t k = key(hash);
    for (size_t at = home(k);; at = (at + 1) & mask) {
      if (slots[at] == k) return true;
      if (slots[at] == 0) {
        slots[at] = k;
        if (2 * ++count > mask) grow();
        return false;
      }
    }
  }

 private:
  static uint64_t key(uint64_t hash) { return hash == 0 ? 1 : hash; }
  size_t home(uint64_t k) const { return static_cast<size_t>((k * 0x9E3779B97F4A7C15ull) >> 32) & mask; }
  void make(size_t size) {
    slots = own_arena()->alloc_zeroed<uint64_t>(size);
    mask = size - 1;
  }
  [[gnu::noinline]] void grow() {
    const uint64_t* old = slots;
    const size_t old_size = mask + 1;
    make(2 * old_size);
    for (size_t k = 0; k < old_size; ++k) {
      if (old[k] == 0) continue;
      size_t at = home(old[k]);
      while (slots[at] != 0) at = (at + 1) & mask;
      slots[at] = old[k];
    }
  }
};

// What the keys of `key_set` stand for, beside the expressions' hashes.
enum class looked : uint64_t { load, store, copied_to, read_at, tested, selected };

uint64_t looked_key(looked what, uint64_t a, uint64_t b = 0, uint64_t c = 0) {
  return mix_hash(mix_hash(mix_hash(mix_hash(hash_start, uint64_t(what) + 0x5157), a), b), c);
}

// The blocks on the paths from `dominator` to `b`, and `b` itself when one
// of them leads back to it, into `found`, which has room for the bound;
// their count, or none_id when more lie there. The list is its own
// worklist: a block enters it once, when first met, and its predecessors
// are met in turn.
inline uint32_t list_between(const code& body, uint32_t b, uint32_t dominator, stamped_set& listed, uint32_t* found) {
  const ids& preds = body.blocks[b].preds;
  if (preds.size() == 1 && body.edge_source(preds[0]) == dominator) return 0;
  listed.next_round();
  uint32_t count = 0;
  const edge* const entering = body.edges.data();
  const inst* const ends = body.insts.data();
  const block* const all = body.blocks.data();
  // The marks are read and set through a held pointer, which only a block
  // past them moves.
  uint32_t* marks = listed.stamps.data();
  size_t marked = listed.stamps.size();
  const uint32_t round = listed.round;
  for (uint32_t k = 0;; ++k) {
    const ids& from = k == 0 ? preds : all[found[k - 1]].preds;
    for (uint32_t e : from) {
      const uint32_t x = ends[entering[e].from].block;
      if (x == dominator || (x < marked && marks[x] == round)) continue;
      if (count >= optimizer::between_bound) return none_id;
      found[count++] = x;
      if (x < marked) {
        marks[x] = round;
      } else {
        listed.put(x);
        marks = listed.stamps.data();
        marked = listed.stamps.size();
      }
    }
    if (k == count) return count;
  }
}

// A load at a fixed offset from a frame cell's own address, or a write
// into a frame cell, in the order the look meets them.
struct cell_access {
  uint32_t block = 0;
  uint32_t address = 0;  // the `cell` result, for a load or a full-word store through it
  uint32_t cell = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
  uint32_t how = 0;  // the `aux`
  bool load = false;
  // A load, or a full-word store through the cell's address: the walk
  // knows the bytes after it.
  bool known = false;
};

// The cell accesses of the look in the order it meets them, added in
// place; only a list past its room grows, out of line.
struct access_list {
  cell_access* items = nullptr;
  size_t count = 0;
  size_t room = 0;

  explicit access_list(size_t expected) : items(own_arena()->alloc_array<cell_access>(expected)), room(expected) {}
  void add(const cell_access& a) {
    if (count == room) grow();
    items[count++] = a;
  }
  std::span<const cell_access> all() const { return {items, count}; }

 private:
  [[gnu::noinline]] void grow() {
    room = std::max<size_t>(16, 2 * room);
    cell_access* const moved = own_arena()->alloc_array<cell_access>(room);
    std::copy(items, items + count, moved);
    items = moved;
  }
};

// The walk's memory facts, followed back from a load through a frame
// cell's own address: it reads a known value only when the nearest access
// of its bytes up the dominator tree tells the value, a load or full-word
// store with the same address, offset and access, and no block between
// that access and the load writes into those bytes. `accesses` are every
// such load and every write into a cell, block by block; a write into the
// cell that overlaps the bytes surely forgets them, as the walk tells
// frame cells apart by their numbers and bytes alone.
struct cell_memory {
  const code& body;
  std::span<const cell_access> accesses;
  std::span<const uint32_t> idom;
  std::span<const uint32_t> number;
  stamped_set listed;
  uint32_t between[optimizer::between_bound] = {};
  // Steps up the tree left before the look gives up and answers "maybe".
  uint64_t budget = 0;

  cell_memory(const code& c, std::span<const cell_access> all, std::span<const uint32_t> dominators,
              std::span<const uint32_t> numbers)
      : body(c),
        accesses(all),
        idom(dominators),
        number(numbers),
        listed(static_cast<uint32_t>(c.blocks.size()), own_arena()),
        budget(4 * uint64_t(c.blocks.size()) + 64) {}

  static bool forgets(const cell_access& store, const cell_access& load) {
    return !store.load && store.cell == load.cell && store.size != 0 && load.size != 0 &&
           (store.offset - load.offset < load.size || load.offset - store.offset < store.size);
  }
  static bool tells(const cell_access& a, const cell_access& load) {
    return a.known && a.address == load.address && a.offset == load.offset && a.how == load.how;
  }
  // The accesses of block b.
  std::span<const cell_access> of_block(uint32_t b) const {
    auto below = [](const cell_access& a, uint32_t x) { return a.block < x; };
    auto from = std::lower_bound(accesses.begin(), accesses.end(), b, below);
    auto to = from;
    while (to != accesses.end() && to->block == b) ++to;
    return {from, to};
  }
  // 1 when the last of `before` about the load's bytes tells them, 0 when
  // it forgets them, -1 when none is about them.
  static int nearest(std::span<const cell_access> before, const cell_access& load) {
    for (size_t k = before.size(); k-- > 0;) {
      if (tells(before[k], load)) return 1;
      if (forgets(before[k], load)) return 0;
    }
    return -1;
  }
  // Whether the walk may read the `at`th access, a load, as a known value.
  bool may_know(size_t at) {
    const cell_access& load = accesses[at];
    uint32_t b = load.block;
    if (b >= number.size() || number[b] == none_id) return false;
    std::span<const cell_access> here = of_block(b);
    const int in_block = nearest(here.first(static_cast<size_t>(&accesses[at] - here.data())), load);
    if (in_block >= 0) return in_block == 1;
    while (b != 0) {
      if (budget == 0) return true;
      --budget;
      const uint32_t up = idom[b];
      if (up >= body.blocks.size()) return false;
      const uint32_t count = list_between(body, b, up, listed, between);
      if (count == none_id) return false;
      if (count != 0 && accesses.size() <= 4 * size_t(count)) {
        // A body's accesses are mostly few: each is asked whether its block
        // was listed, rather than each listed block for its own.
        for (const cell_access& a : accesses) {
          if (forgets(a, load) && listed.contains(a.block)) return false;
        }
      } else {
        for (uint32_t x : std::span<const uint32_t>(between, count)) {
          for (const cell_access& a : of_block(x)) {
            if (forgets(a, load)) return false;
          }
        }
      }
      const int above = nearest(of_block(up), load);
      if (above >= 0) return above == 1;
      b = up;
    }
    return false;
  }
};

// Whether a value of `learned` is read more than once in the body.
bool reads_learned(const code& body, scratch_vector<uint32_t>& learned) {
  std::erase_if(learned, [&](uint32_t v) {
    return !body.is_value(v) || body.word_constant(v) || body.type_of(v) != vt::word;
  });
  if (learned.empty()) return false;
  const uint32_t block_count = static_cast<uint32_t>(body.blocks.size());
  const inst* const all = body.insts.data();
  std::sort(learned.begin(), learned.end());
  learned.erase(std::unique(learned.begin(), learned.end()), learned.end());
  auto reads = scratch_list<uint32_t>(learned.size(), 0);
  auto read = [&](uint32_t v) {
    const auto found = std::lower_bound(learned.begin(), learned.end(), v);
    return found != learned.end() && *found == v && ++reads[found - learned.begin()] > 1;
  };
  for (uint32_t b = 0; b < block_count; ++b) {
    const block& here = body.blocks[b];
    if (here.gone) continue;
    uint32_t walked = 0;
    for (uint32_t at = here.first; at != 0 && walked < body.insts.size(); at = all[at].next, ++walked) {
      for (uint32_t v : body.args_of(at))
        if (read(v)) return true;
    }
    if (here.last == 0) continue;
    auto [first, end] = body.edges_of(here.last);
    for (uint32_t e = first; e < end && e < body.edges.size(); ++e)
      for (uint32_t v : body.edges[e].args)
        if (read(v)) return true;
  }
  return false;
}

}  // namespace

// Before its first replacement the walk reads the body as it is, and each
// replacement pairs an instruction with another that an earlier one in the
// walk put, or reads a value an edge tells: the look asks the same of
// every block, reached or not, without minding which dominates which.
bool code::may_number() {
  scratch_scope scope;
  // Most instructions put a key; the instruction table also counts those
  // taken out, many in a body made by inlining, which the table grows to
  // rather than being zeroed whole.
  key_set seen(std::min<size_t>(insts.size(), 256));
  auto learned = scratch_list<uint32_t>();
  const inst* const all = insts.data();
  const uint32_t block_count = static_cast<uint32_t>(blocks.size());
  // Loads of frame cells whose bytes were met before are followed back
  // once the rest of the look finds nothing.
  // A cell access is at most an instruction: the list takes the room most
  // bodies need at once rather than growing from nothing in each look.
  access_list cells(std::min<size_t>(insts.size(), 256));
  key_set repeated(0);
  bool cell_repeats = false;
  // Most accesses go through a cell's own address (`cell_of` names the
  // cell), which is its own base both to `address_base` and to the alias
  // record: the look reads their bytes off the access itself.
  auto extent = [](uint32_t how) {
    return how == uint32_t(access::bytes) ? optimizer::open_extent : uint64_t(access_width(how));
  };
  // Records a load through a frame cell's own address; false for another.
  auto met_cell = [&](uint32_t b, uint32_t at, uint32_t base, uint64_t offset) {
    const uint32_t cell = cell_of(base);
    if (cell == none_id) return false;
    cells.add(cell_access{b, base, cell, offset, extent(access_kind(all[at])), all[at].aux, true, true});
    return true;
  };
  // Records a write into a frame cell, as the walk's alias record sees it:
  // true for a full-word store through the cell's own address.
  const optimizer::aliases regions;
  auto met_write = [&](uint32_t b, uint32_t at, uint32_t base, bool full) {
    const optimizer::region r = regions.region_of(*this, at, 0);
    if (r.kind != optimizer::base_kind::cell) return false;
    const bool known = full && cell_of(base) != none_id;
    cells.add(cell_access{b, known ? base : 0, r.cell, r.offset, r.size, all[at].aux, false, known});
    return known;
  };
  // The look only reads the body: the bound on a block's instructions is
  // read once.
  const size_t bound = insts.size();
  for (uint32_t b = 0; b < block_count; ++b) {
    const block& here = blocks[b];
    if (here.gone) continue;
    uint32_t walked = 0;
    for (uint32_t at = here.first; at != 0 && walked < bound; at = all[at].next, ++walked) {
      const inst& i = all[at];
      const op kind = i.kind;
      switch (kind) {
        case op::check:
        case op::branch: {
          // The walk reads a test's operand unasked: a test without one is
          // left to it.
          if (i.argc == 0) return true;
          // A condition tested twice, or selected on too, may be known.
          const uint32_t c = arg(at, 0);
          if (seen.has(looked_key(looked::selected, c)) || seen.put(looked_key(looked::tested, c))) return true;
          if (kind == op::branch) {
            const uint32_t d = defining(c);
            if (d != 0 && all[d].argc == 2 && (all[d].kind == op::eq || all[d].kind == op::ne)) {
              const uint32_t left = arg(d, 0), right = arg(d, 1);
              if (word_constant(right)) {
                learned.push_back(left);
              } else if (word_constant(left)) {
                learned.push_back(right);
              }
            }
          }
          break;
        }
        case op::load: {
          if (i.argc == 0) break;
          const uint32_t address = arg(at, 0);
          const uint32_t own = cell_of(address);
          uint32_t base = address;
          uint64_t offset = i.imm;
          bool in_cell = own != none_id;
          if (in_cell) {
            cells.add(cell_access{b, base, own, offset, extent(access_kind(i)), i.aux, true, true});
          } else {
            std::tie(base, offset) = address_base(address, i.imm);
            in_cell = met_cell(b, at, base, offset);
          }
          const uint64_t k = looked_key(looked::load, base, offset, i.aux);
          if (seen.has(looked_key(looked::store, base, offset, i.aux)) || seen.put(k)) {
            if (!in_cell) return true;
            repeated.put(k);
            cell_repeats = true;
          }
          if (seen.has(looked_key(looked::copied_to, address))) return true;
          seen.put(looked_key(looked::read_at, address));
          break;
        }
        case op::copy: {
          if (i.argc < 2) break;
          const uint32_t to = arg(at, 0), from = arg(at, 1);
          if (seen.has(looked_key(looked::copied_to, from))) return true;
          seen.put(looked_key(looked::read_at, from));
          const uint32_t target = cell_of(to);
          if (target != none_id && cell_of(from) != target) {
            if (seen.has(looked_key(looked::read_at, to))) return true;
            seen.put(looked_key(looked::copied_to, to));
          }
          break;
        }
        case op::select: {
          if (i.argc == 0) return true;
          const uint32_t c = arg(at, 0);
          if (seen.has(looked_key(looked::tested, c))) return true;
          seen.put(looked_key(looked::selected, c));
          if (seen.put(expression_hash(*this, at))) return true;
          break;
        }
        default:
          if (kind == op::switch_ && i.argc != 0) learned.push_back(arg(at, 0));
          if (i.count == 1 && removable_at(*this, at) && seen.put(expression_hash(*this, at))) return true;
          break;
      }
      if ((kind == op::store || kind == op::copy || kind == op::clear) && i.argc != 0) {
        const bool known = kind == op::store && i.argc >= 2 && full_word(access_kind(i));
        const uint32_t address = arg(at, 0);
        const uint32_t own = cell_of(address);
        uint32_t base = 0;
        uint64_t offset = 0;
        bool in_cell = false;
        if (own != none_id) {
          // A store writes its access's bytes at its offset; a copy or a
          // clear writes its size from the address on.
          const bool store = kind == op::store;
          if (known) {
            base = address;
            offset = i.imm;
          }
          cells.add(cell_access{b, base, own, store ? uint64_t(i.imm) : 0,
                                store ? extent(access_kind(i)) : uint64_t(i.imm), i.aux, false, known});
          in_cell = known;
        } else {
          if (known) std::tie(base, offset) = address_base(address, i.imm);
          in_cell = met_write(b, at, base, known);
        }
        if (known) {
          const uint64_t k = looked_key(looked::load, base, offset, i.aux);
          if (seen.has(k)) {
            if (!in_cell) return true;
            repeated.put(k);
            cell_repeats = true;
          }
          seen.put(looked_key(looked::store, base, offset, i.aux));
        }
      }
    }
  }
  // A value learned equal to a constant on an edge is replaced wherever
  // else it is read below it: any read besides the one it is learned from
  // may be.
  if (reads_learned(*this, learned)) return true;
  if (!cell_repeats) return false;
  // Only loads whose bytes were met before can be known.
  const std::vector<uint32_t>& idom = kept_dominators();
  cell_memory memory(*this, cells.all(), idom, kept_number);
  for (size_t k = 0; k < cells.count; ++k) {
    const cell_access& a = cells.items[k];
    if (a.load && repeated.has(looked_key(looked::load, a.address, a.offset, a.how)) && memory.may_know(k)) {
      return true;
    }
  }
  return false;
}

bool code::number_values(std::span<const uint64_t> writes) {
  scratch_scope scope;
  dom_tree tree;
  tree.refresh(*this);
  const uint32_t block_count = static_cast<uint32_t>(blocks.size());

  numbering state;
  state.writer_runs.assign(block_count, none_id);
  state.kept_runs.assign(block_count, 0);
  state.loading.assign(block_count, 0);
  state.listed.stamps.assign(block_count, 0);
  // The lists that grow a block or a writer at a time take their room at
  // once: a writer is at most an instruction, a kept run at most a block.
  state.writers.items.reserve(insts.size());
  state.writers.starts.reserve(size_t(block_count) + 2);
  state.kept.runs.reserve(size_t(block_count) + 1);
  state.aliases = aliases_unfound(writes, tree.idom);
  // Room for every value and instruction, so that the edit never moves.
  rewrite edit;
  edit.forward.reserve(origins.size());
  edit.removed.reserve(insts.size());
  const body_survey survey = survey_body(*this, state);
  state.on_path.assign(block_count, 0);
  state.table.reset(state.on_path, survey.numbered);
  // Room for the known loads of any block, so that no block grows them,
  // and for as many kept, which most bodies stay within.
  state.loads.reserve(survey.accesses);
  state.kept.items.reserve(survey.accesses);
  // Room for a condition learned at one block in four, which most bodies
  // stay within; the map grows past it.
  state.facts.reset(state.on_path, block_count / 4);
  // A dominator precedes what it dominates in the order, so one backward
  // sweep tells each block whether a load lies below it.
  for (size_t k = tree.order.size(); k-- > 1;) {
    const uint32_t b = tree.order[k], up = tree.idom[b];
    if (state.loading[b] != 0 && up < block_count) state.loading[up] |= optimizer::loads_below;
  }
  // The loops come from the order and dominators the walk has made.
  if (survey.loads && quiet_loop(*this, state, tree.order, tree.number, tree.idom)) {
    optimizer::waiting_loads(*this, find_loops(tree.order, tree.number, tree.idom), state.waiting);
  }

  // A block enters the walk once: its stack, a bare array, holds at most
  // every block.
  numbered_block* const walk = own_arena()->alloc_array<numbered_block>(std::max<uint32_t>(block_count, 1));
  uint32_t depth = 0;
  walk[depth++] = {0, 0, tree.first[0]};
  state.on_path[0] = 1;
  number_block(0, state, edit);
  if ((state.loading[0] & optimizer::loads_below) != 0) keep_memory(0, state);
  while (depth != 0) {
    numbered_block& top = walk[depth - 1];
    if (top.next == none_id) {
      // Most blocks learn no constants.
      state.on_path[top.block] = 0;
      if (state.equal.mark() != top.equal) state.equal.rewind(top.equal);
      --depth;
      continue;
    }
    const uint32_t b = top.next;
    top.next = tree.after[b];
    walk[depth++] = {b, state.equal.mark(), tree.first[b]};
    state.on_path[b] = 1;
    learn_entry(b, state);
    // Only loads read the known loads: a block with none in it or below it
    // starts with none and keeps none.
    if (state.loading[b] != 0) {
      inherit_memory(b, tree.idom[b], state);
    } else {
      state.forget_memory();
    }
    number_block(b, state, edit);
    if ((state.loading[b] & optimizer::loads_below) != 0) keep_memory(b, state);
  }

  // The walk resolved what it visited; the blocks it never reached, and the
  // debug bindings, still read the replaced values.
  if (!edit.forward.empty()) {
    for (uint32_t b = 0; b < block_count; ++b) {
      if (blocks[b].gone || (b < tree.number.size() && tree.number[b] != none_id)) continue;
      uint32_t walked = 0;
      for (uint32_t at = blocks[b].first; at != 0 && walked < insts.size(); at = insts[at].next, ++walked) {
        const inst& i = insts[at];
        for (uint32_t k = 0; k < i.argc; ++k) operands[i.args + k] = edit.resolve(operands[i.args + k]);
      }
      resolve_edges(b, edit);
    }
    for (binding& bound : bindings) bound.value = edit.resolve(bound.value);
  }
  take_out(edit);
  return edit.changed;
}

void code::number_block(uint32_t b, numbering& state, rewrite& edit) {
  state.table.block = b;
  const bool knowing = !state.equal.empty();
  // The constants made on the way go to the head of the entry block, behind
  // any walk: no block grows ahead of it, and the bound is read once.
  const size_t bound = insts.size();
  uint32_t walked = 0;
  for (uint32_t at = blocks[b].first; at != 0 && walked < bound; ++walked) {
    const uint32_t following = insts[at].next;
    if (!knowing) {
      // Resolving adds nothing to the body: the operands are held. Until
      // the first replacement there is nothing to resolve.
      if (!edit.forward.empty()) {
        // Most operands are not replaced: the first step of the chain is
        // asked here, and only a replaced operand is stored.
        const uint32_t* to = edit.forward.data();
        const size_t replaced = edit.forward.size();
        uint32_t* slot = operands.data() + insts[at].args;
        for (uint32_t k = 0, n = insts[at].argc; k < n; ++k) {
          const uint32_t v = slot[k];
          if (v < replaced && to[v] != 0) slot[k] = edit.resolve(v);
        }
      }
    } else {
      // Constants made on the way append to the body: index, never hold.
      for (uint32_t k = 0; k < insts[at].argc; ++k) {
        const uint32_t slot = insts[at].args + k;
        operands[slot] = edit.resolve(operands[slot]);
        operands[slot] = known_as(operands[slot], state, edit);
      }
    }
    const op kind = insts[at].kind;
    switch (kind) {
      case op::check: {
        // Execution goes on past a check only when its condition holds.
        if (const uint64_t* word = state.facts.find_or_put(arg(at, 0), 1, b)) {
          if (*word != 0) edit.remove(at);
        }
        break;
      }
      case op::branch: {
        // The branch stays; control-flow cleanup folds it on its constant.
        if (const uint64_t* word = state.facts.find(arg(at, 0))) {
          state.aliases.find_escaped(*this);
          const uint32_t constant = word_value(*word != 0 ? 1 : 0);
          operands[insts[at].args] = constant;
          edit.changed = true;
        }
        break;
      }
      case op::load: {
        const uint32_t width = access_width(access_kind(insts[at]));
        // A load of unbounded extent, or one whose end wraps, reads no copy.
        if (access_kind(insts[at]) != uint32_t(access::bytes) && insts[at].imm <= ~uint64_t(0) - width) {
          forward_copy(at, 0, insts[at].imm + width, state, edit);
        }
        number_load(at, state, edit);
        break;
      }
      case op::copy: forward_copy(at, 1, insts[at].imm, state, edit); break;
      case op::select: {
        if (const uint64_t* word = state.facts.find(arg(at, 0))) {
          forward_to(at, arg(at, *word != 0 ? 1 : 2), edit);
        } else {
          number_inst(at, state, edit);
        }
        break;
      }
      default:
        if (insts[at].count == 1 && removable_at(*this, at)) number_expression(*this, at, state, edit);
        break;
    }

    if (kind != op::load && writes_memory(kind)) {
      const inst& i = insts[at];
      if (kind == op::store && i.argc >= 2 && full_word(access_kind(i))) {
        const writing w = state.aliases.writes_of(*this, at);
        forget_writing(w, state);
        state.held_run = none_id;
        auto [base, offset] = address_base(arg(at, 0), i.imm);
        state.own_loads().push_back(known_load{base, i.aux, arg(at, 1), offset, w.place});
      } else {
        forget_written(at, state);
      }
      if (kind == op::copy && i.argc >= 2) {
        const uint32_t to = arg(at, 0), from = arg(at, 1);
        const uint32_t target = cell_of(to);
        if (target != none_id && cell_of(from) != target) {
          state.copies.push_back(known_copy{to, from, i.imm, state.aliases.region_at(*this, to, 0, i.imm),
                                            state.aliases.region_at(*this, from, 0, i.imm)});
        }
      }
    }
    at = following;
  }

  resolve_edges(b, edit);
  if (knowing && blocks[b].last != 0) {
    auto [first, end] = edges_of(blocks[b].last);
    for (uint32_t e = first; e < end && e < edges.size(); ++e) {
      for (uint32_t k = 0; k < edges[e].args.size(); ++k) {
        // `known_as` may grow the body's vectors, not its edges.
        const uint32_t known = known_as(edges[e].args[k], state, edit);
        edges[e].args[k] = known;
      }
    }
  }
}

void code::learn_entry(uint32_t b, numbering& state) const {
  const block& here = blocks[b];
  if (here.preds.size() != 1) return;
  const uint32_t e = here.preds[0];
  const uint32_t end = edges[e].from;
  const inst& t = insts[end];
  if (t.argc == 0) return;
  if (t.kind == op::switch_) {
    // The last edge of a switch is its default, which tells nothing.
    if (e + 1 != edges_of(end).second) learn_equal(arg(end, 0), edges[e].case_, state);
    return;
  }
  if (t.kind != op::branch) return;
  const bool taken = e == t.aux;
  const uint32_t condition = arg(end, 0);
  const uint32_t d = defining(condition);
  if (d != 0 && insts[d].argc == 2 &&
      ((taken && insts[d].kind == op::eq) || (!taken && insts[d].kind == op::ne))) {
    const uint32_t left = arg(d, 0), right = arg(d, 1);
    if (auto k = word_constant(right)) {
      learn_equal(left, *k, state);
    } else if (auto k = word_constant(left)) {
      learn_equal(right, *k, state);
    }
  }
  state.facts.find_or_put(condition, taken ? 1 : 0, b);
}

void code::learn_equal(uint32_t value, uint64_t constant, numbering& state) const {
  if (!is_value(value) || word_constant(value) || type_of(value) != vt::word || state.equal.contains(value)) return;
  state.equal.set(value, constant);
}

uint32_t code::known_as(uint32_t value, numbering& state, rewrite& edit) {
  auto constant = state.equal.get(value);
  if (!constant) return value;
  edit.changed = true;
  auto made = state.constants.find(*constant);
  if (made != state.constants.end()) return made->second;
  const uint32_t fresh = word_value(*constant);
  state.constants.emplace(*constant, fresh);
  return fresh;
}

void code::resolve_edges(uint32_t b, const rewrite& edit) {
  if (edit.forward.empty() || blocks[b].last == 0) return;
  auto [first, end] = edges_of(blocks[b].last);
  end = std::min(end, static_cast<uint32_t>(edges.size()));
  // Most edges pass nothing; the passed values are read in place.
  for (uint32_t e = first; e < end; ++e) {
    ids& passed = edges[e].args;
    const uint32_t n = passed.size();
    if (n == 0) continue;
    uint32_t* values = passed.data();
    for (uint32_t k = 0; k < n; ++k) values[k] = edit.resolve(values[k]);
  }
}

// ---- Memory facts across blocks ----

void code::inherit_memory(uint32_t b, uint32_t dominator, numbering& state) const {
  state.forget_memory();
  if (dominator >= state.kept_runs.size() || state.kept_runs[dominator] == 0) return;
  if (!blocks_between(b, dominator, state)) return;
  const uint32_t run = state.kept_runs[dominator];
  state.lent = state.kept.run(run);
  state.lending = true;
  state.held_run = run;
  for (uint32_t x : std::span<const uint32_t>(state.between, state.between_count)) {
    if (state.writer_runs[x] == none_id) list_writers(x, state);
    for (uint32_t w : state.writers.run(state.writer_runs[x])) {
      forget_written(w, state);
      if (state.known_loads().empty()) return;
    }
  }
}

bool code::blocks_between(uint32_t b, uint32_t dominator, numbering& state) const {
  const uint32_t count = list_between(*this, b, dominator, state.listed, state.between);
  state.between_count = count == none_id ? 0 : count;
  return count != none_id;
}

// The first walk lists every block it enters; this lists the rest.
void code::list_writers(uint32_t b, numbering& state) const {
  if (state.writer_runs[b] != none_id) return;
  uint32_t walked = 0;
  for (uint32_t at = blocks[b].first; at != 0 && walked < insts.size(); at = insts[at].next, ++walked) {
    if (insts[at].kind != op::load && writes_memory(insts[at].kind)) state.writers.add(at);
  }
  state.writer_runs[b] = state.writers.close();
}

void code::keep_memory(uint32_t b, numbering& state) const {
  if (state.held_run != none_id) {
    state.kept_runs[b] = state.held_run;
    return;
  }
  if (state.known_loads().empty()) {
    state.kept_runs[b] = 0;
    return;
  }
  // Most blocks only add to what they inherited: the kept run then starts
  // with the inherited one rather than a copy of it.
  state.kept_runs[b] = state.kept.keep(state.lent.first(state.shared), state.loads);
}

// ---- Expressions ----

bool code::same_inst(uint32_t a, uint32_t b) const {
  const inst& x = insts[a];
  const inst& y = insts[b];
  if (x.kind != y.kind || x.aux != y.aux || x.imm != y.imm || x.argc != y.argc ||
      type_of(x.result) != type_of(y.result)) {
    return false;
  }
  std::span<const uint32_t> left = args_of(a), right = args_of(b);
  if (std::equal(left.begin(), left.end(), right.begin())) return true;
  return x.argc == 2 && optimizer::commutes(x.kind) && left[0] == right[1] && left[1] == right[0];
}

// The out-of-line numbering, for the rarer selects.
void code::number_inst(uint32_t instruction, numbering& state, rewrite& edit) const {
  number_expression(*this, instruction, state, edit);
}

// ---- Loads and copies ----

std::pair<uint32_t, uint64_t> code::address_base(uint32_t value, uint64_t offset) const {
  const uint32_t d = defining(value);
  if (d != 0 && insts[d].kind == op::add && insts[d].argc == 2) {
    if (auto k = word_constant(arg(d, 1))) return {arg(d, 0), offset + *k};
  }
  return {value, offset};
}

void code::number_load(uint32_t instruction, numbering& state, rewrite& edit) const {
  const inst& i = insts[instruction];
  if (i.argc == 0 || i.count != 1) return;
  auto [base, offset] = address_base(arg(instruction, 0), i.imm);
  const bool waited = instruction < state.waiting.size() && state.waiting[instruction] != 0;
  for (const known_load& known : state.known_loads()) {
    if (waited) break;  // read afresh, known or not
    if (known.address != base || known.offset != offset || known.how != i.aux) continue;
    // The access fixes the kind; a stored value of another kind is no match.
    if (type_of(known.value) != type_of(i.result)) break;
    forward_to(instruction, known.value, edit);
    return;
  }
  state.held_run = none_id;
  state.own_loads().push_back(
      known_load{base, i.aux, i.result, offset, state.aliases.region_of(*this, instruction, 0)});
}

void code::forward_copy(uint32_t instruction, uint32_t operand, uint64_t end, numbering& state, rewrite& edit) {
  if (operand >= insts[instruction].argc) return;
  const uint32_t address = arg(instruction, operand);
  const known_copy* found = nullptr;
  for (const known_copy& known : state.copies) {
    if (known.to == address && known.size >= end) {
      found = &known;
      break;
    }
  }
  if (found == nullptr) return;
  if (insts[instruction].kind == op::copy) {
    const uint32_t target = cell_of(arg(instruction, 0));
    if (target == none_id || target == cell_of(found->from)) return;
  }
  operands[insts[instruction].args + operand] = found->from;
  edit.changed = true;
}

void code::forget_written(uint32_t instruction, numbering& state) const {
  if (state.known_loads().empty() && state.copies.empty()) return;
  forget_writing(state.aliases.writes_of(*this, instruction), state);
}

void code::forget_writing(const writing& w, numbering& state) const {
  if (state.known_loads().empty() && state.copies.empty()) return;
  optimizer::aliases& facts = state.aliases;
  // The escape facts are gathered at the first question that reads them:
  // most writes are to frame cells and most remembered bytes are in cells,
  // which are told apart without them. No edit the walk makes lets a cell
  // escape or stop escaping: a value put in an operand's place is an equal
  // instruction's, a stored value, an earlier load's, or a constant that a
  // test still holding the replaced value shows.
  auto touches = [&](const optimizer::region& r) {
    if (!facts.found && optimizer::aliases::asks_escapes(w, r)) facts.find_escaped(*this);
    return facts.touches(*this, w, r);
  };
  if (!w.wide && w.place.kind == optimizer::base_kind::cell) {
    // The common write, to a frame cell, is told from a load of a cell by
    // the two cells alone: the walk over the loads asks nothing else.
    forget_loads(state, [&](const known_load& known) {
      return known.place.kind == optimizer::base_kind::cell
                 ? optimizer::aliases::same_cell_overlaps(w.place, known.place)
                 : touches(known.place);
    });
  } else {
    forget_loads(state, [&](const known_load& known) { return touches(known.place); });
  }
  std::erase_if(state.copies, [&](const known_copy& known) {
    return touches(known.to_place) || touches(known.from_place);
  });
}

}  // namespace compiler::intermediate

namespace compiler {

bool lowerer::number_values(uint32_t function) {
  const std::vector<uint64_t> writes = optimizer::call_writes(*this, function);
  return program.functions[function].body.number_values(writes);
}

}  // namespace compiler
