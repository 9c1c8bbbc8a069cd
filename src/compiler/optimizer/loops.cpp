// The loop view: the kept order and dominators of the body, the dominator
// tree as child lists, and the natural loops found from the back edges of
// each header, numbered from the smallest so that nesting climbs.
#include "compiler/optimizer/loops.h"

#include <algorithm>

namespace compiler::intermediate {

using optimizer::loop_nest;
using optimizer::loop_view;

namespace {

// Whether the block may head a loop. A header other than the entry is
// entered from a block it does not dominate as well as by its back edge,
// so a block with fewer than two predecessors heads none.
bool may_head(const code& body, uint32_t b, uint32_t entry) { return body.blocks[b].preds.size() >= 2 || b == entry; }

// Fills the nest, its `inner` sized and none throughout, with the loops of
// the candidate headers: blocks in order that hold every block heading a
// loop, from the first of them on.
void gather_loops(const code& body, std::span<const uint32_t> heads, uint32_t entry, std::span<const uint32_t> number,
                  std::span<const uint32_t> idom, loop_nest& nest) {
  const auto& blocks = body.blocks;
  const uint32_t n = static_cast<uint32_t>(blocks.size());
  // The source of a predecessor edge when the edge is whole and its source
  // reached, none otherwise: one bound covers both the block table and the
  // order's numbers. The tables are read through locals: the lists filled
  // below could alias them for all the compiler knows.
  const intermediate::edge* links = body.edges.data();
  const intermediate::inst* all = body.insts.data();
  const uint32_t* numbers = number.data();
  const size_t edge_count = body.edges.size(), inst_count = body.insts.size();
  const uint32_t bound = static_cast<uint32_t>(std::min<size_t>(n, number.size()));
  auto reached_source = [=](uint32_t e) {
    if (e >= edge_count || links[e].from >= inst_count) return none_id;
    uint32_t s = all[links[e].from].block;
    return s < bound && numbers[s] != none_id ? s : none_id;
  };

  // The walk marks the blocks of the loop at hand in `inner`, none
  // throughout until then, with the loop's place in the order found; below,
  // the marks are cleared before the nest is filled in. A block enters
  // the walk of one header at most once, the members of one loop are at
  // most the blocks and the headers at most the candidates: the lists take
  // that room at once rather than growing step by step, the walk's stack as
  // a bare array.
  uint32_t* marks = nest.inner.data();
  uint32_t* stack = own_arena()->alloc_array<uint32_t>(n == 0 ? 1 : n);
  uint32_t top = 0;
  nest.members.items.reserve(n);
  nest.headers.reserve(heads.size());
  nest.runs_of.reserve(heads.size());
  // The loops go to the nest in the order found, which is the order of
  // their headers; most bodies have one loop, or loops found smallest
  // first already, and are sorted by no more than a look.
  for (uint32_t h : heads) {
    if (!may_head(body, h, entry)) continue;
    const uint32_t found = nest.count();
    bool opened = false;
    for (uint32_t e : blocks[h].preds) {
      uint32_t s = reached_source(e);
      if (s == none_id || numbers[s] < numbers[h] || !dominates(idom, h, s)) continue;
      if (!opened) {
        opened = true;
        marks[h] = found;
        nest.members.add(h);
      }
      if (marks[s] != found) {
        marks[s] = found;
        nest.members.add(s);
        stack[top++] = s;
      }
    }
    if (!opened) continue;
    // Back from the latches to the header, which is marked and stops the
    // walk: every block found reaches a back edge without passing it.
    while (top != 0) {
      uint32_t b = stack[--top];
      for (uint32_t e : blocks[b].preds) {
        uint32_t p = reached_source(e);
        if (p == none_id || marks[p] == found) continue;
        marks[p] = found;
        nest.members.add(p);
        stack[top++] = p;
      }
    }
    nest.headers.push_back(h);
    nest.runs_of.push_back(nest.members.close());
  }
  // One loop, as most bodies have, leaves its marks as the nest would have
  // them: every member in loop 0, which lies in none.
  const uint32_t count = nest.count();
  if (count == 1) {
    nest.parents.assign(1, none_id);
    return;
  }
  for (uint32_t m : nest.members.items) marks[m] = none_id;

  // Smallest first; among loops of one size, in the order found.
  bool sorted = true;
  for (uint32_t j = 1; j < count && sorted; ++j)
    sorted = nest.members_of(j - 1).size() <= nest.members_of(j).size();
  if (!sorted) {
    auto keys = scratch_list<uint64_t>();
    keys.reserve(count);
    for (uint32_t j = 0; j < count; ++j) keys.push_back((uint64_t(nest.members_of(j).size()) << 32) + j);
    std::sort(keys.begin(), keys.end());
    auto found_headers = scratch_list<uint32_t>(), found_runs = scratch_list<uint32_t>();
    found_headers.assign(nest.headers.begin(), nest.headers.end());
    found_runs.assign(nest.runs_of.begin(), nest.runs_of.end());
    for (uint32_t k = 0; k < count; ++k) {
      uint32_t j = static_cast<uint32_t>(keys[k]);
      nest.headers[k] = found_headers[j];
      nest.runs_of[k] = found_runs[j];
    }
  }

  // From the largest loop down: each loop's parent is the smallest loop
  // handled so far that holds its header, and each member's innermost loop
  // is the last, smallest, to claim it.
  nest.parents.assign(count, none_id);
  for (uint32_t k = count; k-- > 0;) {
    nest.parents[k] = nest.inner[nest.headers[k]];
    for (uint32_t m : nest.members_of(k)) nest.inner[m] = k;
  }
}

// Fills the nest, made empty, with the loops of the body.
void find_into(const code& body, std::span<const uint32_t> order, std::span<const uint32_t> number,
               std::span<const uint32_t> idom, loop_nest& nest) {
  const auto& blocks = body.blocks;
  const uint32_t n = static_cast<uint32_t>(blocks.size());
  nest.inner.assign(n, none_id);
  auto reached = [&](uint32_t b) { return b < number.size() && number[b] != none_id; };
  // The source of a predecessor edge, none for an edge that is not whole.
  // The tables are read through locals: the lists filled below could alias
  // them for all the compiler knows.
  const intermediate::edge* links = body.edges.data();
  const intermediate::inst* all = body.insts.data();
  const size_t edge_count = body.edges.size(), inst_count = body.insts.size();
  auto source_of = [=](uint32_t e) {
    if (e >= edge_count || links[e].from >= inst_count) return none_id;
    uint32_t s = all[links[e].from].block;
    return s < n ? s : none_id;
  };

  // The first block in the order with an edge back to it: no block before
  // it heads a loop, so the search below starts there.
  size_t start = order.size();
  const uint32_t entry = order.empty() ? 0 : order[0];
  for (size_t at = 0; at < order.size() && start == order.size(); ++at) {
    const uint32_t h = order[at];
    if (!may_head(body, h, entry)) continue;
    for (uint32_t e : blocks[h].preds) {
      uint32_t s = source_of(e);
      if (s != none_id && reached(s) && number[s] >= number[h]) start = at;
    }
  }
  if (start == order.size()) return;
  gather_loops(body, order.subspan(start), entry, number, idom, nest);
}

}  // namespace

loop_view code::view_loops(size_t room, bool tree, uint32_t header) {
  loop_view view;
  const size_t n = blocks.size();
  // The room is taken before the kept tables are copied in, so that a view
  // grown later grows in place.
  if (room > n) {
    view.order.reserve(room);
    view.number.reserve(room);
    view.idom.reserve(room);
    view.first.reserve(room);
    view.after.reserve(room);
  }
  block_order(view.order, view.number);
  const std::vector<uint32_t>& kept = kept_dominators();
  view.idom.assign(kept.begin(), kept.end());
  // Only a rotation walks the dominator tree.
  if (tree) {
    view.first.assign(n, none_id);
    view.after.assign(n, none_id);
    // From the last position down, so that each child list comes out in
    // increasing position.
    for (size_t at = view.order.size(); at-- > 1;) {
      uint32_t b = view.order[at];
      uint32_t d = view.idom[b];
      if (d >= n) continue;
      view.after[b] = view.first[d];
      view.first[d] = b;
    }
  }
  if (header == none_id) {
    find_into(*this, view.order, view.number, view.idom, view.nest);
  } else {
    view.nest.inner.assign(n, none_id);
    const uint32_t heads[1] = {header};
    gather_loops(*this, heads, view.order.empty() ? 0 : view.order[0], view.number, view.idom, view.nest);
  }
  return view;
}

loop_nest code::find_loops(std::span<const uint32_t> order, std::span<const uint32_t> number,
                           std::span<const uint32_t> idom) const {
  loop_nest nest;
  find_into(*this, order, number, idom, nest);
  return nest;
}

}  // namespace compiler::intermediate

