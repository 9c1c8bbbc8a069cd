// Loop rotation, the loop pass: a loop that tests at the top becomes a
// guard test before the loop and a loop that tests at the bottom. The
// header stays where it is as the bottom test; a copy of its instructions
// runs once in the guard, which takes every entry into the loop, and a
// landing block between the guard and the loop gives hoisting a place to
// put what the loop need not do again. One loop is rotated per cycle; then
// invariants are hoisted. The loop view each cycle works from is the one the
// run began with, brought up to date after each rotation whose loop is left
// by its header's test alone; any other rotation has the view made afresh.
//
// The header's values read in the loop come, in the rotated loop, from the
// guard on the first iteration and from the header on later ones: they
// become parameters of the block the loop enters by. Read after the loop
// they become parameters of the exit block. A header value read where
// neither the loop nor the exit block leads keeps the loop as it is.
#include <algorithm>
#include <optional>

#include "compiler/lowerer.h"
#include "compiler/optimizer/loops.h"

namespace compiler::optimizer {

// One read of a header value outside the header: an operand (`edge` none,
// `place` its index among the operands) or an edge argument (`place` its
// position in the edge's arguments).
struct header_read {
  uint64_t place = 0;
  uint32_t edge = none_id;
  uint32_t slot = 0;
  bool past = false;  // after the loop rather than inside it
};

// One attempt at rotating a loop: its blocks and edges, per header value (a
// slot) the values that stand for it inside the loop, after it and in the
// guard, and the reads of those values.
struct rotating {
  uint32_t loop = 0;
  uint32_t header = 0, body = 0, exit = 0, guard = 0;
  uint32_t test = 0;               // the header's branch
  uint32_t stay = 0, leave = 0;    // its edges into the loop and out of it
  bool first_stays = false;        // its first edge is the one that stays
  uint32_t entry = 0;              // the block the loop is entered by: the body, or one of its own
  uint32_t body_params = 0;        // the body's, before the entry block takes more
  uint32_t landing = 0;            // between the guard and the loop
  scratch_vector<uint32_t> values = intermediate::scratch_list<uint32_t>();   // per slot, the header value
  // The header values' slots, so that a rotation costs what its header
  // holds rather than a table of every value of the body.
  flat_map<uint32_t, uint32_t> slot_of{own_arena()};  // value -> 1 + its slot
  // The least and greatest header value: most values read below the header
  // lie outside them and need no look-up.
  uint32_t lowest = none_id, highest = 0;
  scratch_vector<uint32_t> inside = intermediate::scratch_list<uint32_t>();   // per slot, 0 for none
  scratch_vector<uint32_t> past = intermediate::scratch_list<uint32_t>();
  scratch_vector<uint32_t> copies = intermediate::scratch_list<uint32_t>();
  // (header instruction << 32) + its copy in the guard.
  scratch_vector<uint64_t> copied = intermediate::scratch_list<uint64_t>();
  scratch_vector<header_read> reads = intermediate::scratch_list<header_read>();
  // Per slot, 1 where the value is read inside the loop, or after it.
  scratch_vector<uint8_t> used_inside = intermediate::scratch_list<uint8_t>();
  scratch_vector<uint8_t> used_past = intermediate::scratch_list<uint8_t>();
  // The instructions moved out of the header, each with the one before it.
  scratch_vector<std::pair<uint32_t, uint32_t>> left = intermediate::scratch_list<std::pair<uint32_t, uint32_t>>();
  // What the rewrite changes, as it was before.
  scratch_vector<uint32_t> exit_preds = intermediate::scratch_list<uint32_t>();
  scratch_vector<uint32_t> exit_args = intermediate::scratch_list<uint32_t>();
  scratch_vector<uint32_t> stay_args = intermediate::scratch_list<uint32_t>();
  uint64_t test_at = 0;
  uint32_t test_site = 0;
  uint32_t condition = 0;
  // Whether the body dominates the exit, and the body or the exit the
  // header: asked at most once per attempt, 0 until then, else 1 for no and
  // 2 for yes.
  uint8_t body_over_exit = 0, body_over_header = 0, exit_over_header = 0;
  uint8_t header_over_body = 0;

  uint32_t slots() const { return static_cast<uint32_t>(values.size()); }
  // 1 + the slot of the value, 0 for one the header does not define.
  uint32_t slot(uint32_t value) const {
    if (value < lowest || value > highest) return 0;
    const uint32_t* found = slot_of.find(value);
    return found == nullptr ? 0 : *found;
  }
};

// How many instructions of a header, constants and its test aside, are
// copied into a guard at the most.
constexpr uint32_t header_limit = 12;

// How many loops one run rotates at the most.
constexpr uint32_t rotation_limit = 256;

// The places that read each value, for one run of the pass: every operand
// and edge argument reading a value of a loop's header when first asked,
// then every place the rotations write. A place read again by another value
// stays listed under the one before, so each is looked at again when taken.
//
// Only the values of a header being rotated are asked after. A rotation
// moves no instruction into a block that was there before it, and lists
// every place it makes or changes, so the values a header held when the
// places were listed keep every read listed; a header that was none then
// has the places listed again.
struct value_readers {
  struct place {
    uint32_t at = 0;         // the instruction, or the edge
    uint32_t position = 0;   // among its operands, or the edge's arguments
    bool edge = false;
    uint32_t next = 0;       // 1 + the next place of the same value, 0 ends
  };
  std::vector<uint32_t> first;  // per value, 1 + its first place, 0 for none
  std::vector<place> places;
  bool made = false;
  // The instruction and edge counts when the rotation began.
  uint32_t insts_before = 0, edges_before = 0;
  // Per operand read of the last rotation's reads, its instruction.
  std::vector<uint32_t> read_by;

