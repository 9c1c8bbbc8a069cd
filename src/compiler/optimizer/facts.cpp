// The facts inlining keeps of each function: its size and cost, which
// parameters its entry tests, which word parameters are only addresses, and
// the short way that partial inlining copies with the entry test before it.
// Worked out once the function is finished and kept with it.
#include "compiler/optimizer/facts.h"

#include <algorithm>

#include "compiler/lowerer.h"

namespace compiler {

using intermediate::code_walk;
using intermediate::none_id;
using intermediate::op;
using intermediate::scratch_list;
using intermediate::scratch_vector;
using intermediate::vt;
namespace trait = intermediate::trait;

namespace {

constexpr uint32_t overflow_check = static_cast<uint32_t>(machine::halt::overflow);

// Operations that tie a body to its own frame or run: never copied.
bool keeps_out(op kind) { return kind == op::frame || kind == op::ready || kind == op::reach || kind == op::same; }

}  // namespace

namespace intermediate {

scratch_vector<uint8_t> code::overflow_steps() const {
  auto steps = scratch_list<uint8_t>(insts.size(), 0);
  auto work = scratch_list<uint32_t>();
  for (code_walk w = code_walk::over(*this); w.more(); w.next())
    if (insts[w.at].kind == op::check && insts[w.at].aux == overflow_check) work.push_back(w.at);
  if (work.empty()) return steps;
  const scratch_vector<uint32_t> counts = use_counts();
  auto inside = scratch_list<uint32_t>(origins.size(), 0);
  while (!work.empty()) {
    const uint32_t i = work.back();
    work.pop_back();
    for (uint32_t v : args_of(i)) {
      const uint32_t d = defining(v);
      if (d == 0 || steps[d] != 0 || ++inside[v] != counts[v]) continue;
      const inst& in = insts[d];
      const bool divides = in.kind == op::divs || in.kind == op::divu;
      if (in.count != 1 || in.argc == 0 || ((op_traits(in.kind) & trait::pure) == 0 && !divides)) continue;
      steps[d] = 1;
      work.push_back(d);
    }
  }
  return steps;
}

uint64_t code::entry_tests() const {
  const uint32_t t = blocks[0].last;
  if (t == 0 || (insts[t].kind != op::branch && insts[t].kind != op::switch_) || insts[t].argc == 0) return 0;
  const uint32_t a = arg(t, 0);
  uint32_t b = 0;
  const uint32_t d = defining(a);
  if (d != 0 && insts[d].block == 0 && insts[d].argc == 2 && op_compares(insts[d].kind)) {
    if (constant_kind(arg(d, 1)).kind != vt::none)
      b = arg(d, 0);
    else if (constant_kind(arg(d, 0)).kind != vt::none)
      b = arg(d, 1);
  }
  uint64_t tested = 0;
  for (uint32_t v : {a, b}) {
    if (!is_value(v)) continue;
    const origin& o = origins[v];
    if (o.param && o.from == 0 && o.index < 64) tested |= uint64_t(1) << o.index;
  }
  return tested;
}

void code::contained_params(uint64_t& contained, uint32_t& reaches) const {
  contained = 0;
  reaches = 0;
  const ids& params = blocks[0].params;
  const uint32_t n = std::min<uint32_t>(params.size(), 64);
  // Per value, the parameter whose address plus constant offsets it is.
  auto derived = scratch_list<uint32_t>(origins.size(), none_id);
  auto of = [&](uint32_t v) { return v < derived.size() ? derived[v] : none_id; };
  uint64_t words = 0;
  for (uint32_t k = 0; k < n; ++k) {
    uint32_t p = params[k];
    if (p < derived.size() && type_of(p) == vt::word) {
      derived[p] = k;
      words |= uint64_t(1) << k;
    }
  }
  if (words == 0) return;

  // Additions of constant offsets, until no new one is found. Walked in
  // block order, where a definition comes before its uses, one round finds
  // them all in the reached blocks and the next finds nothing: a second
  // round is walked only for the blocks the entry does not reach, which
  // come last in no such order. Without such blocks the uses are weighed on
  // that one round, each after the offsets it reads.
  // The kept order is read where it lies rather than copied.
  auto own_walk = scratch_list<uint32_t>();
  auto own_number = scratch_list<uint32_t>();
  std::span<const uint32_t> walk, number;
  if (order_kept && kept_number.size() == blocks.size()) {
    walk = kept_order;
    number = kept_number;
  } else {
    reverse_postorder(own_walk, own_number);
    walk = own_walk;
    number = own_number;
  }
  auto unreached_blocks = scratch_list<uint32_t>();
  for (uint32_t b = 0; b < blocks.size(); ++b)
    if (number[b] == none_id && !blocks[b].gone) unreached_blocks.push_back(b);
  const bool unreached = !unreached_blocks.empty();
  // Inlined at each walk below, as they run for every instruction.
  auto offset_at = [&](uint32_t at) __attribute__((always_inline)) {
    const inst& i = insts[at];
    if (i.kind != op::add || i.argc != 2 || i.result == 0 || of(i.result) != none_id) return false;
    uint32_t x = arg(at, 0), y = arg(at, 1);
    uint32_t k = of(x) != none_id && word_constant(y) ? of(x)
                 : of(y) != none_id && word_constant(x) ? of(y)
                                                        : none_id;
    if (k == none_id) return false;
    derived[i.result] = k;
    return true;
  };

  uint64_t escaped = 0;
  uint32_t accesses[64] = {};
  auto uses_at = [&](uint32_t at) __attribute__((always_inline)) {
    const inst& i = insts[at];
    for (uint32_t a = 0; a < i.argc; ++a) {
      uint32_t k = of(arg(at, a));
      if (k == none_id) continue;
      bool addressed = ((i.kind == op::load || i.kind == op::store || i.kind == op::clear) && a == 0) ||
                       (i.kind == op::copy && a <= 1);
      if (addressed)
        ++accesses[k];
      else if (!(i.kind == op::add && of(i.result) != none_id))
        escaped |= uint64_t(1) << k;
    }
    auto [e, end] = edges_of(at);
    for (; e < end && e < edges.size(); ++e)
      for (uint32_t v : edges[e].args) {
        uint32_t k = of(v);
        if (k != none_id) escaped |= uint64_t(1) << k;
      }
  };
  // The accesses and escapes are counts and unions, which the order the
  // uses are met in does not change.
  if (!unreached) {
    for (uint32_t b : walk) {
      const bool held = !blocks[b].gone;
      for (uint32_t at = blocks[b].first; at != 0; at = insts[at].next) {
        offset_at(at);
        if (held) uses_at(at);
      }
      // Once every word parameter has escaped, none is contained.
      if ((escaped & words) == words) return;
    }
  } else {
    for (bool grew = true; grew;) {
      grew = false;
      auto offsets_in = [&](uint32_t b) {
        for (uint32_t at = blocks[b].first; at != 0; at = insts[at].next)
          if (offset_at(at)) grew = true;
      };
      for (uint32_t b : walk) offsets_in(b);
      for (uint32_t b : unreached_blocks) offsets_in(b);
    }
    for (code_walk w = code_walk::over(*this); w.more(); w.next()) uses_at(w.at);
  }
  for (uint32_t k = 0; k < n; ++k) {
    uint32_t p = params[k];
    if (of(p) != k || (escaped >> k & 1) != 0) continue;
    contained |= uint64_t(1) << k;
    reaches += accesses[k];
  }
}

void code::head_needs(uint32_t short_block, scratch_vector<uint8_t>& needed) const {
  needed.assign(insts.size(), 0);
  const uint32_t t = blocks[0].last;
  if (t == 0) return;
  auto stack = scratch_list<uint32_t>();
  auto mark = [&](uint32_t instruction) {
    needed[instruction] = 1;
    for (uint32_t v : args_of(instruction)) stack.push_back(v);
  };
  // The test itself and everything with an effect stay in the head.
  for (uint32_t i = blocks[0].first; i != 0; i = insts[i].next)
    if (i == t || (!op_pure(insts[i].kind) && insts[i].kind != op::load)) mark(i);
  const uint32_t out = std::min<uint32_t>(insts[t].edge_count(), 2);
  for (uint32_t k = 0; k < out; ++k) {
    uint32_t e = insts[t].aux + k;
    if (e < edges.size() && edges[e].target == short_block)
      for (uint32_t v : edges[e].args) stack.push_back(v);
  }
  if (short_block < blocks.size())
    for (uint32_t i = blocks[short_block].first; i != 0; i = insts[i].next) {
      for (uint32_t v : args_of(i)) stack.push_back(v);
      auto [e, end] = edges_of(i);
      for (; e < end && e < edges.size(); ++e)
        for (uint32_t v : edges[e].args) stack.push_back(v);
    }
  while (!stack.empty()) {
    uint32_t v = stack.back();
    stack.pop_back();
    uint32_t d = defining(v);
    if (d != 0 && insts[d].block == 0 && needed[d] == 0) mark(d);
  }
}

bool code::gives_constants(uint32_t instruction) const {
  for (uint32_t v : args_of(instruction))
    if (constant_kind(v).kind != vt::none) return true;
  return false;
}

}  // namespace intermediate

uint32_t lowerer::inline_limit() const {
  return options.inline_limit == 0 ? optimizer::default_inline_limit : options.inline_limit;
}

optimizer::inline_facts lowerer::inline_facts(uint32_t function) {
  compiler::function& g = program.functions[function];
  if (g.inlining.known) return g.inlining;
  if (g.inlining.later) {
    g.inlining.later = false;
    ready_to_inline(function);
    if (g.inlining.known) return g.inlining;
  }
  intermediate::scratch_scope scope;
  optimizer::inline_facts facts;
  facts.sole = g.inlining.sole;
  facts.known = true;
  facts.fits = g.lowered && !g.closure && g.evaluation == 0;
  const intermediate::code& body = g.body;
  facts.all_costed = true;
  for (code_walk w = code_walk::over(body); w.more(); w.next()) {
    op kind = body.insts[w.at].kind;
    ++facts.size;
    facts.cost += body.inline_cost(w.at);
    // Without an overflow check no step is left out, wherever it lies.
    if (kind == op::check && body.insts[w.at].aux == overflow_check) facts.all_costed = false;
    if (keeps_out(kind)) facts.fits = false;
    if (kind == op::ret) facts.returns = true;
    if (kind == op::cpu) facts.asks = true;
  }
  // The steps that only feed overflow checks are found, and the cost
  // counted again without them, only in a body that has such a check.
  if (!facts.all_costed) {
    const scratch_vector<uint8_t> steps = body.overflow_steps();
    facts.cost = 0;
    for (code_walk w = code_walk::over(body); w.more(); w.next())
      if (steps[w.at] == 0) facts.cost += body.inline_cost(w.at);
  }
  facts.tested = body.entry_tests();
  body.contained_params(facts.contained, facts.reaches);
  if (facts.fits) short_way(function, facts);
  g.inlining = facts;
  return facts;
}

void lowerer::order_blocks(uint32_t function) {
  compiler::function& g = program.functions[function];
  if (!g.order.empty()) return;
  g.body.keep_order();
  g.order.assign(g.body.kept_order.begin(), g.body.kept_order.end());
}

void lowerer::entry_values(uint32_t signature, scratch_vector<uint8_t>& in_memory,
                           scratch_vector<uint32_t>& layouts) const {
  if (signature >= program.signatures.size()) return;
  // Most parameters are one value each: room for them all at once.
  const std::vector<uint32_t>& params = program.signatures[signature].params;
  in_memory.reserve(in_memory.size() + params.size());
  layouts.reserve(layouts.size() + params.size());
  for (uint32_t l : params) {
    lk kind = l < program.layouts.size() ? program.layouts[l].kind : lk::signed_;
    uint32_t values = 1;
    bool memory = false;
    switch (kind) {
      case lk::fixed:
      case lk::record:
      case lk::variant: memory = true; break;
      case lk::trait_reference:
      case lk::function: values = 2; break;
      case lk::empty: values = 0; break;
      default: break;
    }
    for (uint32_t k = 0; k < values; ++k) {
      in_memory.push_back(memory ? 1 : 0);
      layouts.push_back(l);
    }
  }
}

void lowerer::short_way(uint32_t function, optimizer::inline_facts& facts) const {
  facts.short_ = 0;
  facts.head = 0;
  const compiler::function& g = program.functions[function];
  const intermediate::code& body = g.body;
  const uint32_t t = body.blocks[0].last;
  if (body.returned != 0 || t == 0 || body.insts[t].kind != op::branch) return;
  intermediate::scratch_scope scope;
  auto in_memory = scratch_list<uint8_t>();
  auto layouts = scratch_list<uint32_t>();
  entry_values(g.signature, in_memory, layouts);
  if (in_memory.size() != body.blocks[0].params.size()) return;
  for (uint8_t memory : in_memory)
    if (memory != 0) return;
  // The head copies the entry block: nothing in it may act but the test,
  // and it may take no frame cell.
  for (uint32_t i = body.blocks[0].first; i != 0; i = body.insts[i].next) {
    op kind = body.insts[i].kind;
    uint8_t traits = intermediate::op_traits(kind);
    if (kind == op::cell) return;
    if (i != t && (traits & trait::pure) == 0 && kind != op::load && traits != trait::fails) return;
  }
  const uint32_t e0 = body.insts[t].aux;
  if (e0 + 1 >= body.edges.size()) return;
  const uint32_t targets[2] = {body.edges[e0].target, body.edges[e0 + 1].target};
  auto needed = scratch_list<uint8_t>();
  uint32_t best = none_id, best_cost = 0;
  for (uint32_t k = 0; k < 2; ++k) {
    uint32_t s = targets[k];
    if (s == 0 || s >= body.blocks.size() || targets[1 - k] == s || body.blocks[s].gone) continue;
    const intermediate::block& way = body.blocks[s];
    if (way.last == 0 || body.insts[way.last].kind != op::ret) continue;
    bool plain = true;
    uint32_t cost = 0;
    for (uint32_t i = way.first; i != 0 && plain; i = body.insts[i].next) {
      op kind = body.insts[i].kind;
      if (kind == op::cell || (intermediate::op_traits(kind) & trait::opaque) == trait::opaque) plain = false;
      cost += body.inline_cost(i);
    }
    if (!plain) continue;
    body.head_needs(s, needed);
    for (uint32_t i = body.blocks[0].first; i != 0; i = body.insts[i].next)
      if (needed[i] != 0) cost += body.inline_cost(i);
    if (best == none_id || cost < best_cost) {
      best = s;
      best_cost = cost;
    }
  }
  if (best == none_id) return;
  facts.short_ = best + 1;
  facts.head = best_cost;
}

}  // namespace compiler
