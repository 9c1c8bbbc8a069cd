// The inline pass: calls of known function values made direct, then call by
// call whether the callee is copied in whole, only its entry test and short
// way, or not at all. What it weighs: the callee's facts, the caller's size
// so far, whether the call lies on a way to a halt, and how many vector
// values the call's innermost loop already keeps.
#include <algorithm>

#include "compiler/lowerer.h"
#include "compiler/optimizer/loops.h"

namespace compiler {

using intermediate::code;
using intermediate::code_walk;
using intermediate::none_id;
using intermediate::op;
using intermediate::read_walk;
using intermediate::rewrite;
using intermediate::scratch_list;
using intermediate::scratch_vector;
using intermediate::vt;

namespace {

constexpr uint32_t unranked = 0xFFFFFFFFu;

// Callers past this size take in only the callees marked `inline`.
constexpr uint32_t caller_bound = 6000;
// A callee with one caller is copied in when both together stay this small.
constexpr uint32_t sole_bound = 3000;
// Methods that step through a loop's items are copied in up to this cost
// inside loops.
constexpr uint32_t stepping_bound = 96;
// The most argument positions asked about constant tests.
constexpr uint32_t tested_bound = 64;
// The most parents followed up from a module to the library it is in.
constexpr uint32_t library_steps = 64;

bool vector_kind(vt kind) { return kind == vt::v128 || kind == vt::v256 || kind == vt::v512; }

bool halts(op kind) { return kind == op::trap || kind == op::unreachable || kind == op::abort || kind == op::fault; }

}  // namespace

namespace intermediate {

bool code::gives_tested(uint32_t call, uint64_t tested) const {
  const uint32_t count = std::min<uint32_t>(insts[call].argc, tested_bound);
  for (uint32_t k = 0; k < count; ++k) {
    if ((tested >> k & 1) == 0) continue;
    uint32_t d = defining(arg(call, k));
    if (d != 0 && (insts[d].kind == op::iconst || insts[d].kind == op::fconst)) return true;
  }
  return false;
}

scratch_vector<uint32_t> code::loop_pressure() {
  auto pressure = scratch_list<uint32_t>(blocks.size(), 0);
  // The weights need no dominator tree.
  optimizer::loop_view view = view_loops(0, false);
  const optimizer::loop_nest& nest = view.nest;
  if (nest.count() == 0) return pressure;
  // Only small cells and vector values weigh; a body with neither weighs
  // nothing in any loop.
  bool weighs = std::any_of(cells.begin(), cells.end(), [](const cell& c) { return c.size >= 12 && c.size <= 32; }) ||
                std::any_of(origins.begin(), origins.end(), [](const origin& o) { return vector_kind(o.kind); });
  if (!weighs) {
    for (uint32_t l = 0; l < nest.count(); ++l)
      for (uint32_t b : nest.members_of(l))
        if (b < nest.inner.size() && nest.inner[b] == l) pressure[b] = 1;
    return pressure;
  }
  stamped_set counted(static_cast<uint32_t>(origins.size()), own_arena());
  auto outside = [&](uint32_t loop, uint32_t value) {
    uint32_t home = home_of(value);
    return home >= view.number.size() || !nest.holds(loop, home);
  };
  for (uint32_t l = 0; l < nest.count(); ++l) {
    counted.next_round();
    uint32_t count = 0;
    for (uint32_t b : nest.members_of(l)) {
      for (uint32_t p : blocks[b].params)
        if (vector_kind(type_of(p)) && counted.insert(p)) ++count;
      for (uint32_t at = blocks[b].first; at != 0; at = insts[at].next)
        for (read_walk r = reads_of(at); r.more();) {
          uint32_t v = r.next();
          if (!is_value(v)) continue;
          uint32_t c = cell_of(v);
          bool small_cell = c != none_id && c < cells.size() && cells[c].size >= 12 && cells[c].size <= 32;
          bool vector_from_outside = vector_kind(type_of(v)) && outside(l, v);
          if ((small_cell || vector_from_outside) && counted.insert(v)) ++count;
        }
    }
    for (uint32_t b : nest.members_of(l))
      if (b < nest.inner.size() && nest.inner[b] == l) pressure[b] = count + 1;
  }
  return pressure;
}

}  // namespace intermediate

bool lowerer::inline_calls(uint32_t caller, std::span<const uint32_t> ranks, uint32_t rank,
                           optimizer::walk_memo* walked) {
  const bool whole_level = options.level >= optimizer::level_inlined;
  intermediate::scratch_scope scope;
  const code& body = program.functions[caller].body;
  // The direct calls, and at the inlining level the calls of function
  // values too, which may become direct first.
  auto calls = scratch_list<uint32_t>();
  uint32_t size = 0;
  // The blocks and their instructions in the order `code_walk` takes them,
  // along raw links: this runs over every body the pass is given, most of
  // them small and holding no call it could copy in.
  const intermediate::inst* const all = body.insts.data();
  const op other = whole_level ? op::call_value : op::call;
  for (const intermediate::block& b : body.blocks) {
    if (b.gone) continue;
    for (uint32_t at = b.first; at != 0; at = all[at].next) {
      ++size;
      const op kind = all[at].kind;
      if (kind == op::call || kind == other) calls.push_back(at);
    }
  }
  bool changed = false;
  if (whole_level) changed = devirtualize(caller, ranks, rank, calls);
  return inline_each(caller, ranks, rank, calls, size, walked) || changed;
}

bool lowerer::named_by(uint32_t caller, uint32_t named) const {
  const std::vector<uint32_t>& list = program.functions[caller].named;
  return std::find(list.begin(), list.end(), named) != list.end();
}

void lowerer::names_of(uint32_t caller, uint32_t callee, std::span<const uint32_t> ranks) {
  if (callee >= ranks.size()) return;
  // Copied, since `names` may grow the caller's list while this one is read.
  intermediate::scratch_scope scope;
  const std::vector<uint32_t>& list = program.functions[callee].named;
  auto named = scratch_list<uint32_t>();
  named.assign(list.begin(), list.end());
  for (uint32_t n : named)
    if (n < ranks.size() && ranks[n] < ranks[callee]) names(caller, n);
}

bool lowerer::devirtualize(uint32_t caller, std::span<const uint32_t> ranks, uint32_t rank,
                           std::span<const uint32_t> calls) {
  code& body = program.functions[caller].body;
  intermediate::scratch_scope scope;
  bool changed = false;
  auto rest = scratch_list<uint32_t>();
  for (uint32_t call : calls) {
    const intermediate::inst& i = body.insts[call];
    if (i.kind != op::call_value || i.argc < 2) continue;
    std::optional<uint64_t> value = body.word_constant(body.arg(call, 0));
    if (!value || *value == 0 || *value > program.functions.size()) continue;
    const uint32_t g = static_cast<uint32_t>(*value - 1);
    const compiler::function& target = program.functions[g];
    if (target.closure || target.signature != i.aux) continue;
    // Only a callee planned before the caller in this run may be copied in:
    // the caller waits for it. One optimized by an earlier run (rank 0) is
    // called, never copied, like every direct call to it.
    const uint32_t r = g < ranks.size() ? ranks[g] : unranked;
    const bool waited = r != 0 && r != unranked && r < rank && named_by(caller, g);
    auto operands = body.args_of(call);
    rest.assign(operands.begin() + 2, operands.end());
    body.become(call, op::call, rest, g, waited ? 1 : 0);
    changed = true;
  }
  return changed;
}

scratch_vector<uint8_t> lowerer::cold_blocks(uint32_t caller, std::span<const uint32_t> ranks, uint32_t rank) {
  const code& body = program.functions[caller].body;
  const uint32_t n = static_cast<uint32_t>(body.blocks.size());
  auto cold = scratch_list<uint8_t>(n, 0);
  bool any = false;
  // Each block's instructions along raw links, up to the first that stops.
  const intermediate::inst* const all = body.insts.data();
  for (uint32_t b = 0; b < n; ++b) {
    if (body.blocks[b].gone) continue;
    for (uint32_t at = body.blocks[b].first; at != 0; at = all[at].next) {
      const intermediate::inst& i = all[at];
      bool stops = halts(i.kind);
      if (i.kind == op::call && i.imm == 1 && i.aux < ranks.size() && ranks[i.aux] < rank)
        stops = !inline_facts(i.aux).returns;
      if (!stops) continue;
      cold[b] = 1;
      any = true;
      break;
    }
  }
  if (!any) return cold;
  for (bool grew = true; grew;) {
    grew = false;
    for (uint32_t b = n; b-- > 0;) {
      const intermediate::block& here = body.blocks[b];
      if (cold[b] != 0 || here.gone || here.last == 0) continue;
      auto [first, end] = body.edges_of(here.last);
      if (first == end) continue;
      bool all = true;
      for (uint32_t e = first; e < end && all; ++e) all = body.edges[e].target < n && cold[body.edges[e].target] != 0;
      if (!all) continue;
      cold[b] = 1;
      grew = true;
    }
  }
  return cold;
}

bool lowerer::head_fits(uint32_t caller, uint32_t call, uint32_t callee, uint32_t short_block) {
  const code& body = program.functions[caller].body;
  const code& g = program.functions[callee].body;
  const intermediate::inst& c = body.insts[call];
  if (c.argc != g.blocks[0].params.size() || c.count != g.results.size()) return false;
  if (short_block >= g.blocks.size()) return false;
  intermediate::scratch_scope scope;
  auto needed = scratch_list<uint8_t>();
  g.head_needs(short_block, needed);

  // Whether the callee's value is never 0 when the callee is entered from
  // this call: its entry parameters are the call's arguments.
  auto never_zero_given = [&](uint32_t value) {
    for (uint32_t adds = 0;;) {
      if (!g.is_value(value)) return false;
      const intermediate::origin& o = g.origins[value];
      if (o.param) return o.from == 0 && o.index < c.argc && body.never_zero(body.arg(call, o.index));
      const intermediate::inst& d = g.insts[o.from];
      if (d.kind != op::add) return g.never_zero(value);
      std::optional<uint64_t> step = d.argc == 2 ? g.word_constant(g.arg(o.from, 1)) : std::nullopt;
      if (!step || *step >= (uint64_t(1) << 32) || ++adds > 7) return false;
      value = g.arg(o.from, 0);
    }
  };
  for (uint32_t x = g.blocks[0].first; x != 0; x = g.insts[x].next)
    if (g.insts[x].kind == op::load && needed[x] == 0 && (g.insts[x].argc == 0 || !never_zero_given(g.arg(x, 0))))
      return false;
  return true;
}

bool lowerer::inline_each(uint32_t caller, std::span<const uint32_t> ranks, uint32_t rank,
                          std::span<const uint32_t> calls, uint32_t size, optimizer::walk_memo* walked) {
  const bool whole_level = options.level >= optimizer::level_inlined;
  const uint64_t limit = inline_limit();
  const uint32_t n = static_cast<uint32_t>(program.functions.size());
  auto marked = [&](uint32_t g) { return g < n && program.functions[g].inline_ && inlines_marked(); };
  intermediate::scratch_scope scope;
  code& body = program.functions[caller].body;

  // Below the inlining level every candidate is marked and copied whatever
  // the caller's cost, so the cost is counted only at that level.
  auto candidates = scratch_list<uint32_t>();
  for (uint32_t c : calls) {
    const intermediate::inst& i = body.insts[c];
    if (i.kind == op::call && (whole_level || marked(i.aux))) candidates.push_back(c);
  }
  if (candidates.empty()) return false;

  auto warm = scratch_list<uint8_t>(candidates.size(), 1);
  auto pressure = scratch_list<uint32_t>(candidates.size(), 0);
  if (whole_level) {
    scratch_vector<uint8_t> cold = cold_blocks(caller, ranks, rank);
    scratch_vector<uint32_t> per_block = body.loop_pressure();
    for (size_t k = 0; k < candidates.size(); ++k) {
      uint32_t b = body.insts[candidates[k]].block;
      warm[k] = b < cold.size() && cold[b] != 0 ? 0 : 1;
      pressure[k] = b < per_block.size() ? per_block[b] : 0;
    }
  }

  // A callee waiting for the second phase whose one call is copied in here
  // is reached no more: its code goes now rather than once the optimizer is
  // done. Not while a version of the caller is still to be made from the
  // body before this pass, nor when every function is kept; and only the
  // program's own, since the runtime lowered after this run may still call
  // those of the libraries and its own.
  const bool releases = whole_level && !options.everything && !options.evaluating &&
                        !program.functions[caller].unoptimized;
  auto programs_own = [&](uint32_t g) {
    const uint32_t decl = program.functions[g].decl;
    if (decl == 0 || in_std(decl)) return false;
    uint32_t m = checker.decl_module(decl);
    for (uint32_t step = 0; step < library_steps && m != 0 && checker.module_parent(m) != 0; ++step)
      m = checker.module_parent(m);
    return m == 0 || checker.name_text(checker.module_name(m)) != "runtime";
  };
  // The caller's cost is asked only before a partial copy, so it is counted
  // once some call is weighed, before the first copy changes the body; a
  // call made direct costs what it cost before. Below the inlining level
  // it stays 0.
  uint64_t cost = 0;
  bool costed = !whole_level;
  auto count_cost = [&] {
    if (costed) return;
    costed = true;
    for (code_walk w = code_walk::over(body); w.more(); w.next()) cost += body.inline_cost(w.at);
  };
  auto released = scratch_list<uint32_t>();
  rewrite edit = rewrite::new_();
  intermediate::split_rests splits;
  bool inlined = false;
  // Per callee among the candidates, the calls still left: counted on first
  // asking, then one less for each call copied in, which turns that call
  // into a jump. The callees are kept sorted, their counts beside them.
  auto callees = scratch_list<uint32_t>();
  auto remaining = scratch_list<uint32_t>();
  auto slot = [&](uint32_t g) {
    if (callees.empty()) {
      for (uint32_t c : candidates)
        if (body.insts[c].kind == op::call) callees.push_back(body.insts[c].aux);
      std::sort(callees.begin(), callees.end());
      size_t kept = 0;
      for (size_t k = 0; k < callees.size(); ++k) {
        if (kept != 0 && callees[kept - 1] == callees[k]) {
          ++remaining.back();
          continue;
        }
        callees[kept++] = callees[k];
        remaining.push_back(1);
      }
      callees.resize(kept);
    }
    auto at = std::lower_bound(callees.begin(), callees.end(), g);
    return at != callees.end() && *at == g ? size_t(at - callees.begin()) : size_t(none_id);
  };
  auto calls_of = [&](uint32_t g) {
    const size_t k = slot(g);
    return k == none_id ? 0u : remaining[k];
  };
  auto copied = [&](uint32_t g) {
    if (callees.empty()) return;
    const size_t k = slot(g);
    if (k != none_id) --remaining[k];
  };
  for (size_t k = 0; k < candidates.size(); ++k) {
    const uint32_t c = candidates[k];
    const intermediate::inst& call = body.insts[c];
    const uint32_t g = call.aux;
    const bool forced = marked(g);
    if (!forced && (size > caller_bound || warm[k] == 0)) continue;
    if (g == caller || g >= ranks.size() || ranks[g] >= rank || call.imm != 1) continue;
    const optimizer::inline_facts facts = inline_facts(g);
    if (!facts.fits) continue;
    const compiler::function& callee = program.functions[g];
    bool take = forced || facts.cost <= limit ||
                (facts.cost <= stepping_bound && callee.stepping && pressure[k] != 0);
    if (!take && facts.asks) continue;
    if (!take && facts.sole == caller + 1 && facts.size + size <= sole_bound) take = calls_of(g) == 1;
    if (!take && facts.tested != 0 && facts.cost <= 2 * limit) take = body.gives_tested(c, facts.tested);
    if (!take && whole_level && facts.cost <= 4 * limit)
      take = worth_inlining(caller, c, g, facts, static_cast<uint32_t>(limit), pressure[k],
                            walked != nullptr ? walked->of(g) : nullptr);
    count_cost();
    if (take) {
      // Counted before the copy, which takes the call out.
      const bool last_call =
          releases && facts.sole == caller + 1 && callee.unfinished && calls_of(g) == 1 && programs_own(g);
      if (!inline_call(caller, c, edit, splits)) continue;
      copied(g);
      if (last_call) released.push_back(g);
      size += facts.size;
      cost += facts.cost;
    } else {
      if (cost <= limit || facts.short_ == 0 || facts.head > 4 || !head_fits(caller, c, g, facts.short_ - 1))
        continue;
      inline_head(caller, c, facts.short_ - 1, edit, splits);
      copied(g);
      size += facts.head;
      cost += facts.head;
    }
    names_of(caller, g, ranks);
    inlined = true;
  }
  if (!inlined) return false;
  body.settle_splits(splits);
  body.apply(edit);
  body.forget_order();
  body.prune();
  for (uint32_t g : released) program.functions[g].body.release_code();
  return true;
}

}  // namespace compiler
