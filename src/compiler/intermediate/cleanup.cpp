// The cleanups every finished code goes through: blocks the entry cannot
// reach are marked gone, and block parameters that receive one value besides
// themselves are replaced by it.
#include "compiler/intermediate/code.h"

namespace compiler::intermediate {

bool code::drop_unreached() {
  bool quiet = false;
  return drop_unreached(quiet);
}

bool code::drop_unreached(bool& quiet) {
  quiet = false;
  keep_order();
  const uint32_t n = static_cast<uint32_t>(blocks.size());
  // An order that holds every block leaves none unreached.
  if (kept_order.size() == n) return false;
  const uint32_t* number = kept_number.data();
  auto unreached = [&](uint32_t b) { return number[b] == none_id && !blocks[b].gone; };
  // Most bodies have no block to drop: they are passed on one tight scan,
  // which stops once as many blocks as the order lacks were found gone.
  uint32_t outside = n - static_cast<uint32_t>(kept_order.size());
  uint32_t b = 0;
#pragma GCC unroll 4
  for (; b < n; ++b) {
    if (number[b] != none_id) continue;
    if (!blocks[b].gone) break;
    if (--outside == 0) return false;
  }
  if (b == n) return false;
  scratch_scope scope;
  auto targets = scratch_list<uint32_t>();
  // Use counts leave gone blocks out, and the control-flow steps ask the
  // counts of two kinds of value only: the parameters of a reached block
  // that holds nothing but its last instruction, and the value a reached
  // block's branch tests, made in that block.
  auto asked = [&](uint32_t v) {
    if (!is_value(v)) return false;
    const origin& o = origins[v];
    if (o.param) return o.from < n && number[o.from] != none_id && blocks[o.from].first == blocks[o.from].last;
    const uint32_t home = insts[o.from].block;
    if (home >= n || number[home] == none_id) return false;
    const uint32_t last = blocks[home].last;
    return last != 0 && insts[last].kind == op::branch && insts[last].argc != 0 && arg(last, 0) == v;
  };
  bool counted = false;
  for (; b < n; ++b) {
    if (!unreached(b)) continue;
    block& dropped = blocks[b];
    dropped.gone = true;
    if (dropped.last == 0) continue;
    uint32_t walked = 0;
    for (uint32_t i = dropped.first; i != 0 && !counted && walked < insts.size(); i = insts[i].next, ++walked) {
      for (read_walk r = reads_of(i); r.more() && !counted;) counted = asked(r.next());
    }
    auto [first, end] = edges_of(dropped.last);
    for (uint32_t e = first; e < end && e < edges.size(); ++e) targets.push_back(edges[e].target);
  }
  bool narrowed = false;
  for (uint32_t t : targets) {
    if (t >= n || number[t] == none_id) continue;
    ids& preds = blocks[t].preds;
    uint32_t* entries = preds.data();
    uint32_t kept = 0;
    for (uint32_t k = 0; k < preds.size(); ++k) {
      uint32_t source = edge_source(entries[k]);
      if (source < n && number[source] != none_id) entries[kept++] = entries[k];
    }
    preds.truncate(kept);
    narrowed = narrowed || kept == 1;
  }
  quiet = !counted && !narrowed;
  return true;
}

namespace {

// The one value other than the join's parameter k that its edges give it,
// each followed through `chains`; 0 when they give none besides the
// parameter, more than one, or only the none value, as none of these
// replaces it. An edge that lacks the argument passes the none value. Few
// parameters are asked here, so it stays out of the loop that asks the rest.
[[gnu::noinline]] uint32_t lone_value(const code& c, const block& join, uint32_t k, std::span<const uint32_t> chains) {
  const uint32_t p = join.params[k];
  bool found = false;
  uint32_t other = 0;
  for (uint32_t e : join.preds) {
    const ids& args = c.edges[e].args;
    uint32_t a = k < args.size() ? args[k] : 0;
    if (a < chains.size() && chains[a] != 0) a = chain_end(chains, a);
    if (a == p) continue;
    if (!found) {
      other = a;
      found = true;
    } else if (a != other) {
      return 0;
    }
  }
  return other;
}

}  // namespace

std::vector<uint32_t>& kept_replacements(size_t values) {
  static thread_local std::vector<uint32_t> table;
  if (table.size() < values) table.resize(values, 0);
  return table;
}

bool code::drop_lone_params() {
  const uint32_t n = static_cast<uint32_t>(blocks.size());
  if (n < 2) return false;
  // Read through locals, which the stores below cannot be taken to change.
  block* const all_blocks = blocks.data();
  edge* const all_edges = edges.data();

  // The blocks with parameters, and how many parameters they have.
  scratch_scope scope;
  uint32_t* joins = own_arena()->alloc_array<uint32_t>(n);
  uint32_t join_count = 0, positions = 0, widest = 0;
#pragma GCC unroll 4
  for (uint32_t b = 1; b < n; ++b) {
    const block& join = all_blocks[b];
    if (join.params.empty() || join.gone) continue;
    joins[join_count++] = b;
    positions += join.params.size();
    widest = std::max(widest, join.params.size());
  }
  if (join_count == 0) return false;

  // The parameters are taken in turn, round and round, each replaced by the
  // one other value it is fed when there is one, until every parameter has
  // been asked since the table last changed. The table is made at the
  // first replacement; until then every value stands for itself.
  const uint32_t value_count = static_cast<uint32_t>(origins.size());
  uint32_t* table = nullptr;
  uint32_t made = 0;  // the values the table holds: none until it is made
  uint32_t lowest = none_id, highest = 0;  // the parameters replaced
  // The table is the thread's, which the run leaves all 0 again rather than
  // taking and clearing one of every value: the entries it sets are those
  // of the parameters it drops, listed as they go.
  auto replace = [&](uint32_t p, uint32_t other) {
    if (table == nullptr) {
      table = kept_replacements(value_count).data();
      made = value_count;
    }
    table[p] = other;
    lowest = std::min(lowest, p);
    highest = std::max(highest, p);
  };
  // What the two edges that feed a parameter pass it stands for it, when it
  // is one value besides the parameter; 0 when not.
  auto either_of = [&](uint32_t p, uint32_t x, uint32_t y) {
    if (x < made && table[x] != 0) x = chain_end({table, made}, x);
    if (y < made && table[y] != 0) y = chain_end({table, made}, y);
    const uint32_t either = x == p ? y : x;
    return either != p && (y == p || y == either) ? either : 0;
  };
  // A value no round can replace: anything but a join's parameter.
  auto fixed = [&](uint32_t v) {
    if (v >= value_count) return true;
    const origin& o = origins[v];
    return !o.param || o.from == 0;
  };

  // The first round asks every parameter and keeps, for the rounds after
  // it, only those a later replacement may change: a replaced one stays
  // replaced, and one whose edges pass it the same value, or itself, or two
  // values no round replaces, gets the same answer every time. Leaving the
  // others out leaves every replacement as it was, made in the same turn,
  // as a parameter asked once the table has stopped changing stays.
  struct ask {
    uint32_t param;
    uint32_t first, second;  // what its two edges pass, or its position among many edges'
    uint32_t join;           // the join of many edges, none_id for two
  };
  ask* asks = own_arena()->alloc_array<ask>(positions);
  uint32_t open = 0;   // the asks kept
  uint32_t quiet = 0;  // kept asks since the table last changed
  for (uint32_t j = 0; j < join_count; ++j) {
    const block& join = all_blocks[joins[j]];
    const uint32_t count = join.params.size();
    const uint32_t* params = join.params.data();
    // Most joins are entered by two edges, most others by one, which is
    // read as two edges passing the same: the parameters those edges pass
    // are asked here, the rest through `lone_value`.
    const uint32_t width = join.preds.size();
    const uint32_t* first_args = nullptr;
    const uint32_t* second_args = nullptr;
    uint32_t passed = 0;
    if (width == 1 || width == 2) {
      const ids& first = all_edges[join.preds[0]].args;
      const ids& second = all_edges[join.preds[width - 1]].args;
      first_args = first.data();
      second_args = second.data();
      passed = std::min(first.size(), second.size());
    }
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t p = params[k];
      // A value past the table is never replaced.
      if (p >= value_count || (p < made && table[p] != 0)) continue;
      uint32_t other;
      if (k < passed) {
        const uint32_t x = first_args[k], y = second_args[k];
        // Until the table is made a parameter is fed one other value only
        // when two of the three are the same: most are asked no further.
        const bool distinct = x != y && x != p && y != p;
        other = made == 0 && distinct ? 0 : either_of(p, x, y);
        if (other == 0) {
          if (!distinct) continue;
          if (fixed(x) && fixed(y)) continue;
          asks[open++] = {p, x, y, none_id};
          ++quiet;
          continue;
        }
      } else {
        other = lone_value(*this, join, k, {table, made});
        asks[open++] = {p, k, 0, j};
        ++quiet;
      }
      if (other == 0) continue;
      replace(p, other);
      quiet = 0;
    }
  }
  if (table == nullptr) return false;
  for (uint32_t i = 0; quiet < open; i = i + 1 == open ? 0 : i + 1) {
    const ask& a = asks[i];
    const uint32_t p = a.param;
    ++quiet;
    if (table[p] != 0) continue;
    const uint32_t other = a.join == none_id ? either_of(p, a.first, a.second)
                                             : lone_value(*this, all_blocks[joins[a.join]], a.first, {table, made});
    if (other == 0) continue;
    replace(p, other);
    quiet = 0;
  }
  // Every parameter the table replaces is dropped below.
  if (table == nullptr) return false;