  // Inline into the walks of every operand; a value beyond the table is
  // rare and grows it apart.
  [[gnu::always_inline]] void add(uint32_t value, uint32_t at, uint32_t position, bool edge) {
    if (value >= first.size()) [[unlikely]]
      grow(value);
    places.push_back({at, position, edge, first[value]});
    first[value] = static_cast<uint32_t>(places.size());
  }
  [[gnu::noinline]] void grow(uint32_t value) { first.resize(size_t(value) + 1); }
  void add_operands(const intermediate::code& body, uint32_t at) {
    for (uint32_t k = 0; k < body.insts[at].argc; ++k) add(body.arg(at, k), at, k, false);
  }
  void add_arguments(const intermediate::code& body, uint32_t e) {
    const intermediate::ids& args = body.edges[e].args;
    for (uint32_t k = 0; k < args.size(); ++k) add(args[k], e, k, true);
  }
  // Per block when the places were listed, 1 for a loop's header; per
  // value, 1 for one such a header held.
  std::vector<uint8_t> heads;
  std::vector<uint8_t> wanted;
  bool covers(uint32_t header) const { return header < heads.size() && heads[header] != 0; }

  void make(const intermediate::code& body, const loop_view& view) {
    made = true;
    // Room too for the values the rotations make, a few a loop, so that the
    // table grows in place.
    first.reserve(body.origins.size() + 16 * size_t(view.nest.count()));
    first.assign(body.origins.size(), 0);
    places.clear();
    places.reserve(body.operands.size());
    heads.assign(body.blocks.size(), 0);
    wanted.assign(body.origins.size(), 0);
    auto want = [&](uint32_t v) {
      if (v < wanted.size()) wanted[v] = 1;
    };
    for (uint32_t h : view.nest.headers) {
      if (h >= heads.size()) continue;
      heads[h] = 1;
      for (uint32_t v : body.blocks[h].params) want(v);
      for (uint32_t at = body.blocks[h].first; at != 0; at = body.insts[at].next)
        for (uint32_t k = 0; k < body.insts[at].count; ++k) want(body.insts[at].result + k);
    }
    // The walk reads each instruction's operands in place, as this runs
    // once over every instruction of a body with loops.
    const intermediate::inst* all = body.insts.data();
    const uint32_t* operands = body.operands.data();
    const uint8_t* asked = wanted.data();
    const size_t values = wanted.size();
    auto listed = [&](uint32_t v) { return v < values && asked[v] != 0; };
    for (const intermediate::block& b : body.blocks) {
      if (b.gone || b.first == 0) continue;
      for (uint32_t at = b.first; at != 0; at = all[at].next) {
        const intermediate::inst& i = all[at];
        const uint32_t* read = operands + i.args;
        for (uint32_t k = 0; k < i.argc; ++k)
          if (listed(read[k])) add(read[k], at, k, false);
      }
      // Only the block's last instruction has edges.
      const uint32_t last = b.last;
      if (last == 0) continue;
      const uint32_t edges = all[last].edge_count();
      for (uint32_t e = all[last].aux; e < all[last].aux + edges; ++e) {
        const intermediate::ids& args = body.edges[e].args;
        for (uint32_t k = 0; k < args.size(); ++k)
          if (listed(args[k])) add(args[k], e, k, true);
      }
    }
  }
};

uint32_t copy_of_read(const rotating& r, std::span<const uint32_t> copies, uint32_t value) {
  const uint32_t slot = r.slot(value);
  return slot == 0 ? value : copies[slot - 1];
}

}  // namespace compiler::optimizer

namespace compiler {

bool lowerer::optimize_loops(uint32_t function) {
  std::vector<uint64_t> writes = optimizer::call_writes(*this, function);
  return program.functions[function].body.optimize_loops(writes);
}

}  // namespace compiler

