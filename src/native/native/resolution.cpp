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
  // Most values are one piece: no search.
  if (end - first == 1) return child_locs[first];
  auto from = child_starts.begin() + first, to = child_starts.begin() + end;
  auto after = std::upper_bound(from, to, position);
  uint32_t piece = after == from ? first : static_cast<uint32_t>(after - child_starts.begin()) - 1;
  return child_locs[piece];
}

// A value with a frame slot is stored there once, after its definition,
// unless that definition is inside a loop and the value only moves to its
// slot outside that loop (a sum carried round a loop and kept past a call
// after it): then it is stored where it moves, not on every iteration.
void placing::stores_at_definition(const ci::code& c, std::span<const uint8_t> head) {
  const uint32_t values = value_count();
  auto& at_def = stored_at_def;
  ci::fill_list(at_def, values, 1);
  // Only a value with a frame slot may be stored elsewhere.
  if (loops.empty() || slot_count == 0) return;
  // The slots of the smallest loop holding each definition, written for
  // the values whose definition some loop holds, which are the only ones
  // `inside` is asked of: the placer's lists, not filled.
  std::vector<uint32_t>& lo = lists->loop_lo;
  std::vector<uint32_t>& hi = lists->loop_hi;
  if (lo.size() < values) {
    lo.resize(values);
    hi.resize(values);
  }
  bool any = false;
  for (uint32_t v = 0; v < values; ++v) {
    uint32_t first = child_first[v], end = child_first[v + 1];
    if (first == end || slot_of[v] == none_id || child_locs[first].same(loc::slot_of(v)) ||
        child_locs[first].kind == place::none || (v < remade.size() && remade[v]))
      continue;
    const uint32_t d = def_at[v] / 4;
    uint32_t from = 1, to = 0;  // from > to: no loop yet
    for (uint64_t l : loops) {
      uint32_t h = uint32_t(l >> 32), e = uint32_t(l);
      if (h <= d && d <= e && (from > to || e - h < to - from)) {
        from = h;
        to = e;
      }
    }
    if (from > to) continue;
    lo[v] = from;
    hi[v] = to;
    at_def[v] = 0;
    any = true;
  }
  if (!any) return;
  auto inside = [&](uint32_t v, uint32_t slot) { return lo[v] <= slot && slot <= hi[v]; };
  for (uint32_t v = 0; v < values; ++v) {
    if (at_def[v]) continue;
    const loc own = loc::slot_of(v);
    for (uint32_t k = child_first[v] + 1; k < child_first[v + 1]; ++k) {
      uint32_t at = child_starts[k];
      if (at != child_ends[k - 1] || head[at / 4] || !child_locs[k].same(own)) continue;
      if (child_locs[k - 1].kind == place::none || inside(v, at / 4)) at_def[v] = 1;
    }
  }
  for (uint32_t e = 0; e < c.edges.size(); ++e) {
    const ci::edge& edge = c.edges[e];
    if (edge.from == 0 || edge.from >= c.insts.size()) continue;
    uint32_t source = c.insts[edge.from].block, target = edge.target;
    if (source >= number.size() || target >= number.size() || number[source] == none_id ||
        number[target] == none_id)
      continue;
    uint32_t leave = end_read_position(source), enter = head_position(target);
    for (uint32_t v : liveins.of(target)) {
      if (at_def[v] || !located(v, enter).same(loc::slot_of(v))) continue;
      loc from = located(v, leave);
      if (from.kind == place::none || (inside(v, leave / 4) && inside(v, enter / 4))) at_def[v] = 1;
    }
  }
}

