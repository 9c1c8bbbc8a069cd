// Resolution: the moves that keep every value where its next piece expects
// it (stores into frame slots after definitions, moves between pieces inside
// blocks, moves on edges), and the one query of where a value is.
#include <algorithm>

#include "native/native/placing.h"

namespace native {

loc placing::located(uint32_t value, uint32_t position) const {
  if (value < remade.size() && remade[value]) return loc::remade_of(value);
  if (value + 1 >= child_first.size()) return loc::nowhere();
  uint32_t first = child_first[value], end = child_first[value + 1];
  if (first == end) return loc::nowhere();
  auto from = child_starts.begin() + first, to = child_starts.begin() + end;
  auto after = std::upper_bound(from, to, position);
  uint32_t piece = after == from ? first : static_cast<uint32_t>(after - child_starts.begin()) - 1;
  return child_locs[piece];
}

void placing::resolve(const ci::code& c) {
  auto head = ci::scratch_list<uint8_t>(places, 0);
  for (uint32_t b : order) head[start_slots[b]] = 1;

  struct gap_move {
    uint32_t slot;
    transfer move;
  };
  auto stores = ci::scratch_list<gap_move>();
  auto between = ci::scratch_list<gap_move>();
  uint32_t value_count = this->value_count();
  for (uint32_t v = 0; v < value_count; ++v) {
    uint32_t first = child_first[v], end = child_first[v + 1];
    if (first == end) continue;
    loc own = loc::slot_of(v);
    if (slot_of[v] != none_id && !child_locs[first].same(own) && child_locs[first].kind != place::none)
      stores.push_back({def_at[v] / 4 + 1, {child_locs[first], own, bytes[v]}});
    for (uint32_t k = first + 1; k < end; ++k) {
      uint32_t at = child_starts[k];
      if (at != child_ends[k - 1] || head[at / 4]) continue;
      const loc& from = child_locs[k - 1];
      const loc& to = child_locs[k];
      if (to.same(own) || from.same(to) || from.kind == place::none) continue;
      between.push_back({at / 4, {from, to, bytes[v]}});
    }
  }
  gap_moves.reset(places);
  for (const gap_move& m : stores) gap_moves.count(m.slot);
  for (const gap_move& m : between) gap_moves.count(m.slot);
  gap_moves.seal();
  for (const gap_move& m : stores) gap_moves.put(m.slot, m.move);
  for (const gap_move& m : between) gap_moves.put(m.slot, m.move);

  uint32_t edge_count = static_cast<uint32_t>(c.edges.size());
  edge_first.assign(size_t(edge_count) + 1, 0);
  edge_moves.clear();
  for (uint32_t e = 0; e < edge_count; ++e) {
    edge_first[e] = static_cast<uint32_t>(edge_moves.size());
    const ci::edge& edge = c.edges[e];
    if (edge.from == 0 || edge.from >= c.insts.size()) continue;
    uint32_t source = c.insts[edge.from].block, target = edge.target;
    if (source >= number.size() || target >= number.size() || number[source] == none_id ||
        number[target] == none_id)
      continue;
    uint32_t leave = end_read_position(source), enter = head_position(target);
    const ci::ids& params = c.blocks[target].params;
    for (uint32_t k = 0; k < params.size() && k < edge.args.size(); ++k) {
      uint32_t p = params[k], a = edge.args[k];
      loc to = located(p, def_at[p]);
      if (to.kind == place::none) continue;
      loc from = located(a, leave);
      if (from.kind != place::none && !from.same(to)) edge_moves.push_back({from, to, bytes[p]});
    }
    for (uint32_t v : liveins.of(target)) {
      loc to = located(v, enter);
      loc from = located(v, leave);
      if (from.kind != place::none && !from.same(to) && !to.same(loc::slot_of(v)))
        edge_moves.push_back({from, to, bytes[v]});
    }
  }
  edge_first[edge_count] = static_cast<uint32_t>(edge_moves.size());
}

}  // namespace native
