// The cleanups every finished code goes through: blocks the entry cannot
// reach are marked gone, and block parameters that receive one value besides
// themselves are replaced by it.
#include "compiler/intermediate/code.h"

namespace compiler::intermediate {

bool code::drop_unreached() {
  keep_order();
  bool dropped_any = false;
  scratch_scope scope;
  auto targets = scratch_list<uint32_t>();
  uint32_t n = static_cast<uint32_t>(blocks.size());
  for (uint32_t b = 0; b < n; ++b) {
    block& dropped = blocks[b];
    if (kept_number[b] != none_id || dropped.gone) continue;
    dropped.gone = true;
    dropped_any = true;
    if (dropped.last == 0) continue;
    auto [first, end] = edges_of(dropped.last);
    for (uint32_t e = first; e < end && e < edges.size(); ++e) targets.push_back(edges[e].target);
  }
  for (uint32_t t : targets) {
    if (t >= n || kept_number[t] == none_id) continue;
    ids& preds = blocks[t].preds;
    uint32_t* entries = preds.data();
    uint32_t kept = 0;
    for (uint32_t k = 0; k < preds.size(); ++k) {
      uint32_t source = edge_source(entries[k]);
      if (source < n && kept_number[source] != none_id) entries[kept++] = entries[k];
    }
    preds.truncate(kept);
  }
  return dropped_any;
}

namespace {

// The values the edges into a join give its parameter k, other than the
// parameter itself, each followed through `table`: none, one, or many.
struct fed_values {
  bool found = false;
  bool many = false;
  uint32_t other = 0;
};

// Until the table is made every value stands for itself: `follow` is
// false and the values are read as they are.
template <bool follow>
fed_values fed(const code& c, const block& join, uint32_t k, std::span<const uint32_t> table) {
  fed_values f;
  uint32_t p = join.params[k];
  const edge* edges = c.edges.data();
  for (uint32_t e : join.preds) {
    const ids& args = edges[e].args;
    uint32_t a = k < args.size() ? args.data()[k] : 0;
    if constexpr (follow) a = chain_end(table, a);
    if (a == p) continue;
    if (!f.found) {
      f.other = a;
      f.found = true;
    } else if (a != f.other) {
      f.many = true;
      break;
    }
  }
  return f;
}

}  // namespace

bool code::drop_lone_params() {
  uint32_t n = static_cast<uint32_t>(blocks.size());
  if (n < 2) return false;

  // The blocks with parameters, and how many parameters they have.
  scratch_scope scope;
  uint32_t* joins = own_arena()->alloc_array<uint32_t>(n);
  uint32_t join_count = 0, positions = 0, widest = 0;
  for (uint32_t b = 1; b < n; ++b) {
    const block& join = blocks[b];
    if (join.gone || join.params.empty()) continue;
    joins[join_count++] = b;
    positions += join.params.size();
    widest = std::max(widest, join.params.size());
  }
  // The parameters are taken in turn, round and round, each replaced by the
  // one other value it is fed when there is one, until the table stays as
  // it is for a whole round. The position where each round would begin
  // matters not: a parameter left as it was when the table last changed
  // would be left again, so the rounds stop as soon as every parameter has
  // been asked since the last replacement. The table is made at the first.
  auto table = scratch_list<uint32_t>();
  const size_t value_count = origins.size();
  uint32_t unchanged = 0;  // parameters asked since the table last changed
  while (unchanged < positions) {
    for (uint32_t j = 0; j < join_count && unchanged < positions; ++j) {
      const block& join = blocks[joins[j]];
      const uint32_t count = join.params.size();
      const uint32_t* params = join.params.data();
      // Past the end of a round that left the table as it was, a join's
      // last parameters are left as they were too: the rounds stop only
      // between joins.
      for (uint32_t k = 0; k < count; ++k) {
        uint32_t p = params[k];
        ++unchanged;
        if (p < table.size() && table[p] != 0) continue;
        fed_values f = table.empty() ? fed<false>(*this, join, k, table) : fed<true>(*this, join, k, table);
        // A parameter fed only the none value has nothing to stand for it.
        if (!f.many && f.found && f.other != 0 && p < value_count) {
          if (table.empty()) fill_list(table, value_count, 0);
          table[p] = f.other;
          unchanged = 0;
        }
      }
    }
  }
  // Every parameter the table replaces is dropped below.
  if (table.empty()) return false;

  const uint32_t* replaced = table.data();
  auto resolve = [&](uint32_t& v) {
    if (v < value_count && replaced[v] != 0) v = chain_end(table, v);
  };
  for (uint32_t& v : operands) resolve(v);
  // Only edges into a block with parameters carry arguments: those blocks
  // are the joins, and the entry, whose own parameters are never dropped.
  if (!blocks[0].gone) {
    for (uint32_t e : blocks[0].preds) {
      for (uint32_t& a : edges[e].args) resolve(a);
    }
  }
  bool* keep = own_arena()->alloc_array<bool>(widest == 0 ? 1 : widest);
  for (uint32_t j = 0; j < join_count; ++j) {
    block& join = blocks[joins[j]];
    const uint32_t count = join.params.size();
    uint32_t* params = join.params.data();
    bool drop = false;
    for (uint32_t k = 0; k < count; ++k) {
      uint32_t p = params[k];
      keep[k] = !(p < value_count && replaced[p] != 0);
      if (!keep[k]) drop = true;
    }
    if (!drop) {
      for (uint32_t e : join.preds) {
        for (uint32_t& a : edges[e].args) resolve(a);
      }
      continue;
    }
    // The kept parameters move down over the dropped ones, and each edge's
    // kept arguments with them, followed as they move: the dropped ones
    // need no following. An argument past the parameters goes too.
    uint32_t kept = 0;
    for (uint32_t k = 0; k < count; ++k) {
      if (!keep[k]) continue;
      uint32_t p = params[k];
      origins[p].index = kept;
      params[kept++] = p;
    }
    join.params.truncate(kept);
    for (uint32_t e : join.preds) {
      ids& args = edges[e].args;
      const uint32_t given = std::min(args.size(), count);
      uint32_t* entries = args.data();
      uint32_t left = 0;
      for (uint32_t k = 0; k < given; ++k) {
        if (!keep[k]) continue;
        uint32_t a = entries[k];
        resolve(a);
        entries[left++] = a;
      }
      args.truncate(left);
    }
  }
  return true;
}

}  // namespace compiler::intermediate