namespace compiler::intermediate {

using optimizer::copy_of_read;
using optimizer::header_read;
using optimizer::loop_nest;
using optimizer::loop_view;
using optimizer::rotating;
using optimizer::value_readers;

namespace {

// Every read of a slot's value where the header strictly dominates, found
// from the readers of each slot's value: the reads `find_header_reads`
// finds walking every block below the header, in another order, which
// nothing after depends on.
bool listed_header_reads(const code& body, const loop_view& view, rotating& r, value_readers& readers) {
  if (!readers.made || !readers.covers(r.header)) readers.make(body, view);
  readers.read_by.clear();
  for (uint32_t s = 0; s < r.slots(); ++s) {
    const uint32_t v = r.values[s];
    for (uint32_t p = v < readers.first.size() ? readers.first[v] : 0; p != 0; p = readers.places[p - 1].next) {
      const value_readers::place& at = readers.places[p - 1];
      uint32_t b = 0, read = 0;
      uint64_t where = 0;
      if (at.edge) {
        const ids& args = body.edges[at.at].args;
        if (at.position >= args.size()) continue;
        read = args[at.position];
        b = body.edge_source(at.at);
        where = at.position;
      } else {
        const inst& i = body.insts[at.at];
        if (at.position >= i.argc) continue;
        where = uint64_t(i.args) + at.position;
        read = body.operands[where];
        b = i.block;
      }
      if (read != v || b == r.header || b >= view.number.size() || view.number[b] == none_id ||
          !dominates(view.idom, r.header, b))
        continue;
      const uint32_t side = body.side_of(view, b, r);
      if (side == 3) return false;
      r.reads.push_back(header_read{where, at.edge ? at.at : none_id, s, side == 2});
      readers.read_by.push_back(at.edge ? none_id : at.at);
    }
  }
  return true;
}

// Lists what the rotation made read: the instructions and edges it made,
// the edges it passed more along, and the reads it renamed. It unlinks no
// instruction, so every listed one still stands in its block.
void note_rotated(const code& body, const rotating& r, value_readers& readers) {
  for (uint32_t at = readers.insts_before; at < body.insts.size(); ++at) readers.add_operands(body, at);
  for (uint32_t e = readers.edges_before; e < body.edges.size(); ++e) readers.add_arguments(body, e);
  for (uint32_t e : r.exit_preds) readers.add_arguments(body, e);
  readers.add_arguments(body, r.stay);
  for (size_t k = 0; k < r.reads.size(); ++k) {
    const header_read& read = r.reads[k];
    if (read.edge != none_id) {
      const uint32_t position = static_cast<uint32_t>(read.place);
      readers.add(body.edges[read.edge].args[position], read.edge, position, true);
    } else {
      const uint32_t at = readers.read_by[k];
      readers.add(body.operands[read.place], at, static_cast<uint32_t>(read.place - body.insts[at].args), false);
    }
  }
}

// The blocks one rotation worked on and made.
struct rotated_blocks {
  uint32_t header = 0, body = 0, guard = 0, landing = 0, entry = 0;
};

bool rotate_loop(code& body, const loop_view& view, uint32_t loop, value_readers* readers,
                 rotated_blocks* made = nullptr) {
  rotating r;
  if (!body.rotation_fits(view, loop, r)) return false;
  body.take_header_slots(r);
  // Most headers' values are read a few times each: room for that at once.
  r.reads.reserve(2 * size_t(r.slots()) + 4);
  const bool found = readers != nullptr ? listed_header_reads(body, view, r, *readers) : body.find_header_reads(view, r);
  if (!found || !body.mark_header_reads(view, r)) return false;
  if (readers != nullptr) {
    readers->insts_before = static_cast<uint32_t>(body.insts.size());
    readers->edges_before = static_cast<uint32_t>(body.edges.size());
  }
  body.keep_rotated_lists(r);
  body.enter_rotated(r);
  body.move_made_anywhere(r);
  body.guard_entries(view, r);
  body.copy_header_into_guard(r);
  body.test_in_guard(r);
  body.land_rotated(r);
  body.reread_header(r);
  body.keep_bindings_in_place(r.left);
  body.rebind_rotated(view, r);
  if (readers != nullptr) note_rotated(body, r, *readers);
  body.forget_order();
  if (made != nullptr) *made = rotated_blocks{r.header, r.body, r.guard, r.landing, r.entry};
  return true;
}

// The loop view of one run of rotations, kept through them. After a
// rotation whose loop is left only by its header's test it is brought up to
// date in place, giving what a fresh view would give the next rotation: the
// same dominators, the same loops with the same blocks, and the same order
// to try them in, smallest first and then by the position of the header.
// Only the block order is not fresh: the blocks made are appended to it, so
// that it says which blocks are reached and nothing more, and the dominator
// tree's child lists are kept whole but in no order.
//
// Such a rotation moves no block outside the loop in the depth-first walk
// relative to another, so the headers keep their positions relative to one
// another and `positions` from the first view still sorts them. Of the blocks
// outside the loop, those its header dominated are dominated by the guard;
// the others keep their dominators. The rotated loop, headed now by the
// block it is entered by, has its header as its one latch, which leaves it,
// so it is never fit again and is left out.
struct rotation_view {
  struct trial {
    uint64_t key;
    uint32_t loop;
  };
  loop_view view;
  scratch_vector<uint32_t> sizes = scratch_list<uint32_t>();      // per loop, its block count
  scratch_vector<uint32_t> positions = scratch_list<uint32_t>();  // per loop, its header's first position
  scratch_vector<uint8_t> done = scratch_list<uint8_t>();         // per loop, 1 once rotated
  // The blocks made since it was made that lie in a loop: only those can
  // lie in the loop a later rotation leaves.
  scratch_vector<uint32_t> added = scratch_list<uint32_t>();
  scratch_vector<trial> trials = scratch_list<trial>();  // see `trial_order`
  // How many trials from the first the last cycle used up, and whether it
  // grew a loop, when `trial_order` has been asked before in this run.
  bool ordered = false, grown = false;
  size_t taken = 0;

  void make(code& body) {
    // Room for the blocks every rotation of the run may make, so that the
    // view grows in place: three a loop, and no more loops than blocks.
    const size_t blocks = body.blocks.size();
    view = body.view_loops(blocks + 3 * std::min(blocks, size_t(optimizer::rotation_limit)));
    const loop_nest& nest = view.nest;
    const uint32_t loops = nest.count();
    sizes.reserve(loops);
    positions.reserve(loops);
    for (uint32_t k = 0; k < loops; ++k) {
      sizes.push_back(static_cast<uint32_t>(nest.members_of(k).size()));
      positions.push_back(view.number[nest.headers[k]]);
    }
    done.assign(loops, 0);
    trials.resize(loops);
    for (uint32_t k = 0; k < loops; ++k) trials[k] = {(uint64_t(sizes[k]) << 32) + positions[k], k};
    std::sort(trials.begin(), trials.end(), [](const trial& a, const trial& b) { return a.key < b.key; });
    const size_t room = blocks + 3 * size_t(std::min(loops, optimizer::rotation_limit));
    view.nest.inner.reserve(room);
    added.reserve(room - blocks);
  }