namespace compiler::optimizer {

namespace {

// Whether any instruction of the blocks writes memory.
bool writes_in(const intermediate::code& body, std::span<const uint32_t> members) {
  for (uint32_t b : members) {
    for (uint32_t at = body.blocks[b].first; at != 0; at = body.insts[at].next) {
      const intermediate::op kind = body.insts[at].kind;
      if (kind != intermediate::op::load && (op_traits(kind) & intermediate::trait::writes) != 0) return true;
    }
  }
  return false;
}

// Whether any instruction of the blocks loads from memory.
bool loads_in(const intermediate::code& body, std::span<const uint32_t> members) {
  for (uint32_t b : members) {
    for (uint32_t at = body.blocks[b].first; at != 0; at = body.insts[at].next) {
      if (body.insts[at].kind == intermediate::op::load) return true;
    }
  }
  return false;
}

// How many carried values the search for a wait follows before it takes the
// loop for one that makes its own way.
constexpr uint32_t waited_carried = 32;

// The values still to visit, each entering once, last in first out. The
// searches below look at one loop's values of a body that may hold many
// loops, so what they saw is kept by value rather than in a table of them
// all.
struct value_search {
  flat_map<uint32_t, bool> seen{own_arena()};
  scratch_vector<uint32_t> todo = intermediate::scratch_list<uint32_t>();

