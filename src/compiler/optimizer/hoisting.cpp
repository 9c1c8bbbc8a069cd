// Loop-invariant hoisting: instructions whose result is the same on every
// iteration leave the loop for its preheader, the block that is the
// header's one predecessor from outside and jumps to it. Loops without one
// get one when they have something to move. Constants, cell and global
// addresses go to the start of the entry block instead.
//
// What may stop the program (a check, a load through an address that could
// be 0) moves only when it would have run on the way from the header
// anyway, before anything else that could stop it or write; a load also
// when its address was dereferenced on every way into the loop. A load
// moves only when no write of the loop may touch what it reads. Afterwards
// sums, products and bitwise joins of an invariant with a sum of a varying
// value and another invariant are regrouped, so that the two invariants
// meet in one instruction that moves too, and products and left shifts of
// such a sum by an invariant are spread over it first.
#include "compiler/optimizer/hoisting.h"

#include <algorithm>

namespace compiler::intermediate {

using optimizer::hoisting;
using optimizer::loop_nest;
using optimizer::loop_view;

namespace {

constexpr uint32_t null_check = static_cast<uint32_t>(machine::halt::null_reference);

// How many blocks the search for an earlier dereference examines.
constexpr uint32_t dereference_steps = 64;

// How many times one loop is regrouped and hoisted again.
constexpr uint32_t regroup_rounds = 4;

uint64_t pair_of(uint32_t address, uint32_t block) { return (uint64_t(address) << 32) + block; }

bool regroupable(op kind) {
  return kind == op::add || kind == op::mul || kind == op::band || kind == op::bor || kind == op::bxor;
}

// Wrapping products and left shifts by a fixed amount are linear, so they
// spread over a sum: (x + inv) << k is (x << k) + (inv << k).
bool distributes(op kind) { return kind == op::mul || kind == op::shl; }

// The kinds whose address operand the pairs of dereferenced addresses
// note, so that moving one changes them.
bool dereferences(op kind) {
  return kind == op::load || kind == op::store || kind == op::clear || kind == op::copy || kind == op::check;
}

// A record of the run; its escape facts are gathered by the first question
// about a loop's writes that reads them, which most bodies never ask.
// Nothing the run does before then lets a cell escape or stop escaping: a
// moved instruction keeps its operands, a preheader passes only its own
// parameters on, and a regrouping leaves the sum it takes apart in place.
void refresh_aliases(code& body, hoisting& state, std::span<const uint64_t> writes, const loop_view& view) {
  state.aliases = body.aliases_unfound(writes, view.idom);
}

}  // namespace

bool code::hoist_invariants(std::span<const uint64_t> writes, uint32_t header) {
  scratch_scope scope;
  loop_view view = view_loops(0, false, header);
  if (view.nest.count() == 0) return false;
  hoisting state;
  state.moved = stamped_set(static_cast<uint32_t>(2 * insts.size() + view.nest.count()), own_arena());
  refresh_aliases(*this, state, writes, view);

  // A preheader for every loop that lacks one and has something to move.
  // Until one is made, the preheaders found stand for the run: hoisting
  // and regrouping change no block's end nor any edge.
  auto preheaders = scratch_list<uint32_t>(view.nest.count(), none_id);
  bool made = false;
  for (uint32_t k = 0; k < view.nest.count(); ++k) {
    preheaders[k] = preheader_of(view, k);
    if (preheaders[k] != none_id || !hoist_loop(view, k, none_id, state)) continue;
    make_preheader(view, k);
    made = true;
  }
  if (made) {
    forget_order();
    view = view_loops(0, false);
    refresh_aliases(*this, state, writes, view);
    preheaders.resize(view.nest.count());
    for (uint32_t k = 0; k < view.nest.count(); ++k) preheaders[k] = preheader_of(view, k);
  }

  bool changed = false;
  // The use counts are made at the first regrouping that reads them, before
  // any regrouping changed the body: moving instructions out of a loop
  // leaves every read in place.
  auto counts = scratch_list<uint32_t>();
  for (uint32_t k = 0; k < view.nest.count(); ++k) {
    const uint32_t preheader = preheaders[k];
    if (preheader == none_id) continue;
    if (hoist_loop(view, k, preheader, state)) changed = true;
    // What one round moves out may let the next regroup around it, as a
    // product spread over a sum and then added to an invariant base.
    for (uint32_t round = 0; round < regroup_rounds && regroup_invariants(view, k, counts); ++round) {
      changed = true;
      hoist_loop(view, k, preheader, state);
    }
  }
  // A preheader made is a change even when what it was made for has
  // already left with an outer loop's work.
  return changed || made;
}

void code::reached_addresses(const loop_view& view, hoisting& state) const {
  if (state.reached_found) return;
  state.reached_found = true;
  auto marked = scratch_list<uint8_t>(origins.size(), 0);
  bool any = false;
  for (uint32_t b : view.order) {
    if (view.nest.inner[b] == none_id) continue;
    for (uint32_t at = blocks[b].first; at != 0; at = insts[at].next) {
      if (insts[at].kind != op::load || insts[at].argc == 0) continue;
      uint32_t address = arg(at, 0);
      if (address < marked.size()) marked[address] = 1;
      any = true;
    }
  }
  if (!any) return;
  auto note = [&](uint32_t address, uint32_t block) {
    if (address < marked.size() && marked[address] != 0) state.reached.insert(pair_of(address, block));
  };
  for (code_walk w = code_walk::over(*this); w.more(); w.next()) {
    const inst& i = insts[w.at];
    if (i.argc == 0) continue;
    switch (i.kind) {
      case op::load:
      case op::store: note(arg(w.at, 0), i.block); break;
      case op::clear:
        if (i.imm != 0) note(arg(w.at, 0), i.block);
        break;
      case op::copy:
        if (i.imm == 0) break;
        note(arg(w.at, 0), i.block);
        if (i.argc >= 2) note(arg(w.at, 1), i.block);
        break;
      case op::check:
        if (i.aux == null_check) note(arg(w.at, 0), i.block);
        break;
      default: break;
    }
  }
}

uint32_t code::preheader_of(const loop_view& view, uint32_t loop) const {
  const uint32_t h = view.nest.headers[loop];
  uint32_t candidate = none_id;
  for (uint32_t e : blocks[h].preds) {
    uint32_t s = edge_source(e);
    if (view.nest.holds(loop, s)) continue;
    if (candidate != none_id) return none_id;
    candidate = s;
  }
  if (candidate == none_id || blocks[candidate].last == 0) return none_id;
  return insts[blocks[candidate].last].kind == op::jump ? candidate : none_id;
}

void code::make_preheader(const loop_view& view, uint32_t loop) {
  const uint32_t h = view.nest.headers[loop];
  const uint32_t p = add_block();
  auto passed = scratch_list<uint32_t>();
  for (uint32_t k = 0; k < blocks[h].params.size(); ++k) passed.push_back(add_param(p, type_of(blocks[h].params[k])));
  auto entered = scratch_list<uint32_t>();
  for (uint32_t e : blocks[h].preds) entered.push_back(e);
  for (uint32_t e : entered) {
    if (view.nest.holds(loop, edge_source(e))) continue;
    drop_pred(e);
    edges[e].target = p;
    blocks[p].preds.append(e);
  }
  const inst& first = insts[blocks[h].first];
  jump_with(p, h, passed, first.at, site_of(blocks[h].first));
}

bool code::hoist_loop(const loop_view& view, uint32_t loop, uint32_t preheader, hoisting& state) {
  const loop_nest& nest = view.nest;
  const uint32_t h = nest.headers[loop];
  // The loop's blocks in order. Every one is reached, so no two share a
  // position, and they sort by position alone.
  auto members = scratch_list<uint32_t>();
  {
    const std::span<const uint32_t> run = nest.members_of(loop);
    const uint32_t* number = view.number.data();
    members.assign(run.begin(), run.end());
    std::sort(members.begin(), members.end(), [number](uint32_t a, uint32_t b) { return number[a] < number[b]; });
  }

  // The pairs of dereferenced addresses are found when first read, or before
  // the first move that would change them; only a load through an address
  // not otherwise known to be nonzero reads them.
  auto asks_reached = [&](uint32_t at) {
    const inst& i = insts[at];
    if (i.kind != op::load || i.argc == 0) return false;
    const uint32_t address = arg(at, 0);
    return !never_zero(address) && is_value(address);
  };

  state.moved.next_round();
  state.before = view.idom[h];
  state.writers.clear();
  size_t held = 0;
  for (uint32_t b : members) {
    for (uint32_t at = blocks[b].first; at != 0; at = insts[at].next) {
      ++held;
      if (insts[at].kind != op::load && (op_traits(insts[at].kind) & trait::writes) != 0)
        state.writers.push_back(state.aliases.writes_of(*this, at));
    }
  }

  // A loop waiting for another thread's write keeps the loads it waits on.
  auto watched = scratch_list<uint8_t>();
  if (state.writers.empty()) optimizer::waiting_loads(*this, view.nest, loop, members, watched);

  // The blocks that run whenever the header does: the header, then along
  // jumps that stay in the loop.
  auto on_path = scratch_list<uint8_t>(blocks.size(), 0);
  for (uint32_t b = h; on_path[b] == 0;) {
    on_path[b] = 1;
    uint32_t last = blocks[b].last;
    if (last == 0 || insts[last].kind != op::jump) break;
    uint32_t target = edges[insts[last].aux].target;
    if (!nest.holds(loop, target)) break;
    b = target;
  }

  // Each moved instruction with the instruction before it that stayed, so
  // that bindings starting after it start there instead; the list takes
  // room for every instruction of the loop at once.
  auto left = scratch_list<std::pair<uint32_t, uint32_t>>();
  if (preheader != none_id) left.reserve(held);
  bool blocked = false, found = false;
  uint32_t placed = 0;
  for (uint32_t b : members) {
    const bool path = on_path[b] != 0;
    uint32_t stayed = 0;
    for (uint32_t at = blocks[b].first; at != 0;) {
      const uint32_t next = insts[at].next;
      const bool waited = at < watched.size() && watched[at] != 0;
      if (!state.reached_found && asks_reached(at)) reached_addresses(view, state);
      // An instruction that ends its block, or whose result nothing reads,
      // stays: asked here, most of a loop's instructions spare the call.
      const inst& here = insts[at];
      const bool stays = op_ends(here.kind) || (here.count == 0 && here.kind != op::check);
      if (waited || stays || !invariant(view, loop, at, state, path && !blocked)) {
        stayed = at;
        // Only a load or what may fail, write or have another effect can
        // be seen to run: the rest are not asked.
        const bool may_block =
            here.kind == op::load || (op_traits(here.kind) & (trait::fails | trait::writes | trait::effects)) != 0;
        if (path && may_block && seen_to_run(view, state, at)) blocked = true;
        at = next;
        continue;
      }
      state.moved.put(at);
      found = true;
      if (preheader != none_id) {
        if (!state.reached_found && dereferences(insts[at].kind)) reached_addresses(view, state);
        if (stayed == 0)
          blocks[b].first = next;
        else
          insts[stayed].next = next;
        left.emplace_back(at, stayed);
        if (op_made_anywhere(insts[at].kind)) {
          put_first(0, at);
        } else {
          if (placed == 0)
            link_before(at, blocks[preheader].last);
          else
            link_after(at, placed);
          placed = at;
        }
      }
      at = next;
    }
  }

  keep_bindings_in_place(left);
  return found;
}

bool code::invariant(const loop_view& view, uint32_t loop, uint32_t instruction, const hoisting& state,
                     bool may_fail) const {
  const inst& i = insts[instruction];
  if (op_ends(i.kind)) return false;
  if (i.count == 0 && i.kind != op::check) return false;
  for (uint32_t v : args_of(instruction)) {
    if (!is_value(v)) return false;
    uint32_t d = defining(v);
    if (d != 0 && state.moved.contains(d)) continue;
    if (view.nest.holds(loop, home_of(v))) return false;
  }
  switch (i.kind) {
    case op::check: return may_fail;
    case op::load:
      if (i.argc == 0 || written_in_loop(state, instruction)) return false;
      return may_fail || reached_before(view, state, arg(instruction, 0), state.before);
    default: return removable(instruction);
  }
}

bool code::written_in_loop(const hoisting& state, uint32_t load) const {
  if (state.writers.empty()) return false;
  optimizer::region read = state.aliases.region_of(*this, load, 0);
  for (const optimizer::writing& w : state.writers) {
    if (!state.aliases.found && optimizer::aliases::asks_escapes(w, read)) state.aliases.find_escaped(*this);
    if (state.aliases.touches(*this, w, read)) return true;
  }
  return false;
}

bool code::seen_to_run(const loop_view& view, const hoisting& state, uint32_t instruction) const {
  const inst& i = insts[instruction];
  if (i.kind == op::load) return i.argc == 0 || !reached_before(view, state, arg(instruction, 0), state.before);
  // Other effects count as well as failing and writing: none may be passed.
  if ((op_traits(i.kind) & (trait::fails | trait::writes | trait::effects)) == 0) return false;
  return !removable(instruction);
}

bool code::reached_before(const loop_view& view, const hoisting& state, uint32_t address, uint32_t block) const {
  if (never_zero(address)) return true;
  if (!is_value(address)) return false;
  const uint32_t home = home_of(address);
  uint32_t b = block;
  for (uint32_t step = 0;;) {
    if (b == none_id || b >= view.idom.size()) return false;
    if (state.reached.contains(pair_of(address, b))) return true;
    if (b == home || b == 0) return false;
    b = view.idom[b];
    if (++step == dereference_steps) return false;
  }
}

bool code::regroup_invariants(const loop_view& view, uint32_t loop, scratch_vector<uint32_t>& counts) {
  const loop_nest& nest = view.nest;
  auto inside = [&](uint32_t v) { return nest.holds(loop, home_of(v)); };
  bool changed = false;
  for (uint32_t b : nest.members_of(loop)) {
    for (uint32_t at = blocks[b].first; at != 0; at = insts[at].next) {
      // Most of a loop's instructions neither regroup nor spread: their
      // kind alone says so, before the copy and the other questions.
      const op kind = insts[at].kind;
      if (!regroupable(kind) && !distributes(kind)) continue;
      const inst i = insts[at];
      if (i.count != 1 || i.argc != 2 || type_of(i.result) != vt::word) continue;
      bool changed_here = false;
      for (uint32_t s = 0; s < 2 && regroupable(i.kind); ++s) {
        uint32_t c = arg(at, s), o = arg(at, 1 - s);
        if (!is_value(c) || !is_value(o) || inside(c)) continue;
        uint32_t d = defining(o);
        if (d == 0 || insts[d].kind != i.kind || insts[d].argc != 2 || !nest.holds(loop, insts[d].block)) continue;
        // The sum's parts first: most sums have both inside the loop, and
        // asking about them first spares most bodies the use counts.
        uint32_t x = arg(d, 0), y = arg(d, 1);
        if (!is_value(x) || !is_value(y) || inside(x) == inside(y)) continue;
        if (!read_once(o, counts)) continue;
        uint32_t v = inside(x) ? x : y, w = inside(x) ? y : x;
        const vt kinds[1] = {vt::word};
        const uint32_t joined[2] = {w, c};
        uint32_t n = detached(i.kind, joined, kinds, 0, 0, i.at, site_of(at));
        link_before(n, at);
        const uint32_t rest[2] = {v, insts[n].result};
        become(at, i.kind, rest, 0, 0);
        changed = changed_here = true;
        break;
      }
      if (!changed_here && distributes(i.kind)) changed = distribute(view, loop, at, counts) || changed;
    }
  }
  return changed;
}

bool code::distribute(const loop_view& view, uint32_t loop, uint32_t at, scratch_vector<uint32_t>& counts) {
  auto inside = [&](uint32_t v) { return view.nest.holds(loop, home_of(v)); };
  const inst i = insts[at];
  if (i.count != 1 || i.argc != 2 || type_of(i.result) != vt::word) return false;
  const auto scales = [&](uint32_t amount) {
    const std::optional<uint64_t> k = word_constant(amount);
    return i.kind == op::shl && k && *k >= 1 && *k <= 3;
  };
  // A shift distributes over its first operand only; a product over either.
  for (uint32_t s = 0; s < (i.kind == op::shl ? 1u : 2u); ++s) {
    uint32_t o = arg(at, s), c = arg(at, 1 - s);
    if (!is_value(c) || !is_value(o) || inside(c)) continue;
    uint32_t d = defining(o);
    if (d == 0 || insts[d].kind != op::add || insts[d].argc != 2 || !inside(o)) continue;
    uint32_t x = arg(d, 0), y = arg(d, 1);
    if (!is_value(x) || !is_value(y) || inside(x) == inside(y)) continue;
    // A sum read elsewhere too, as one an overflow test reads, stays for
    // those reads; it is spread still under a shift by 1 to 3, whose parts
    // become the base and scaled index of an address.
    if (!read_once(o, counts) && (o >= counts.size() || !scales(c))) continue;
    uint32_t v = inside(x) ? x : y, w = inside(x) ? y : x;
    const vt kinds[1] = {vt::word};
    // Operand order is kept, so that a shift stays a shift of the sum's part.
    auto scaled = [&](uint32_t part) {
      uint32_t ops[2];
      ops[s] = part;
      ops[1 - s] = c;
      uint32_t n = detached(i.kind, ops, kinds, 0, 0, i.at, site_of(at));
      link_before(n, at);
      return insts[n].result;
    };
    const uint32_t fixed = scaled(w);
    const uint32_t parts[2] = {scaled(v), fixed};
    become(at, op::add, parts, 0, 0);
    return true;
  }
  return false;
}

}  // namespace compiler::intermediate