  // Only values from the lowest replaced to the highest can be in the
  // table, so most operands are passed on that test alone, eight at once.
  const uint32_t spread = highest - lowest;
  const std::span<const uint32_t> chains(table, made);
  auto is_replaced = [table, lowest, spread](uint32_t v) { return v - lowest <= spread && table[v] != 0; };
  auto resolve = [is_replaced, chains](uint32_t& v) {
    if (is_replaced(v)) v = chain_end(chains, v);
  };
  uint32_t* operand = operands.data();
  const size_t operand_count = operands.size();
  size_t at = 0;
  for (; at + 8 <= operand_count; at += 8) {
    uint32_t near = 0;  // a word, not a bool, so that the eight tests are made side by side
    for (uint32_t i = 0; i < 8; ++i) near |= operand[at + i] - lowest <= spread;
    if (near == 0) continue;
    // Most eights that hold such a value are near, so the eight are
    // followed without a loop.
#pragma GCC unroll 8
    for (uint32_t i = 0; i < 8; ++i) resolve(operand[at + i]);
  }
  for (; at < operand_count; ++at) resolve(operand[at]);
  // Only edges into a block with parameters carry arguments: those blocks
  // are the joins, and the entry, whose own parameters are never dropped.
  if (!all_blocks[0].gone) {
    for (uint32_t e : all_blocks[0].preds) {
      for (uint32_t& a : all_edges[e].args) resolve(a);
    }
  }
  bool* keep = own_arena()->alloc_array<bool>(widest);
  uint32_t* set = own_arena()->alloc_array<uint32_t>(positions);
  uint32_t set_count = 0;
  for (uint32_t j = 0; j < join_count; ++j) {
    block& join = all_blocks[joins[j]];
    const uint32_t count = join.params.size();
    uint32_t* params = join.params.data();
    bool drop = false;
    for (uint32_t k = 0; k < count; ++k) {
      keep[k] = !is_replaced(params[k]);
      if (!keep[k]) {
        drop = true;
        set[set_count++] = params[k];
      }
    }
    if (!drop) {
      for (uint32_t e : join.preds) {
        for (uint32_t& a : all_edges[e].args) resolve(a);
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
      ids& args = all_edges[e].args;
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
  for (uint32_t k = 0; k < set_count; ++k) table[set[k]] = 0;
  return true;
}

}  // namespace compiler::intermediate
