// Code sinking: work computed before a two-way or many-way jump but read
// on one side of it only moves into the successor on that side, so that the
// other paths skip it. Only instructions that may be dropped unread move,
// and loads; the control flow stays as it is.
//
// A successor can take an instruction when it is the child of the block in
// the dominator tree above every reader and is entered from the block
// alone. A load moves only when nothing after it in its block may write the
// bytes it reads, and when moving it cannot hide a null address: the
// address is never 0, or something dereferences it first, in the block or
// in one of its nearest dominators, or later in the block with nothing in
// between that could stop the program first.
//
// Blocks are visited in reverse postorder and each from its end, so a chain
// whose readers have just moved follows them and stays in its order.
#include <unordered_map>

#include "compiler/lowerer.h"
#include "compiler/optimizer/alias.h"

namespace compiler::optimizer {

using intermediate::scratch_list;

// The state of one run, in the calling thread's scratch arena.
struct sinking {
  scratch_vector<uint32_t> idom = scratch_list<uint32_t>();
  // One entry per read of a value that may move: the reading instruction,
  // and 1 + the value's read listed before it, 0 for none.
  struct value_read {
    uint32_t reader = 0;
    uint32_t next = 0;
  };
  // Per value, 1 + its read listed last, 0 for none; none_id for a value no
  // instruction that may move makes, whose reads are not listed.
  scratch_vector<uint32_t> last = scratch_list<uint32_t>();
  scratch_vector<value_read> reads = scratch_list<value_read>();
  // (address << 32) + block: how many instructions of the block dereference
  // the address.
  std::unordered_map<uint64_t, uint32_t, std::hash<uint64_t>, std::equal_to<uint64_t>,
                     scratch_allocator<std::pair<const uint64_t, uint32_t>>>
      reached{0, std::hash<uint64_t>(), std::equal_to<uint64_t>(),
              scratch_allocator<std::pair<const uint64_t, uint32_t>>(own_arena())};
  // The block being worked on, in order; 0 where an instruction moved out.
  scratch_vector<uint32_t> list = scratch_list<uint32_t>();
  // Each moved instruction with the one before it, for the debug bindings.
  scratch_vector<std::pair<uint32_t, uint32_t>> left = scratch_list<std::pair<uint32_t, uint32_t>>();
  aliases facts;
  std::span<const uint64_t> writes;
  bool ready = false;

  static uint64_t key(uint32_t address, uint32_t block) { return (uint64_t(address) << 32) + block; }
  uint32_t count(uint32_t address, uint32_t block) const {
    auto found = reached.find(key(address, block));
    return found == reached.end() ? 0 : found->second;
  }
};

}  // namespace compiler::optimizer

