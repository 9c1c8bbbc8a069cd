// Whether a callee is worth copying into one call: its blocks walked once in
// the callee's kept order with the call's constant arguments known, costing
// only what would stay once the constants are folded, the branches on known
// conditions settled and the accesses through the caller's cells gone.
#include "compiler/lowerer.h"
#include "compiler/optimizer/facts.h"
#include "compiler/optimizer/folds.h"

namespace compiler {

using intermediate::none_id;
using intermediate::op;
using intermediate::scratch_list;
using intermediate::vt;

namespace {

constexpr bool in_kinds(op kind, op first, op last) {
  return static_cast<uint8_t>(kind) >= static_cast<uint8_t>(first) &&
         static_cast<uint8_t>(kind) <= static_cast<uint8_t>(last);
}

// The instruction folded over the known bits of its operands, each of them
// fixed; nothing when it does not fold.
std::optional<uint64_t> fold_known(const intermediate::code& body, uint32_t instruction,
                                   const optimizer::worth_walk& walk) {
  const intermediate::inst& i = body.insts[instruction];
  auto bits = [&](uint32_t k) { return k < i.argc ? walk.known[body.arg(instruction, k)] : uint64_t(0); };
  if (in_kinds(i.kind, op::add, op::leus)) return optimizer::fold_word(i.kind, bits(0), bits(1));
  if (in_kinds(i.kind, op::fadd, op::fle)) return optimizer::fold_real(i.kind, bits(0), bits(1));
  if (in_kinds(i.kind, op::neg, op::bswap)) return optimizer::fold_unary(i.kind, bits(0));
  if (i.kind == op::wrap) return optimizer::wrap_word(bits(0), i.aux >= 64 ? 64 : i.aux, i.imm != 0);
  if (i.kind == op::select && i.argc == 3) return bits(0) != 0 ? bits(1) : bits(2);
  return std::nullopt;
}

}  // namespace

namespace optimizer {

worth_walk::worth_walk(const intermediate::code& callee) {
  // A value's bits are read only once it is fixed, which writes them.
  intermediate::size_list(known, callee.origins.size());
  intermediate::fill_list(fixed, callee.origins.size(), 0);
  intermediate::fill_list(free, callee.origins.size(), 0);
  intermediate::fill_list(taken, callee.edges.size(), 0);
  intermediate::fill_list(reached, callee.blocks.size(), 0);
  intermediate::fill_list(position, callee.blocks.size(), none_id);
}

}  // namespace optimizer

namespace intermediate {

uint32_t code::cost_at(uint32_t instruction, optimizer::worth_walk& walk) const {
  const inst& i = insts[instruction];
  auto operand = [&](uint32_t k) { return k < i.argc ? arg(instruction, k) : 0; };
  switch (i.kind) {
    case op::iconst:
    case op::fconst: walk.fix(i.result, i.imm); return 0;
    case op::jump: walk.take(i.aux); return 0;
    case op::branch:
      if (walk.is_fixed(operand(0))) {
        walk.take(walk.known[operand(0)] != 0 ? i.aux : i.aux + 1);
        return 0;
      }
      walk.take(i.aux);
      walk.take(i.aux + 1);
      return 1;
    case op::switch_: {
      auto [first, end] = edges_of(instruction);
      if (walk.is_fixed(operand(0))) {
        if (first == end) return 0;
        // The first case that matches, else the default, which is last.
        uint32_t chosen = end - 1;
        for (uint32_t e = first; e + 1 < end; ++e)
          if (e < edges.size() && edges[e].case_ == walk.known[operand(0)]) {
            chosen = e;
            break;
          }
        walk.take(chosen);
        return 0;
      }
      for (uint32_t e = first; e < end; ++e) walk.take(e);
      return 1;
    }
    default: break;
  }
  if (i.count == 1 && i.argc >= 1) {
    bool all = true;
    for (uint32_t v : args_of(instruction)) all = all && walk.is_fixed(v);
    if (all)
      if (std::optional<uint64_t> folded = fold_known(*this, instruction, walk)) {
        walk.fix(i.result, *folded);
        return 0;
      }
  }
  if (i.kind == op::select && i.argc == 3 && walk.is_fixed(operand(0))) {
    uint32_t chosen = walk.known[operand(0)] != 0 ? operand(1) : operand(2);
    if (walk.is_fixed(chosen)) walk.fix(i.result, walk.known[chosen]);
    return 0;
  }
  if (i.kind == op::add && i.argc == 2) {
    uint32_t a = operand(0), b = operand(1);
    if ((walk.is_free(a) && walk.is_fixed(b)) || (walk.is_fixed(a) && walk.is_free(b))) {
      if (i.result < walk.free.size()) walk.free[i.result] = 1;
      return 0;
    }
  }
  if ((i.kind == op::load || i.kind == op::store || i.kind == op::clear) && walk.is_free(operand(0))) return 0;
  if (i.kind == op::copy && walk.is_free(operand(0)) && walk.is_free(operand(1))) return 0;
  return inline_cost(instruction);
}

void code::join_known(uint32_t block, optimizer::worth_walk& walk) const {
  const intermediate::block& b = blocks[block];
  const uint32_t here = walk.position[block];
  for (uint32_t j = 0; j < b.params.size(); ++j) {
    bool any = false, alike = true;
    uint64_t bits = 0;
    for (uint32_t e : b.preds) {
      uint32_t s = e < edges.size() && edges[e].from < insts.size() ? edge_source(e) : none_id;
      // An edge from this block or a later one carries what the walk has
      // not seen yet; a block outside the order counts as later.
      uint32_t from = s < walk.position.size() ? walk.position[s] : none_id;
      if (from == none_id || from >= here) {
        alike = false;
        break;
      }
      if (walk.reached[s] == 0 || walk.taken[e] == 0) continue;
      uint32_t v = j < edges[e].args.size() ? edges[e].args[j] : 0;
      if (!walk.is_fixed(v) || (any && walk.known[v] != bits)) {
        alike = false;
        break;
      }
      any = true;
      bits = walk.known[v];
    }
    if (any && alike) walk.fix(b.params[j], bits);
  }
}

}  // namespace intermediate

bool lowerer::worth_inlining(uint32_t caller, uint32_t call, uint32_t callee, const optimizer::inline_facts& facts,
                             uint32_t limit, uint32_t pressure, optimizer::walk_start* last) const {
  if (pressure > optimizer::pressure_bound) return false;
  // A quarter more, and half more again inside a loop; a limit so large
  // that the budget would pass 32 bits keeps to the largest budget.
  uint64_t wide = uint64_t(limit) + limit / 4 + (pressure != 0 ? limit / 2 : 0);
  const uint32_t budget = wide > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(wide);
  if (uint64_t(facts.cost) > uint64_t(budget) + facts.reaches &&
      !program.functions[caller].body.gives_constants(call))
    return false;
  optimizer::call_worth worth = call_cost(caller, call, callee, facts, last);
  return worth.cost <= (worth.blocks == 1 ? budget : limit);
}

optimizer::call_worth lowerer::call_cost(uint32_t caller, uint32_t call, uint32_t callee,
                                         const optimizer::inline_facts& facts, optimizer::walk_start* last) const {
  const intermediate::code& f = program.functions[caller].body;
  const compiler::function& g = program.functions[callee];
  const intermediate::code& body = g.body;
  intermediate::scratch_scope scope;
  auto in_memory = scratch_list<uint8_t>();
  auto layouts = scratch_list<uint32_t>();
  entry_values(g.signature, in_memory, layouts);
  const intermediate::ids& params = body.blocks[0].params;
  const uint32_t n = params.size();
  if (g.order.empty() || in_memory.size() != n || f.insts[call].argc < n) return {facts.cost, 2};

  // What the call gives parameter k: its bits, an address whose accesses
  // would cost nothing once inlined, or neither.
  enum given_as { unknown, address, known };
  auto given = [&](uint32_t k, uint64_t& bits) {
    const uint32_t a = f.arg(call, k);
    const bool contained = k < 64 && (facts.contained >> k & 1) != 0;
    if (in_memory[k] != 0) return contained ? address : unknown;
    const intermediate::constant_bits constant = f.constant_kind(a);
    if (constant.kind != vt::none) {
      bits = constant.bits;
      return known;
    }
    return contained && f.cell_of(a) != none_id ? address : unknown;
  };
  // The start alone first, to see whether the last walk began there.
  const bool kept = last != nullptr && n <= optimizer::walk_start::most;
  optimizer::walk_start start;
  start.callee = callee;
  if (kept) {
    for (uint32_t k = 0; k < n; ++k) {
      const given_as as = given(k, start.bits[k]);
      if (as == known) start.fixed |= uint8_t(1u << k);
      if (as == address) start.free |= uint8_t(1u << k);
    }
    if (start.same_start(*last)) return last->worth;
  }

  optimizer::worth_walk walk(body);
  for (uint32_t k = 0; k < n; ++k) {
    uint64_t bits = start.bits[k < optimizer::walk_start::most ? k : 0];
    given_as as = unknown;
    if (!kept)
      as = given(k, bits);
    else if ((start.fixed >> k & 1) != 0)
      as = known;
    else if ((start.free >> k & 1) != 0)
      as = address;
    if (as == known) walk.fix(params[k], bits);
    if (as == address) walk.free[params[k]] = 1;
  }
  for (uint32_t at = 0; at < g.order.size(); ++at)
    if (g.order[at] < walk.position.size()) walk.position[g.order[at]] = at;
  walk.reached[0] = 1;

  optimizer::call_worth worth;
  // Left empty when the facts found no overflow steps in the body.
  const intermediate::scratch_vector<uint8_t> steps =
      facts.all_costed ? scratch_list<uint8_t>() : body.overflow_steps();
  for (uint32_t b : g.order) {
    if (b >= body.blocks.size() || walk.reached[b] == 0) continue;
    ++worth.blocks;
    if (b != 0) body.join_known(b, walk);
    for (uint32_t i = body.blocks[b].first; i != 0; i = body.insts[i].next) {
      const uint32_t cost = body.cost_at(i, walk);
      if (steps.empty() || steps[i] == 0) worth.cost += cost;
    }
    auto [e, end] = body.edges_of(body.blocks[b].last);
    for (; e < end && e < body.edges.size(); ++e)
      if (walk.taken[e] != 0 && body.edges[e].target < walk.reached.size()) walk.reached[body.edges[e].target] = 1;
  }
  if (kept) {
    start.worth = worth;
    *last = start;
  }
  return worth;
}

}  // namespace compiler
