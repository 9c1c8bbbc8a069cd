// The loop view: the kept order and dominators of the body, the dominator
// tree as child lists, and the natural loops found from the back edges of
// each header, numbered from the smallest so that nesting climbs.
#include "compiler/optimizer/loops.h"

#include <algorithm>

namespace compiler::intermediate {

using optimizer::loop_nest;
using optimizer::loop_view;

loop_view code::view_loops() {
  loop_view view;
  block_order(view.order, view.number);
  view.idom = block_dominators();
  const size_t n = blocks.size();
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
  view.nest = find_loops(view.order, view.number, view.idom);
  return view;
}

loop_nest code::find_loops(std::span<const uint32_t> order, std::span<const uint32_t> number,
                           std::span<const uint32_t> idom) const {
  loop_nest nest;
  const uint32_t n = static_cast<uint32_t>(blocks.size());
  nest.inner.assign(n, none_id);
  auto reached = [&](uint32_t b) { return b < number.size() && number[b] != none_id; };
  // The source of a predecessor edge, none for an edge that is not whole.
  auto source_of = [&](uint32_t e) {
    if (e >= edges.size() || edges[e].from >= insts.size()) return none_id;
    uint32_t s = edge_source(e);
    return s < n ? s : none_id;
  };

  bool any = false;
  for (uint32_t h : order) {
    for (uint32_t e : blocks[h].preds) {
      uint32_t s = source_of(e);
      if (s != none_id && reached(s) && number[s] >= number[h]) any = true;
    }
    if (any) break;
  }
  if (!any) return nest;

  stamped_set stamped(n, own_arena());
  auto stack = scratch_list<uint32_t>();
  auto found_headers = scratch_list<uint32_t>();
  auto found_runs = scratch_list<uint32_t>();
  for (uint32_t h : order) {
    stamped.next_round();
    bool opened = false;
    for (uint32_t e : blocks[h].preds) {
      uint32_t s = source_of(e);
      if (s == none_id || !reached(s) || number[s] < number[h] || !dominates(idom, h, s)) continue;
      if (!opened) {
        opened = true;
        stamped.put(h);
        nest.members.add(h);
      }
      if (stamped.insert(s)) {
        nest.members.add(s);
        stack.push_back(s);
      }
    }
    if (!opened) continue;
    // Back from the latches to the header, which is stamped and stops the
    // walk: every block found reaches a back edge without passing it.
    while (!stack.empty()) {
      uint32_t b = stack.back();
      stack.pop_back();
      for (uint32_t e : blocks[b].preds) {
        uint32_t p = source_of(e);
        if (p == none_id || !reached(p) || !stamped.insert(p)) continue;
        nest.members.add(p);
        stack.push_back(p);
      }
    }
    found_headers.push_back(h);
    found_runs.push_back(nest.members.close());
  }

  // Smallest first; among loops of one size, in the order found, which is
  // the order of their headers.
  auto keys = scratch_list<uint64_t>();
  keys.reserve(found_headers.size());
  for (uint32_t j = 0; j < found_headers.size(); ++j)
    keys.push_back((uint64_t(nest.members.run(found_runs[j]).size()) << 32) + j);
  std::sort(keys.begin(), keys.end());
  for (uint64_t key : keys) {
    uint32_t j = static_cast<uint32_t>(key);
    nest.headers.push_back(found_headers[j]);
    nest.runs_of.push_back(found_runs[j]);
  }

  // From the largest loop down: each loop's parent is the smallest loop
  // handled so far that holds its header, and each member's innermost loop
  // is the last, smallest, to claim it.
  const uint32_t count = nest.count();
  nest.parents.assign(count, none_id);
  for (uint32_t k = count; k-- > 0;) {
    nest.parents[k] = nest.inner[nest.headers[k]];
    for (uint32_t m : nest.members_of(k)) nest.inner[m] = k;
  }
  return nest;
}

}  // namespace compiler::intermediate

namespace compiler::optimizer {

bool loop_nest::holds(uint32_t loop, uint32_t block) const {
  if (block >= inner.size()) return false;
  // Numbers climb strictly along `parents`, so the walk ends within the
  // loop count.
  for (uint32_t at = inner[block]; at != none_id && at <= loop; at = parents[at])
    if (at == loop) return true;
  return false;
}

}  // namespace compiler::optimizer