namespace compiler::intermediate {

using optimizer::sinking;

namespace {

constexpr uint32_t null_check = static_cast<uint32_t>(machine::halt::null_reference);

// How far a reader may lie below the block in the dominator tree, and how
// many dominators are asked for an earlier dereference.
constexpr uint32_t reader_climb = 256;
constexpr uint32_t dereference_climb = 64;

// What reads no value and is best left where it was made.
bool made_anywhere(op kind) {
  return kind == op::iconst || kind == op::fconst || kind == op::cell || kind == op::global || kind == op::datum;
}

}  // namespace

bool code::reaches(uint32_t instruction, uint32_t address) const {
  const inst& i = insts[instruction];
  if (i.argc == 0) return false;
  switch (i.kind) {
    case op::load:
    case op::store: return arg(instruction, 0) == address;
    case op::clear: return i.imm != 0 && arg(instruction, 0) == address;
    case op::copy: return i.imm != 0 && (arg(instruction, 0) == address || (i.argc >= 2 && arg(instruction, 1) == address));
    case op::check: return i.aux == null_check && arg(instruction, 0) == address;
    default: return false;
  }
}

bool code::sink_code(std::span<const uint64_t> writes) {
  // The blocks that can give work away end in a jump with two ways or more.
  auto forks = [&](uint32_t b) {
    const block& here = blocks[b];
    if (here.gone || here.last == 0) return false;
    const inst& end = insts[here.last];
    return end.kind == op::branch || (end.kind == op::switch_ && end.edge_count() >= 2);
  };
  bool any = false;
  for (uint32_t b = 0; b < blocks.size() && !any; ++b) any = forks(b);
  if (!any) return false;

  scratch_scope scope;
  auto order = scratch_list<uint32_t>();
  auto number = scratch_list<uint32_t>();
  block_order(order, number);
  sinking state;
  state.idom = block_dominators();
  state.writes = writes;

  // Who reads each value. Only what a forking block holds is asked after,
  // and what moves goes from such a block into another, so only the reads
  // of what those blocks make are listed, in one walk.
  const size_t values = origins.size();
  state.last.assign(values, none_id);
  for (uint32_t b = 0; b < blocks.size(); ++b) {
    if (!forks(b)) continue;
    for (uint32_t at = blocks[b].first; at != 0; at = insts[at].next) {
      const inst& i = insts[at];
      if (made_anywhere(i.kind)) continue;
      for (uint32_t k = 0; k < i.count && i.result + k < values; ++k) state.last[i.result + k] = 0;
    }
  }
  // What `reads_of` walks, in the order `code_walk` takes the blocks: the
  // operands, then a block end's edge arguments, read straight from the
  // tables.
  uint32_t* const last = state.last.data();
  auto note = [&](uint32_t v, uint32_t at) {
    if (v >= values || last[v] == none_id) return;
    state.reads.push_back({at, last[v]});
    last[v] = static_cast<uint32_t>(state.reads.size());
  };
  const inst* const all = insts.data();
  const uint32_t* const operand = operands.data();
  for (const block& here : blocks) {
    if (here.gone) continue;
    for (uint32_t at = here.first; at != 0; at = all[at].next) {
      const inst& i = all[at];
      const uint32_t* read = operand + i.args;
      for (uint32_t k = 0; k < i.argc; ++k) note(read[k], at);
      if (static_cast<uint8_t>(i.kind) < static_cast<uint8_t>(op::jump)) continue;
      for (uint32_t e = i.aux, end = i.aux + i.edge_count(); e < end; ++e) {
        const ids& args = edges[e].args;
        for (uint32_t k = 0; k < args.size(); ++k) note(args[k], at);
      }
    }
  }

  bool changed = false;
  for (uint32_t b : order) {
    if (forks(b) && sink_block(state, b)) changed = true;
  }
  keep_bindings_in_place(state.left);
  return changed;
}

bool code::sink_block(sinking& state, uint32_t b) {
  state.list.clear();
  for (uint32_t at = blocks[b].first; at != 0 && state.list.size() < insts.size(); at = insts[at].next) {
    state.list.push_back(at);
  }
  bool moved = false;
  // From the one before the block's end, so the end itself never moves.
  for (size_t p = state.list.size() - 1; p-- > 0;) {
    uint32_t i = state.list[p];
    uint32_t t = sink_target(state, b, i);
    if (t == none_id) continue;
    const bool load = insts[i].kind == op::load;
    if (load) {
      ready_sinking(state);
      if (!load_sinks(state, b, static_cast<uint32_t>(p))) continue;
    }
    // Everything before p is still in place: positions go downwards.
    uint32_t previous = p == 0 ? 0 : state.list[p - 1];
    if (previous == 0) {
      blocks[b].first = insts[i].next;
    } else {
      insts[previous].next = insts[i].next;
    }
    if (!bindings.empty()) state.left.emplace_back(i, previous);
    put_first(t, i);
    state.list[p] = 0;
    moved = true;
    if (load) {
      uint32_t a = arg(i, 0);
      auto here = state.reached.find(sinking::key(a, b));
      if (here != state.reached.end() && here->second != 0) --here->second;
      ++state.reached[sinking::key(a, t)];
    }
  }
  return moved;
}

uint32_t code::sink_target(const sinking& state, uint32_t b, uint32_t instruction) const {
  const inst& i = insts[instruction];
  if (i.count == 0 || made_anywhere(i.kind)) return none_id;
  if (i.kind != op::load && !removable(instruction)) return none_id;
  const uint32_t n = static_cast<uint32_t>(state.idom.size());
  auto dominator = [&](uint32_t x) { return x < n ? state.idom[x] : none_id; };

  uint32_t child = none_id;
  for (uint32_t k = 0; k < i.count; ++k) {
    uint32_t v = i.result + k;
    if (v >= state.last.size() || state.last[v] == none_id) return none_id;
    // Newest read first: whether the readers agree on one child does not
    // hang on the order they are asked in.
    for (uint32_t at = state.last[v]; at != 0; at = state.reads[at - 1].next) {
      uint32_t ub = insts[state.reads[at - 1].reader].block;
      if (ub == b) return none_id;
      // The child of b in the dominator tree above the reader.
      uint32_t found = none_id;
      uint32_t x = dominator(ub);
      if (x == b) {
        found = ub;
      } else {
        uint32_t previous = ub;
        for (uint32_t steps = 0;; ++steps) {
          if (x == none_id || x == previous || steps > reader_climb) return none_id;
          if (dominator(x) == b) {
            found = x;
            break;
          }
          previous = x;
          x = dominator(x);
        }
      }
      if (child != none_id && child != found) return none_id;
      child = found;
    }
  }
  if (child == none_id) return none_id;
  const ids& preds = blocks[child].preds;
  if (preds.size() != 1 || preds[0] >= edges.size() || edge_source(preds[0]) != b) return none_id;
  return child;
}

void code::ready_sinking(sinking& state) const {
  if (state.ready) return;
  state.ready = true;
  state.facts = aliases_unfound(state.writes, state.idom);
  state.facts.find_escaped(*this);
  for (code_walk w = code_walk::over(*this); w.more(); w.next()) {
    const inst& i = insts[w.at];
    if (i.argc == 0) continue;
    if (i.kind != op::load && i.kind != op::store && i.kind != op::clear && i.kind != op::copy && i.kind != op::check)
      continue;
    uint32_t a = arg(w.at, 0);
    if (reaches(w.at, a)) ++state.reached[sinking::key(a, i.block)];
    if (i.kind == op::copy && i.imm != 0 && i.argc >= 2 && arg(w.at, 1) != a)
      ++state.reached[sinking::key(arg(w.at, 1), i.block)];
  }
}

bool code::load_sinks(const sinking& state, uint32_t b, uint32_t position) const {
  const uint32_t i = state.list[position];
  const uint32_t a = arg(i, 0);
  const optimizer::region r = state.facts.region_of(*this, i, 0);
  bool known = never_zero(a);
  bool open = true;
  for (size_t q = size_t(position) + 1; q < state.list.size(); ++q) {
    uint32_t u = state.list[q];
    if (u == 0) continue;
    const inst& later = insts[u];
    const uint8_t traits = op_traits(later.kind);
    if (later.kind != op::load && (traits & trait::writes) != 0 &&
        state.facts.touches(*this, state.facts.writes_of(*this, u), r))
      return false;
    if (open && reaches(u, a)) known = true;
    if (later.kind == op::load) {
      open = open && later.argc >= 1 && never_zero(arg(u, 0));
    } else if ((traits & trait::fails) != 0) {
      open = open && removable(u);
    }
  }
  if (known) return true;
  for (uint32_t q = 0; q < position; ++q) {
    if (state.list[q] != 0 && reaches(state.list[q], a)) return true;
  }
  // A dereference in one of the nearest dominators, below where the address
  // is made.
  const uint32_t home = home_of(a);
  if (b == home) return false;
  uint32_t c = b;
  for (uint32_t steps = 0;; ++steps) {
    if (c == 0 || steps == dereference_climb) return false;
    c = c < state.idom.size() ? state.idom[c] : none_id;
    if (c == none_id) return false;
    if (state.count(a, c) != 0) return true;
    if (c == home) return false;
  }
}

}  // namespace compiler::intermediate

namespace compiler {

bool lowerer::sink_code(uint32_t function) {
  std::vector<uint64_t> writes = optimizer::call_writes(*this, function);
  return program.functions[function].body.sink_code(writes);
}

}  // namespace compiler
