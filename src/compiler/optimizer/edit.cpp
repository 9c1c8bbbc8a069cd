// The editing operations every optimizer pass changes a body through:
// questions about values, new and rewritten instructions, the deferred
// replacements and removals of a `rewrite`, and the edits of edges, block
// parameters and predecessors. None checks its input or fails; what they
// hand back lives in the calling thread's scratch arena.
#include <algorithm>
#include <cstring>

#include "compiler/intermediate/code.h"
#include "compiler/intermediate/flags.h"

namespace compiler::intermediate {

// ---- Questions ----

constant_bits code::constant_kind(uint32_t value) const {
  if (auto w = word_constant(value)) return {vt::word, *w};
  if (auto r = real_constant(value)) return {vt::real, *r};
  return {};
}

bool code::never_zero(uint32_t value) const {
  // An address plus small constant steps never wraps round to 0.
  for (uint32_t examined = 1; examined <= 8; ++examined) {
    uint32_t d = defining(value);
    if (d == 0) return false;
    const inst& i = insts[d];
    switch (i.kind) {
      case op::cell:
      case op::global:
      case op::datum: return true;
      case op::iconst: return i.imm != 0;
      case op::add: {
        auto step = i.argc == 2 ? word_constant(arg(d, 1)) : std::nullopt;
        if (!step || *step >= (uint64_t(1) << 32)) return false;
        value = arg(d, 0);
        break;
      }
      default: return false;
    }
  }
  return false;
}

uint32_t code::before(uint32_t instruction) const {
  // Two steps a turn, the bound on the walk asked once for both.
  const size_t bound = insts.size();
  uint32_t previous = 0;
  uint32_t at = blocks[insts[instruction].block].first;
  size_t walked = 0;
  for (; walked + 2 <= bound; walked += 2) {
    if (at == 0 || at == instruction) return previous;
    const uint32_t second = insts[at].next;
    if (second == 0 || second == instruction) return at;
    previous = second;
    at = insts[second].next;
  }
  if (walked < bound && at != 0 && at != instruction) previous = at;
  return previous;
}

scratch_vector<uint32_t> code::use_counts() const {
  auto counts = scratch_list<uint32_t>(origins.size(), 0);
  // What `reads_of` walks, counted straight from the tables.
  uint32_t* count = counts.data();
  const size_t values = counts.size();
  const uint32_t* reads = operands.data();
  const inst* all = insts.data();
  // Most instructions read at most three values: those are counted without
  // a loop to set up and step, the reads all taken before any count (a
  // count's store could be the next read for all the compiler knows).
  auto tally = [&](const uint32_t* from, size_t n) {
    switch (n) {
      case 0: return;
      case 1: {
        const uint32_t one = from[0];
        if (one < values) ++count[one];
        return;
      }
      case 2: {
        const uint32_t one = from[0], two = from[1];
        if (one < values) ++count[one];
        if (two < values) ++count[two];
        return;
      }
      case 3: {
        const uint32_t one = from[0], two = from[1], three = from[2];
        if (one < values) ++count[one];
        if (two < values) ++count[two];
        if (three < values) ++count[three];
        return;
      }
      default:
        for (size_t k = 0; k < n; ++k) {
          if (from[k] < values) ++count[from[k]];
        }
    }
  };
  for (const block& b : blocks) {
    if (b.gone) continue;
    for (uint32_t at = b.first; at != 0; at = all[at].next) {
      const inst& i = all[at];
      tally(reads + i.args, i.argc);
      if (static_cast<uint8_t>(i.kind) < static_cast<uint8_t>(op::jump)) continue;
      const uint32_t n = i.edge_count();
      for (uint32_t e = n == 0 ? 0 : i.aux, end = n == 0 ? 0 : i.aux + n; e < end; ++e) {
        const ids& args = edges[e].args;
        if (args.size() != 0) tally(args.data(), args.size());
      }
    }
  }
  return counts;
}

uint32_t code::size() const {
  uint32_t n = 0;
  for (code_walk w = code_walk::over(*this); w.more(); w.next()) ++n;
  return n;
}

// ---- New and rewritten instructions ----

namespace {

uint32_t constant_first(code& body, op kind, vt result, uint64_t imm) {
  vt kinds[1] = {result};
  uint32_t i = body.detached(kind, {}, kinds, 0, imm, 0, 0);
  body.put_first(0, i);
  return body.insts[i].result;
}

}  // namespace

uint32_t code::word_value(uint64_t number) { return constant_first(*this, op::iconst, vt::word, number); }

uint32_t code::real_value(uint64_t bits) { return constant_first(*this, op::fconst, vt::real, bits); }

uint32_t code::zero_value(vt kind) {
  switch (kind) {
    case vt::real: return real_value(0);
    case vt::v128:
    case vt::v256:
    case vt::v512: return constant_first(*this, op::vzero, kind, 0);
    default: return word_value(0);
  }
}

uint32_t zero_values::of(code& body, vt kind) {
  uint32_t slot = static_cast<uint32_t>(kind);
  if (slot >= static_cast<uint32_t>(vt::count)) slot = 0;
  if (held[slot] == 0) held[slot] = body.zero_value(kind);
  return held[slot];
}

void code::link_before(uint32_t fresh, uint32_t place) {
  uint32_t b = insts[place].block;
  uint32_t previous = before(place);
  insts[fresh].block = b;
  insts[fresh].next = place;
  if (previous == 0) {
    blocks[b].first = fresh;
  } else {
    insts[previous].next = fresh;
  }
}

void code::link_after(uint32_t fresh, uint32_t place) {
  uint32_t b = insts[place].block;
  insts[fresh].block = b;
  insts[fresh].next = insts[place].next;
  insts[place].next = fresh;
  if (blocks[b].last == place) blocks[b].last = fresh;
}

void code::keep_bindings_in_place(std::span<std::pair<uint32_t, uint32_t>> moved) {
  if (moved.empty() || bindings.empty()) return;
  // Its first move is the one out of the block its bindings hold in.
  std::stable_sort(moved.begin(), moved.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  auto stood_before = [&](uint32_t instruction) -> const std::pair<uint32_t, uint32_t>* {
    auto hit = std::lower_bound(moved.begin(), moved.end(), instruction,
                                [](const auto& pair, uint32_t key) { return pair.first < key; });
    return hit != moved.end() && hit->first == instruction ? &*hit : nullptr;
  };
  for (binding& bound : bindings) {
    // What stood before may have moved in turn; a walk longer than the
    // list would be a cycle.
    for (size_t steps = 0; bound.after != 0 && steps <= moved.size(); ++steps) {
      const auto* hit = stood_before(bound.after);
      if (hit == nullptr) break;
      bound.after = hit->second;
    }
  }
}

void code::become(uint32_t instruction, op kind, std::span<const uint32_t> operand_list, uint32_t aux, uint64_t imm) {
  // The new operands may be read from the body's own operands, which the
  // writes below move or overwrite: take them first.
  uint32_t held_inline[4];
  auto held_far = scratch_list<uint32_t>();
  uint32_t* taken = held_inline;
  if (operand_list.size() > std::size(held_inline)) {
    held_far.assign(operand_list.begin(), operand_list.end());
    taken = held_far.data();
  } else {
    std::copy(operand_list.begin(), operand_list.end(), held_inline);
  }
  uint32_t count = static_cast<uint32_t>(operand_list.size());
  inst& i = insts[instruction];
  if (count > i.argc) {
    i.args = static_cast<uint32_t>(operands.size());
    operands.resize(operands.size() + count);
  }
  std::copy(taken, taken + count, operands.begin() + i.args);
  i.kind = kind;
  i.argc = count;
  i.aux = aux;
  i.imm = imm;
}

void code::become_word(uint32_t instruction, uint64_t word) {
  become(instruction, op::iconst, {}, 0, word);
  const inst& i = insts[instruction];
  if (i.count != 0 && i.result < origins.size()) origins[i.result].kind = vt::word;
}

void code::become_real(uint32_t instruction, uint64_t bits) { become(instruction, op::fconst, {}, 0, bits); }

// ---- Deferred edits ----

namespace {

// Grows the table to cover `index`, every new entry 0. Entries come in
// roughly rising order: the table takes a few more than asked while it has
// the room, which saves growing again at the next one. A full table moves to
// twice its size, as the vector itself would, but in one block copy: the
// scratch allocator's growth copies, and zeroes, entry by entry. Kept out of
// line, so that a table that needs no growth costs its callers nothing more.
template <class T>
[[gnu::noinline]] void reach(scratch_vector<T>& table, uint32_t index) {
  constexpr size_t ahead = 64;
  const size_t had = table.size(), room = table.capacity();
  const size_t wanted = std::max(size_t(index) + 1, std::min(size_t(index) + 1 + ahead, room));
  if (wanted > room) {
    scratch_vector<T> grown(table.get_allocator());
    grown.reserve(std::max(wanted, 2 * had));
    grown.insert(grown.end(), unfilled_run{0}, unfilled_run{wanted});
    if (had != 0) std::memcpy(static_cast<void*>(grown.data()), table.data(), had * sizeof(T));
    table.swap(grown);
  } else {
    table.insert(table.end(), unfilled_run{0}, unfilled_run{wanted - had});
  }
  std::memset(static_cast<void*>(table.data() + had), 0, (wanted - had) * sizeof(T));
}

}  // namespace

void rewrite::replace(uint32_t old_value, uint32_t new_value) {
  if (old_value == new_value || resolve(new_value) == old_value) return;
  if (forward.size() <= old_value) reach(forward, old_value);
  forward[old_value] = new_value;
  changed = true;
}

void rewrite::remove(uint32_t instruction) {
  if (removed.size() <= instruction) reach(removed, instruction);
  removed[instruction] = 1;
  changed = true;
}

void code::apply(const rewrite& edit) {
  if (!edit.forward.empty()) {
    // Most values are not replaced: the first step of the chain is asked
    // here, and only a replaced value is stored.
    const uint32_t* to = edit.forward.data();
    const size_t replaced = edit.forward.size();
    auto follow = [&](uint32_t& v) {
      if (v < replaced && to[v] != 0) v = edit.resolve(v);
    };
    // Two operands a turn: the test is a few instructions, so the loop's own
    // count and compare weigh on it.
    uint32_t* reads = operands.data();
    const size_t n = operands.size();
    size_t k = 0;
    for (; k + 2 <= n; k += 2) {
      follow(reads[k]);
      follow(reads[k + 1]);
    }
    if (k < n) follow(reads[k]);
    // Most edges pass nothing.
    for (edge& e : edges) {
      const uint32_t count = e.args.size();
      if (count == 0) continue;
      uint32_t* args = e.args.data();
      for (uint32_t k = 0; k < count; ++k) follow(args[k]);
    }
    for (binding& bound : bindings) follow(bound.value);
  }
  take_out(edit);
}

void code::take_out(const rewrite& edit) {
  if (edit.removed.empty()) return;
  scratch_scope scope;
  const size_t block_count = blocks.size();
  // How many go from each block, and the blocks any goes from in the order
  // first met; on the stack for the many small bodies.
  uint32_t counted_inline[128], met_inline[128];
  auto counted_far = scratch_list<uint32_t>(), met_far = scratch_list<uint32_t>();
  uint32_t* going = counted_inline;
  uint32_t* met = met_inline;
  if (block_count > std::size(counted_inline)) {
    counted_far.resize(block_count);
    met_far.resize(block_count);
    going = counted_far.data();
    met = met_far.data();
  } else {
    std::fill_n(going, block_count, 0);
  }
  uint32_t met_count = 0;
  // The flags are bytes, which may alias anything: the bounds are read once
  // rather than again after every count.
  const uint8_t* removed = edit.removed.data();
  const inst* all = insts.data();
  auto count = [&](size_t i) {
    const uint32_t b = all[i].block;
    if (b >= block_count) return;
    if (going[b]++ == 0) met[met_count++] = b;
  };
  // Few instructions go.
  any_flagged(removed, std::min(edit.removed.size(), insts.size()), [&](size_t i) {
    count(i);
    return false;
  });
  const size_t bound = insts.size();
  for (uint32_t m = 0; m < met_count; ++m) {
    const uint32_t b = met[m];
    block& here = blocks[b];
    if (here.gone) continue;
    // The walk stops at the block's last instruction to go: what follows
    // stays linked as it is. Only an instruction that goes changes a link,
    // its predecessor's or the block's start; one that stays is passed.
    uint32_t left = going[b];
    uint32_t kept = 0, walked = 0;
    bool ended = true;
    for (uint32_t at = here.first; at != 0 && walked < bound; ++walked) {
      const uint32_t next = insts[at].next;
      if (!edit.is_removed(at)) {
        kept = at;
      } else {
        if (kept == 0) {
          here.first = next;
        } else {
          insts[kept].next = next;
        }
        if (--left == 0) {
          ended = next == 0;
          break;
        }
      }
      at = next;
    }
    if (!ended) continue;
    // The walk reached the block's end, or gave up on a chain longer than
    // the body: the block ends at the last instruction kept.
    if (kept == 0) {
      here.first = 0;
    } else {
      insts[kept].next = 0;
    }
    here.last = kept;
  }
}

// ---- Control-flow edits ----

void code::drop_pred(uint32_t e) {
  forget_order();
  ids& preds = blocks[edges[e].target].preds;
  uint32_t* entries = preds.data();
  uint32_t kept = 0;
  for (uint32_t k = 0; k < preds.size(); ++k) {
    if (entries[k] != e) entries[kept++] = entries[k];
  }
  preds.truncate(kept);
}

void code::jump_only(uint32_t instruction, uint32_t kept) {
  forget_order();
  auto [first, end] = edges_of(instruction);
  for (uint32_t e = first; e < end; ++e) {
    if (e != kept) drop_pred(e);
  }
  become(instruction, op::jump, {}, kept, 0);
}

namespace {

void rename_pred(ids& preds, uint32_t from, uint32_t to) {
  for (uint32_t& e : preds) {
    if (e == from) e = to;
  }
}

// Whether the walk from the entry, with the kept order standing for it,
// takes one of the branch's two targets before it enters the branch's
// block: swapping the edges then changes nothing the walk does, as it finds
// that target taken either way. A block is entered along an edge from a
// block before it in the order (a later one lies below it), after the edges
// before that one there; the target is taken by then when one of those
// enters it, or enters a block whose first edge does.
bool swap_keeps_order(const code& body, uint32_t instruction) {
  const uint32_t n = static_cast<uint32_t>(body.blocks.size());
  if (!body.order_kept || body.kept_number.size() != n) return false;
  const uint32_t* number = body.kept_number.data();
  const uint32_t b = body.insts[instruction].block, one = body.insts[instruction].aux;
  const uint32_t x = body.edges[one].target, y = body.edges[one + 1].target;
  if (b >= n || x >= n || y >= n) return false;
  // Edges the walk never takes, or two into one block.
  if (number[b] == none_id || x == y) return true;
  if (number[x] <= number[b] || number[y] <= number[b]) return true;
  if (b == 0) return false;
  auto taken_at_once = [&](uint32_t r) {
    if (r == x || r == y) return true;
    const uint32_t last = body.blocks[r].last;
    if (r == b || last == 0 || body.insts[last].edge_count() == 0) return false;
    const uint32_t first = body.edges[body.insts[last].aux].target;
    return first == x || first == y;
  };
  for (uint32_t e : body.blocks[b].preds) {
    const uint32_t q = body.edge_source(e);
    if (q >= n || number[q] >= number[b]) continue;
    bool found = false;
    for (uint32_t k = body.insts[body.edges[e].from].aux; k < e && !found; ++k)
      found = taken_at_once(body.edges[k].target);
    if (!found) return false;
  }
  return true;
}

}  // namespace

void code::swap_branch(uint32_t instruction) {
  if (!swap_keeps_order(*this, instruction)) forget_order();
  uint32_t one = insts[instruction].aux, two = one + 1;
  uint32_t one_target = edges[one].target, two_target = edges[two].target;
  std::swap(edges[one].args, edges[two].args);
  std::swap(edges[one].target, edges[two].target);
  if (one_target == two_target) return;
  rename_pred(blocks[one_target].preds, one, two);
  rename_pred(blocks[two_target].preds, two, one);
}

}  // namespace compiler::intermediate