// A branch that goes round a loop makes its back edge's moves before it
// branches, so that the back edge is one conditional jump rather than a
// jump over the moves. That holds when no move writes what the branch
// reads, what the way out's moves read or what the way out keeps without
// moving it there again, and each value moved is where it is at the
// branch's gap already.
bool placing::hoists_back_moves(const ci::code& c, uint32_t block, uint32_t edge, std::span<const uint8_t> gapped,
                                scratch_vector<uint32_t>& values) const {
  const uint32_t last = c.blocks[block].last;
  const uint32_t other = edge == c.insts[last].aux ? edge + 1 : c.insts[last].aux;
  const uint32_t target = c.edges[edge].target, out = c.edges[other].target;
  if (target == out || number[target] > number[block] || number[out] == none_id) return false;
  const uint32_t gap = slots[last] * 4, leave = end_read_position(block);
  if (gapped[slots[last]] || gapped[end_slots[block]]) return false;
  auto moves_of = [&](uint32_t e) {
    return std::span<const transfer>(edge_moves.data() + edge_first[e], edge_first[e + 1] - edge_first[e]);
  };
  std::span<const transfer> moves = moves_of(edge), outs = moves_of(other);
  auto written = [&](const loc& at) {
    for (const transfer& m : moves)
      if (m.to.same(at)) return true;
    return false;
  };
  // The way out may expect a written place only when its own moves fill
  // it again, and none of them may read one.
  auto refilled = [&](const loc& at) {
    for (const transfer& m : outs)
      if (m.to.same(at)) return true;
    return false;
  };
  for (const transfer& m : moves)
    if (m.to.kind != place::gpr && m.to.kind != place::xmm) return false;
  for (const transfer& m : outs)
    if (written(m.from)) return false;
  read_by(c, last, values);
  for (uint32_t w : values)
    if (written(located(w, gap + 1))) return false;
  const ci::ids& kept = c.blocks[out].params;
  for (uint32_t k = 0; k < kept.size(); ++k) {
    const loc at = located(kept[k], def_at[kept[k]]);
    if (written(at) && !refilled(at)) return false;
  }
  for (uint32_t v : liveins.of(out)) {
    const loc at = located(v, head_position(out));
    if (written(at) && !refilled(at)) return false;
  }
  const ci::edge& e = c.edges[edge];
  for (uint32_t a : e.args)
    if (!located(a, gap).same(located(a, leave))) return false;
  for (uint32_t v : liveins.of(target))
    if (!located(v, gap).same(located(v, leave))) return false;
  return true;
}