  // Gives the block its dominator, moving it to that block's children. The
  // view's child lists stay whole through the run, though out of order once
  // a rotation is followed: they list every block whose dominator is
  // another block under that block, and only `follow` reads them.
  void set_dominator(uint32_t b, uint32_t d) {
    auto& child = view.first;
    auto& sibling = view.after;
    const uint32_t old = view.idom[b];
    if (old < child.size() && old != b) {
      for (uint32_t* at = &child[old]; *at != none_id; at = &sibling[*at]) {
        if (*at == b) {
          *at = sibling[b];
          break;
        }
      }
    }
    view.idom[b] = d;
    sibling[b] = none_id;
    if (d < child.size() && d != b) {
      sibling[b] = child[d];
      child[d] = b;
    }
  }

  // The loops not rotated yet, nor with a header found unfit, in the order
  // a fresh view would number them. The list is kept from one cycle to the
  // next: loops only ever leave it, and a rotation changes only the sizes of
  // the loops around the one rotated, which move a few places on, so
  // sorting by insertion keeps it in order at little cost. It only shrinks,
  // so it never takes memory of the cycle's own scope.
  //
  // A cycle takes the loops in this order, and every one up to the one it
  // rotates leaves the list, found unfit or rotated, and no other: unless
  // that rotation grew a loop around it, as most loops lie in none, the rest
  // of the list is what the next cycle tries, in order as it stands.
  std::span<const trial> trial_order(const std::vector<uint8_t>& unfit) {
    if (ordered && !grown) {
      trials.erase(trials.begin(), trials.begin() + static_cast<std::ptrdiff_t>(std::min(taken, trials.size())));
      taken = 0;
      return trials;
    }
    ordered = true;
    grown = false;
    taken = 0;
    const loop_nest& nest = view.nest;
    size_t kept = 0;
    for (const trial& t : trials) {
      const uint32_t k = t.loop;
      if (done[k] == 0 && unfit[nest.headers[k]] == 0) trials[kept++] = {(uint64_t(sizes[k]) << 32) + positions[k], k};
    }
    trials.resize(kept);
    // Positions tell the loops apart, one header heading one loop: no two
    // keys are equal.
    for (size_t at = 1; at < kept; ++at) {
      const trial moved = trials[at];
      size_t to = at;
      for (; to > 0 && trials[to - 1].key > moved.key; --to) trials[to] = trials[to - 1];
      trials[to] = moved;
    }
    return trials;
  }

  // Whether the rotated loop is left only by its header's test: no block of
  // it but the header has an edge out of it. The header's other edges and
  // the blocks outside the loop are all the rotation changed.
  bool left_by_test(const code& body, uint32_t loop, uint32_t header) const {
    const loop_nest& nest = view.nest;
    auto leaves = [&](uint32_t b) {
      if (b == header || body.blocks[b].last == 0) return false;
      auto [e, end] = body.edges_of(body.blocks[b].last);
      for (; e < end; ++e)
        if (!nest.holds(loop, body.edges[e].target)) return true;
      return false;
    };
    for (uint32_t b : nest.members_of(loop))
      if (leaves(b)) return false;
    // Most blocks made lie in no loop or in none inside this one: their
    // innermost loop, numbered past it, says so without the walk.
    for (uint32_t b : added)
      if (b < nest.inner.size() && nest.inner[b] <= loop && nest.holds(loop, b) && leaves(b)) return false;
    return true;
  }

  // The nearest block that dominates both.
  uint32_t common_dominator(uint32_t a, uint32_t b) const {
    const auto& idom = view.idom;
    auto depth = [&](uint32_t at) {
      uint32_t d = 0;
      while (at != 0 && at < idom.size()) {
        at = idom[at];
        ++d;
      }
      return d;
    };
    uint32_t da = depth(a), db = depth(b);
    for (; da > db; --da) a = idom[a];
    for (; db > da; --db) b = idom[b];
    while (a != b) {
      a = idom[a];
      b = idom[b];
    }
    return a;
  }