  void push_new(uint32_t value) {
    if (seen.find(value) != nullptr) return;
    seen.put(value, true);
    todo.push_back(value);
  }
  bool empty() const { return todo.empty(); }
  uint32_t pop() {
    const uint32_t value = todo.back();
    todo.pop_back();
    return value;
  }
};

// Pushes what the loop's own edges pass for the block parameter `param`.
void push_passed_round(const intermediate::code& body, const loop_nest& nest, uint32_t loop, uint32_t param,
                       value_search& seen) {
  const intermediate::origin& o = body.origins[param];
  for (uint32_t e : body.blocks[o.from].preds) {
    if (nest.holds(loop, body.edge_source(e)) && o.index < body.edges[e].args.size())
      seen.push_new(body.edges[e].args[o.index]);
  }
}

// Whether what the loop passes round for its parameter `param` depends on
// the parameter itself.
bool carried_from_itself(const intermediate::code& body, const loop_nest& nest, uint32_t loop, uint32_t param) {
  value_search seen;
  push_passed_round(body, nest, loop, param, seen);
  while (!seen.empty()) {
    uint32_t v = seen.pop();
    if (v == param) return true;
    if (!body.is_value(v) || !nest.holds(loop, body.home_of(v))) continue;
    const intermediate::origin& o = body.origins[v];
    if (o.param) {
      push_passed_round(body, nest, loop, v, seen);
    } else {
      for (uint32_t a : body.args_of(o.from)) seen.push_new(a);
    }
  }
  return false;
}

}  // namespace

void waiting_loads(const intermediate::code& body, const loop_nest& nest, uint32_t loop,
                   std::span<const uint32_t> members, scratch_vector<uint8_t>& waiting) {
  const auto& blocks = body.blocks;
  const auto& insts = body.insts;
  const auto& edges = body.edges;
  // Only loads of the loop's own blocks are marked: without one there is
  // nothing to search for.
  if (!loads_in(body, members)) return;
  value_search seen;
  for (uint32_t b : members) {
    uint32_t last = blocks[b].last;
    if (last == 0 || insts[last].argc == 0) continue;
    auto [e, end] = body.edges_of(last);
    bool leaves = false;
    for (; e < end; ++e) leaves = leaves || !nest.holds(loop, edges[e].target);
    if (leaves) seen.push_new(body.arg(last, 0));
  }
  // Back from the exit tests through what the loop computes, and through
  // what it carries round to what each iteration gives the carried value.
  auto found = intermediate::scratch_list<uint32_t>();
  uint32_t carried = 0;
  while (!seen.empty()) {
    uint32_t v = seen.pop();
    if (!body.is_value(v) || !nest.holds(loop, body.home_of(v))) continue;
    const intermediate::origin& o = body.origins[v];
    if (!o.param) {
      if (insts[o.from].kind == intermediate::op::load) found.push_back(o.from);
      for (uint32_t a : body.args_of(o.from)) seen.push_new(a);
      continue;
    }
    // A value carried round the loop that each iteration makes from itself
    // (a count, a walk along a list) decides when it ends: the loop makes
    // its own way and waits for nobody.
    if (++carried > waited_carried || carried_from_itself(body, nest, loop, v)) return;
    push_passed_round(body, nest, loop, v, seen);
  }
  for (uint32_t at : found) {
    if (waiting.size() <= at) waiting.resize(size_t(at) + 1);
    waiting[at] = 1;
  }
}

void waiting_loads(const intermediate::code& body, const loop_nest& nest, scratch_vector<uint8_t>& waiting) {
  for (uint32_t k = 0; k < nest.count(); ++k) {
    std::span<const uint32_t> members = nest.members_of(k);
    if (!writes_in(body, members)) waiting_loads(body, nest, k, members, waiting);
  }
}

}  // namespace compiler::optimizer