void placing::resolve(const ci::code& c) {
  placing_lists& w = *lists;
  // Without a split piece every value is one piece at most, and no value
  // live into a block moves on an edge.
  const bool split = intervals.size() != first_pieces;
  // Without a frame slot or a split piece no value is stored or moved
  // between its pieces, and the block heads are not asked for.
  const bool moved_within = slot_count != 0 || split;
  const std::span<uint8_t> head(zeroed(w.head_slots, places), places);
  if (moved_within)
    for (uint32_t b : order) head[start_slots[b]] = 1;

  std::vector<gap_move>& stores = w.stores;
  std::vector<gap_move>& between = w.between;
  stores.clear();
  between.clear();
  uint32_t value_count = this->value_count();
  stores_at_definition(c, head);
  const auto& at_def = stored_at_def;
  for (uint32_t v = 0; v < value_count && moved_within; ++v) {
    uint32_t first = child_first[v], end = child_first[v + 1];
    if (first == end) continue;
    loc own = loc::slot_of(v);
    if (at_def[v] && slot_of[v] != none_id && !child_locs[first].same(own) && child_locs[first].kind != place::none)
      stores.push_back({def_at[v] / 4 + 1, {child_locs[first], own, bytes[v]}});
    for (uint32_t k = first + 1; k < end; ++k) {
      uint32_t at = child_starts[k];
      if (at != child_ends[k - 1] || head[at / 4]) continue;
      const loc& from = child_locs[k - 1];
      const loc& to = child_locs[k];
      if ((at_def[v] && to.same(own)) || from.same(to) || from.kind == place::none) continue;
      between.push_back({at / 4, {from, to, bytes[v]}});
    }
  }

  uint32_t edge_count = static_cast<uint32_t>(c.edges.size());
  ci::fill_list(edge_first, size_t(edge_count) + 1, 0);
  edge_moves.clear();
  const ci::edge* const edges = c.edges.data();
  uint32_t* const first_move = edge_first.data();
  for (uint32_t e = 0; e < edge_count; ++e) {
    first_move[e] = static_cast<uint32_t>(edge_moves.size());
    const ci::edge& edge = edges[e];
    // Without a split piece only the arguments move, and most edges pass
    // none: such an edge is passed over before its blocks are looked up.
    if (!split && edge.args.empty()) continue;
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
    for (uint32_t v : split ? liveins.of(target) : std::span<const uint32_t>()) {
      // A value rebuilt, or of one piece or none, as most are, is where it
      // was on both sides of the edge: it moves on none.
      if (!split_up(v)) continue;
      loc to = located(v, enter);
      loc from = located(v, leave);
      if (from.kind != place::none && !from.same(to) && !(at_def[v] && to.same(loc::slot_of(v))))
        edge_moves.push_back({from, to, bytes[v]});
    }
  }
  edge_first[edge_count] = static_cast<uint32_t>(edge_moves.size());

  // Back-edge moves that run before their branch join the branch's gap.
  const std::span<uint8_t> gapped(zeroed(w.gapped, places), places);
  for (const gap_move& m : stores) gapped[m.slot] = 1;
  for (const gap_move& m : between) gapped[m.slot] = 1;
  auto hoisted = ci::scratch_list<gap_move>();
  // Set only for an edge whose moves are hoisted, and cleared as the edges
  // are compacted.
  uint8_t* const cleared = zeroed(w.cleared, edge_count);
  auto values = ci::scratch_list<uint32_t>();
  // Only a branch with an edge that moves something may hoist: without any
  // edge move no block is looked at.
  for (uint32_t b : edge_moves.empty() ? std::span<const uint32_t>() : std::span<const uint32_t>(order)) {
    const uint32_t last = c.blocks[b].last;
    if (last == 0 || c.insts[last].kind != ci::op::branch) continue;
    const uint32_t te = c.insts[last].aux, fe = te + 1;
    const bool tm = edge_first[te + 1] > edge_first[te], fm = edge_first[fe + 1] > edge_first[fe];
    if (!tm && !fm) continue;
    uint32_t e = none_id;
    if (tm && hoists_back_moves(c, b, te, gapped, values))
      e = te;
    else if (fm && hoists_back_moves(c, b, fe, gapped, values))
      e = fe;
    if (e == none_id) continue;
    for (uint32_t k = edge_first[e]; k < edge_first[e + 1]; ++k) hoisted.push_back({slots[last], edge_moves[k]});
    cleared[e] = 1;
  }
  // Neither table is read past here: both go back to zero for the next
  // function.
  if (moved_within)
    for (uint32_t b : order) head[start_slots[b]] = 0;
  for (const gap_move& m : stores) gapped[m.slot] = 0;
  for (const gap_move& m : between) gapped[m.slot] = 0;
  if (!hoisted.empty()) {
    uint32_t kept = 0;
    for (uint32_t e = 0; e < edge_count; ++e) {
      const uint32_t from = edge_first[e], to = edge_first[e + 1];
      edge_first[e] = kept;
      if (cleared[e]) {
        cleared[e] = 0;
        continue;
      }
      for (uint32_t k = from; k < to; ++k) edge_moves[kept++] = edge_moves[k];
    }
    edge_first[edge_count] = kept;
    edge_moves.resize(kept);
  }

  // With no moves at all the groups take no slots: every gap reads as empty
  // all the same.
  if (stores.empty() && between.empty() && hoisted.empty()) {
    gap_moves.reset(0);
    gap_moves.seal();
    return;
  }
  gap_moves.reset(places);
  for (const gap_move& m : stores) gap_moves.count(m.slot);
  for (const gap_move& m : between) gap_moves.count(m.slot);
  for (const gap_move& m : hoisted) gap_moves.count(m.slot);
  gap_moves.seal();
  for (const gap_move& m : stores) gap_moves.put(m.slot, m.move);
  for (const gap_move& m : between) gap_moves.put(m.slot, m.move);
  for (const gap_move& m : hoisted) gap_moves.put(m.slot, m.move);
}

}  // namespace native