  // Brings the view up to date after the rotation of `loop`, one left by its
  // header's test alone; false when the rotation made other blocks than
  // expected, and the view must be made afresh.
  bool follow(const code& body, uint32_t loop, const rotated_blocks& m) {
    const uint32_t before = static_cast<uint32_t>(view.idom.size());
    const uint32_t now = static_cast<uint32_t>(body.blocks.size());
    const bool own_entry = m.entry != m.body;
    if (now - before != (own_entry ? 3u : 2u) || m.guard < before || m.landing < before ||
        (own_entry && m.entry < before) || body.blocks[m.guard].preds.size() == 0)
      return false;
    auto& idom = view.idom;
    auto& child = view.first;
    auto& sibling = view.after;
    const uint32_t above = idom[m.header];
    idom.resize(now, none_id);
    child.resize(now, none_id);
    sibling.resize(now, none_id);
    // The header's children but the body go under the guard; the guard is
    // new, so it has no others.
    uint32_t stays = none_id;
    for (uint32_t c = child[m.header]; c != none_id;) {
      const uint32_t next = sibling[c];
      if (c == m.body) {
        sibling[c] = stays;
        stays = c;
      } else {
        idom[c] = m.guard;
        sibling[c] = child[m.guard];
        child[m.guard] = c;
      }
      c = next;
    }
    child[m.header] = stays;
    // A header that is its own dominator is given one below.
    if (idom[m.header] == m.header) idom[m.header] = m.guard;
    view.number.resize(now, none_id);
    view.nest.inner.resize(now, none_id);
    for (uint32_t b = before; b < now; ++b) {
      view.number[b] = static_cast<uint32_t>(view.order.size());
      view.order.push_back(b);
    }
    set_dominator(m.guard, above);
    set_dominator(m.landing, m.guard);
    if (own_entry) set_dominator(m.entry, m.landing);
    set_dominator(m.body, own_entry ? m.entry : m.landing);
    // The header is the bottom test now, entered only from the latches.
    uint32_t common = none_id;
    for (uint32_t e : body.blocks[m.header].preds) {
      const uint32_t s = body.edge_source(e);
      common = common == none_id ? s : common_dominator(common, s);
    }
    set_dominator(m.header, common);
    loop_nest& nest = view.nest;
    nest.inner[m.guard] = nest.parents[loop];
    nest.inner[m.landing] = nest.parents[loop];
    if (own_entry) nest.inner[m.entry] = loop;
    for (uint32_t b = before; b < now; ++b)
      if (nest.inner[b] != none_id) added.push_back(b);
    for (uint32_t up = nest.parents[loop]; up != none_id; up = nest.parents[up]) sizes[up] += now - before;
    grown = grown || nest.parents[loop] != none_id;
    done[loop] = 1;
    return true;
  }
};

// What one cycle of the run did: the loop it rotated, if any, and whether
// that loop was left by its header's test alone.
struct run_cycle {
  bool rotated = false;
  bool by_test = false;
  uint32_t loop = 0;
  rotated_blocks made;
};

run_cycle rotate_next(code& body, rotation_view& run, std::vector<uint8_t>& rotated,
                      std::optional<value_readers>& readers) {
  run_cycle answer;
  scratch_scope scope;
  const loop_nest& nest = run.view.nest;
  // A view of one loop tries that loop alone: a walk through the blocks
  // below its header costs less than listing every read of the body. The
  // readers, once listed, are kept up to date; a body that never has more
  // than one loop, as most have, never even makes the table.
  if (nest.count() > 1 && !readers.has_value()) readers.emplace();
  value_readers* listed = readers.has_value() && (readers->made || nest.count() > 1) ? &*readers : nullptr;
  const std::span<const rotation_view::trial> order = run.trial_order(rotated);
  for (size_t at = 0; at < order.size(); ++at) {
    const uint32_t k = order[at].loop;
    const uint32_t h = nest.headers[k];
    if (rotated[h] != 0) continue;
    if (!rotate_loop(body, run.view, k, listed, &answer.made)) {
      rotated[h] = 1;
      continue;
    }
    run.taken = at + 1;
    answer.rotated = true;
    answer.loop = k;
    answer.by_test = run.left_by_test(body, k, h);
    return answer;
  }
  return answer;
}

code::rotation_cycle rotate_first(code& body, std::vector<uint8_t>& rotated, value_readers* readers) {
  code::rotation_cycle answer;
  loop_view view = body.view_loops();
  const loop_nest& nest = view.nest;
  answer.any = nest.count() != 0;
  for (uint32_t k = 0; k < nest.count(); ++k) {
    const uint32_t h = nest.headers[k];
    if (rotated[h] != 0) continue;
    if (!rotate_loop(body, view, k, readers)) {
      rotated[h] = 1;
      continue;
    }
    body.forget_order();
    answer.rotated = true;
    answer.settled = true;
    for (uint32_t other = 0; other < nest.count(); ++other) {
      if (other != k && rotated[nest.headers[other]] == 0) answer.settled = false;
    }
    return answer;
  }
  return answer;
}

}  // namespace

bool code::optimize_loops(std::span<const uint64_t> writes) {
  // Marks outlive each view: a header found unfit is not tried again in
  // this run. So do the readers of each value, listed once a view holds
  // several loops, which spare each attempt a walk through every block
  // below its header.
  std::vector<uint8_t> rotated;
  // A rotation makes three blocks at the most, and the marks follow them.
  rotated.reserve(blocks.size() + 3 * size_t(optimizer::rotation_limit));
  std::optional<optimizer::value_readers> readers;
  uint32_t count = 0;
  bool any = false;
  // The block that heads the body's one loop, when the last run followed
  // the rotation of the one loop its view held: the fresh view the hoisting
  // makes has that loop alone, and need not ask every block for another.
  uint32_t lone = none_id;
  for (bool fresh = true; fresh;) {
    fresh = false;
    scratch_scope scope;
    rotation_view run;
    run.make(*this);
    any = any || run.view.nest.count() != 0;
    // Whether the run rotated and followed every rotation it made.
    bool followed = false;
    uint32_t entered = none_id;
    while (count < optimizer::rotation_limit) {
      rotated.resize(blocks.size());
      const run_cycle cycle = rotate_next(*this, run, rotated, readers);
      if (!cycle.rotated) break;
      ++count;
      if (!cycle.by_test || !run.follow(*this, cycle.loop, cycle.made)) {
        followed = false;
        fresh = count < optimizer::rotation_limit;
        break;
      }
      followed = true;
      entered = cycle.made.entry;
    }
    // A followed view has the body's dominators: they are kept for the
    // hoisting's view, which then need not make them again. Only the order
    // is made afresh.
    lone = none_id;
    if (followed && run.view.idom.size() == blocks.size()) {
      kept_idom.assign(run.view.idom.begin(), run.view.idom.end());
      idom_kept = true;
      // A rotated loop is headed by the block it is entered by.
      if (run.view.nest.count() == 1) lone = entered;
    }
  }
  if (!any) return count > 0;
  bool hoisted = hoist_invariants(writes, lone);
  return hoisted || count > 0;
}

code::rotation_cycle code::rotate_one(std::vector<uint8_t>& rotated) { return rotate_first(*this, rotated, nullptr); }

uint32_t code::side_of(const loop_view& view, uint32_t block, rotating& r) const {
  // The walk up the block's dominators meets the body, the exit or the
  // header first; above the one met, what dominates the block is what
  // dominates that one, the same for every block of the attempt.
  const std::span<const uint32_t> idom = view.idom;
  auto asked = [&](uint8_t& known, uint32_t home, uint32_t b) {
    if (known == 0) known = dominates(idom, home, b) ? 2 : 1;
    return known == 2;
  };
  // Whether the body dominates the block. Below the header, as it is in
  // every loop, the body is met on the way up before the header or not at
  // all, so the walk need not climb past the header to the entry.
  auto body_dominates = [&](uint8_t& known, uint32_t b) {
    if (known != 0) return known == 2;
    if (!asked(r.header_over_body, r.header, r.body)) return asked(known, r.body, b);
    for (uint32_t up = b, step = 0; step < step_bound; ++step) {
      if (up == r.body) {
        known = 2;
        return true;
      }
      if (up == r.header || up == 0 || up == none_id || up >= idom.size()) {
        known = 1;
        return false;
      }
      up = idom[up];
    }
    return asked(known, r.body, b);
  };
  uint32_t at = block;
  for (uint32_t step = 0; step < step_bound; ++step) {
    if (at == r.body) return 1;
    if (at == r.exit) return body_dominates(r.body_over_exit, r.exit) ? 1 : 2;
    if (at == r.header) {
      if (body_dominates(r.body_over_header, r.header)) return 1;
      return asked(r.exit_over_header, r.exit, r.header) ? 2 : 3;
    }
    if (at == 0 || at == none_id || at >= idom.size()) return 3;
    at = idom[at];
  }
  if (dominates(idom, r.body, block)) return 1;
  if (dominates(idom, r.exit, block)) return 2;
  return 3;
}

bool code::rotate(const loop_view& view, uint32_t loop) { return rotate_loop(*this, view, loop, nullptr); }

bool code::rotation_fits(const loop_view& view, uint32_t loop, rotating& r) const {
  const loop_nest& nest = view.nest;
  const uint32_t h = nest.headers[loop];
  const uint32_t test = blocks[h].last;
  if (test == 0 || insts[test].kind != op::branch) return false;
  const uint32_t first_edge = insts[test].aux;
  const bool first_stays = nest.holds(loop, edges[first_edge].target);
  if (first_stays == nest.holds(loop, edges[first_edge + 1].target)) return false;
  const uint32_t stay = first_stays ? first_edge : first_edge + 1;
  const uint32_t leave = first_stays ? first_edge + 1 : first_edge;
  const uint32_t body = edges[stay].target, exit = edges[leave].target;
  if (body == h) return false;
  // A latch that could also leave the loop keeps it as it is.
  for (uint32_t e : blocks[h].preds) {
    if (!nest.holds(loop, edge_source(e))) continue;
    auto [out, end] = edges_of(edges[e].from);
    for (; out < end; ++out) {
      if (!nest.holds(loop, edges[out].target)) return false;
    }
  }
  uint32_t counted = 0;
  for (uint32_t at = blocks[h].first; at != 0 && at != test; at = insts[at].next) {
    if (insts[at].kind != op::iconst && insts[at].kind != op::fconst && ++counted > optimizer::header_limit)
      return false;
  }
  r.loop = loop;
  r.header = h;
  r.body = body;
  r.exit = exit;
  r.test = test;
  r.stay = stay;
  r.leave = leave;
  r.first_stays = first_stays;
  return true;
}

void code::take_header_slots(rotating& r) const {
  auto add_slot = [&](uint32_t v) {
    r.values.push_back(v);
    r.slot_of.put(v, static_cast<uint32_t>(r.values.size()));
    r.lowest = std::min(r.lowest, v);
    r.highest = std::max(r.highest, v);
  };
  size_t slots = blocks[r.header].params.size();
  for (uint32_t at = blocks[r.header].first; at != 0; at = insts[at].next)
    if (!op_made_anywhere(insts[at].kind)) slots += insts[at].count;
  r.values.reserve(slots);
  for (uint32_t v : blocks[r.header].params) add_slot(v);
  for (uint32_t at = blocks[r.header].first; at != 0; at = insts[at].next) {
    if (op_made_anywhere(insts[at].kind)) continue;
    for (uint32_t k = 0; k < insts[at].count; ++k) add_slot(insts[at].result + k);
  }
}

bool code::find_header_reads(const loop_view& view, rotating& r) const {
  // Every read of a header value in the blocks the header strictly
  // dominates, with the side of the loop it lies on.
  // Each block enters the walk once, from its dominator: the blocks' count
  // bounds the stack, a bare array.
  uint32_t* stack = own_arena()->alloc_array<uint32_t>(blocks.size() + 1);
  uint32_t top = 0;
  const inst* all = insts.data();
  const uint32_t* read = operands.data();
  for (uint32_t c = view.first[r.header]; c != none_id; c = view.after[c]) stack[top++] = c;
  while (top != 0) {
    const uint32_t b = stack[--top];
    for (uint32_t c = view.first[b]; c != none_id; c = view.after[c]) stack[top++] = c;
    uint32_t side = 0;
    auto note = [&](uint32_t v, uint64_t place, uint32_t e) {
      const uint32_t slot = r.slot(v);
      if (slot == 0) return true;
      if (side == 0) side = side_of(view, b, r);
      if (side == 3) return false;
      r.reads.push_back(header_read{place, e, slot - 1, side == 2});
      return true;
    };
    // The operands are read through locals, which the reads listed cannot
    // alias, so that each instruction's are fetched once.
    for (uint32_t i = blocks[b].first; i != 0;) {
      const inst& at = all[i];
      const uint32_t count = at.argc, next = at.next;
      const uint64_t args = at.args;
      for (uint32_t k = 0; k < count; ++k) {
        if (!note(read[args + k], args + k, none_id)) return false;
      }
      i = next;
    }
    if (blocks[b].last == 0) continue;
    auto [e, end] = edges_of(blocks[b].last);
    for (; e < end; ++e) {
      for (uint32_t k = 0; k < edges[e].args.size(); ++k) {
        if (!note(edges[e].args[k], k, e)) return false;
      }
    }
  }
  return true;
}

bool code::mark_header_reads(const loop_view& view, rotating& r) const {
  const uint32_t slots = r.slots();
  r.used_inside.assign(slots, 0);
  r.used_past.assign(slots, 0);
  bool any_past = false;
  for (const header_read& read : r.reads) {
    (read.past ? r.used_past : r.used_inside)[read.slot] = 1;
    any_past = any_past || read.past;
  }
  if (!any_past) return true;
  // The other ways into the exit block must leave from the loop's body,
  // which then passes what the exit block reads.
  for (uint32_t e : blocks[r.exit].preds) {
    if (e == r.leave) continue;
    if (!dominates(view.idom, r.body, edge_source(e))) return false;
    for (uint32_t s = 0; s < slots; ++s) {
      if (r.used_past[s] != 0) r.used_inside[s] = 1;
    }
  }
  return true;
}

void code::keep_rotated_lists(rotating& r) const {
  r.exit_preds.reserve(blocks[r.exit].preds.size());
  r.exit_args.reserve(edges[r.leave].args.size());
  r.stay_args.reserve(edges[r.stay].args.size());
  for (uint32_t e : blocks[r.exit].preds) r.exit_preds.push_back(e);
  for (uint32_t a : edges[r.leave].args) r.exit_args.push_back(a);
  for (uint32_t a : edges[r.stay].args) r.stay_args.push_back(a);
  r.test_at = insts[r.test].at;
  r.test_site = site_of(r.test);
  r.condition = arg(r.test, 0);
}

void code::enter_rotated(rotating& r) {
  // The block the loop is entered by, and the values standing for the
  // header's inside and after the loop.
  r.entry = r.body;
  if (blocks[r.body].preds.size() != 1) {
    r.entry = add_block();
    for (uint32_t k = 0; k < blocks[r.body].params.size(); ++k) add_param(r.entry, type_of(blocks[r.body].params[k]));
  }
  r.body_params = blocks[r.body].params.size();
  const uint32_t slots = r.slots();
  r.inside.assign(slots, 0);
  r.past.assign(slots, 0);
  r.copies.assign(slots, 0);
  for (uint32_t s = 0; s < slots; ++s) {
    if (r.used_inside[s] != 0) r.inside[s] = add_param(r.entry, type_of(r.values[s]));
  }
  for (uint32_t s = 0; s < slots; ++s) {
    if (r.used_past[s] != 0) r.past[s] = add_param(r.exit, type_of(r.values[s]));
  }
  // Every way out passes what is read after the loop.
  for (uint32_t e : r.exit_preds) {
    for (uint32_t s = 0; s < slots; ++s) {
      if (r.used_past[s] != 0) edges[e].args.append(e == r.leave ? r.values[s] : r.inside[s]);
    }
  }
}

void code::move_made_anywhere(rotating& r) {
  // What can be made anywhere goes to the entry block, for the guard and
  // the header alike.
  uint32_t stayed = 0;
  for (uint32_t at = blocks[r.header].first; at != 0;) {
    const uint32_t next = insts[at].next;
    if (!op_made_anywhere(insts[at].kind)) {
      stayed = at;
      at = next;
      continue;
    }
    if (stayed == 0)
      blocks[r.header].first = next;
    else
      insts[stayed].next = next;
    r.left.emplace_back(at, stayed);
    put_first(0, at);
    at = next;
  }
}

void code::guard_entries(const loop_view& view, rotating& r) {
  // The guard takes every entry into the loop.
  const uint32_t h = r.header;
  r.guard = add_block();
  auto entering = scratch_list<uint32_t>();
  entering.reserve(blocks[h].preds.size());
  for (uint32_t e : blocks[h].preds) {
    if (!view.nest.holds(r.loop, edge_source(e))) entering.push_back(e);
  }
  const uint32_t params = blocks[h].params.size();
  for (uint32_t k = 0; k < params; ++k) {
    r.copies[k] = entering.size() == 1 ? edges[entering[0]].args[k] : add_param(r.guard, type_of(blocks[h].params[k]));
  }
  for (uint32_t e : entering) {
    drop_pred(e);
    edges[e].target = r.guard;
    blocks[r.guard].preds.append(e);
    if (entering.size() == 1) edges[e].args = ids();
  }
}

void code::copy_header_into_guard(rotating& r) {
  // The copy of the header runs once, in the guard.
  auto mapped = scratch_list<uint32_t>();
  auto kinds = scratch_list<vt>();
  for (uint32_t at = blocks[r.header].first; at != 0 && at != r.test; at = insts[at].next) {
    mapped.clear();
    kinds.clear();
    for (uint32_t v : args_of(at)) mapped.push_back(copy_of_read(r, r.copies, v));
    const inst i = insts[at];
    for (uint32_t k = 0; k < i.count; ++k) kinds.push_back(type_of(i.result + k));
    uint32_t copy = append(r.guard, i.kind, mapped, kinds, i.aux, i.imm, i.at);
    set_site(copy, site_of(at));
    for (uint32_t k = 0; k < i.count; ++k) r.copies[r.slot(i.result + k) - 1] = insts[copy].result + k;
    r.copied.push_back((uint64_t(at) << 32) + copy);
  }
}

void code::test_in_guard(rotating& r) {
  // The guard's test leads to the landing block or out of the loop.
  r.landing = add_block();
  const uint32_t cond[1] = {copy_of_read(r, r.copies, r.condition)};
  uint32_t branch = append(r.guard, op::branch, cond, {}, 0, 0, r.test_at);
  set_site(branch, r.test_site);
  uint32_t e0 = add_edge(branch, r.first_stays ? r.landing : r.exit);
  uint32_t e1 = add_edge(branch, r.first_stays ? r.exit : r.landing);
  insts[branch].aux = e0;
  edge& out = edges[r.first_stays ? e1 : e0];
  for (uint32_t a : r.exit_args) out.args.append(copy_of_read(r, r.copies, a));
  for (uint32_t s = 0; s < r.slots(); ++s) {
    if (r.used_past[s] != 0) out.args.append(r.copies[s]);
  }
}

void code::land_rotated(rotating& r) {
  // The landing block enters the loop, passing the guard's copies of what
  // the loop reads of the header.
  auto landed = scratch_list<uint32_t>();
  landed.reserve(r.stay_args.size() + r.slots());
  for (uint32_t a : r.stay_args) landed.push_back(copy_of_read(r, r.copies, a));
  for (uint32_t s = 0; s < r.slots(); ++s) {
    if (r.used_inside[s] != 0) landed.push_back(r.copies[s]);
  }
  jump_with(r.landing, r.entry, landed, r.test_at, r.test_site);
  // A block of its own before a body that is entered otherwise too.
  if (r.entry != r.body) {
    drop_pred(r.stay);
    edges[r.stay].target = r.entry;
    blocks[r.entry].preds.append(r.stay);
    auto own = scratch_list<uint32_t>();
    for (uint32_t k = 0; k < r.body_params; ++k) own.push_back(blocks[r.entry].params[k]);
    jump_with(r.entry, r.body, own, r.test_at, r.test_site);
  }
  // Later iterations pass the header's own values.
  for (uint32_t s = 0; s < r.slots(); ++s) {
    if (r.used_inside[s] != 0) edges[r.stay].args.append(r.values[s]);
  }
}

void code::reread_header(rotating& r) {
  // The reads take what stands for the header value where they are.
  for (const header_read& read : r.reads) {
    uint32_t now = read.past ? r.past[read.slot] : r.inside[read.slot];
    if (read.edge == none_id)
      operands[read.place] = now;
    else
      edges[read.edge].args[static_cast<uint32_t>(read.place)] = now;
  }
}

void code::rebind_rotated(const loop_view& view, const rotating& r) {
  const size_t existing = bindings.size();
  for (size_t k = 0; k < existing; ++k) {
    const binding bound = bindings[k];
    if (bound.block == none_id || bound.block >= view.idom.size() || blocks[bound.block].gone) continue;
    if (bound.block == r.header) {
      binding copy = bound;
      copy.block = r.guard;
      copy.value = copy_of_read(r, r.copies, bound.value);
      copy.after = 0;
      for (uint64_t pair : r.copied) {
        if (bound.after != 0 && uint32_t(pair >> 32) == bound.after) copy.after = static_cast<uint32_t>(pair);
      }
      bindings.push_back(copy);
      continue;
    }
    const uint32_t slot = r.slot(bound.value);
    if (slot == 0) continue;
    const uint32_t s = slot - 1;
    if (r.inside[s] != 0 && dominates(view.idom, r.body, bound.block))
      bindings[k].value = r.inside[s];
    else if (r.past[s] != 0 && dominates(view.idom, r.exit, bound.block))
      bindings[k].value = r.past[s];
  }
}

}  // namespace compiler::intermediate
