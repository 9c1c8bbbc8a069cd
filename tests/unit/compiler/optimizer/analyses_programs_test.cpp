// The loop view and the inlining facts over the bodies of real programs, as
// lowered and as the optimizer leaves them: every view keeps its rules, the
// facts agree with the body, simulating any call never costs more than the
// callee's whole body, and the alias answers keep their rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../emitter/fixture.h"
#include "compiler/optimizer/alias.h"
#include "loops_check.h"

namespace {

namespace ci = compiler::intermediate;
namespace co = compiler::optimizer;
using ci::op;
using compiler::emitter_test::lowered;

// The nine paths hang off QUOREL_SOURCE_DIR, which the build has to define as a string literal. A
// file that is moved or renamed fails the test that reads it instead of being skipped.
std::vector<std::string> program_paths() {
  std::vector<std::string> out;
  for (const char* name : {"run_loops_and_contracts", "run_for_and_match", "run_closures"})
    out.push_back(std::string(QUOREL_SOURCE_DIR) + "/tests/e2e/" + name + "/main.quorel");
  for (const char* name : {"binarytrees", "fannkuch", "mandelbrot", "nbody", "spectral"})
    out.push_back(std::string(QUOREL_SOURCE_DIR) + "/bench/classic/" + name + ".quorel");
  out.push_back(std::string(QUOREL_SOURCE_DIR) + "/bench/programs/count.quorel");
  return out;
}

// The facts agree with the body they were worked out from.
void expect_facts_of(compiler::lowerer& lw, uint32_t id) {
  const compiler::function& fn = lw.program.functions[id];
  const ci::code& body = fn.body;
  // The tests below read fn.inlining after calling this function, so lw.inline_facts has to store
  // its answer in the function as well as return it.
  co::inline_facts f = lw.inline_facts(id);
  EXPECT_TRUE(f.known);
  EXPECT_EQ(f.size, body.size());
  EXPECT_LE(f.cost, f.size);
  bool returns = false, asks = false, pinned = false;
  // The three flags are gathered here by a plain walk over the instructions, so they do not depend
  // on how the optimizer found its own.
  for (ci::code_walk w = ci::code_walk::over(body); w.more(); w.next()) {
    op kind = body.insts[w.at].kind;
    returns = returns || kind == op::ret;
    asks = asks || kind == op::cpu;
    // One instruction of these four kinds anywhere in the body is enough to rule out fits below.
    pinned = pinned || kind == op::frame || kind == op::ready || kind == op::reach || kind == op::same;
  }
  EXPECT_EQ(f.returns, returns);
  EXPECT_EQ(f.asks, asks);
  // This is an equality, not a bound: a body that could be inlined but is not marked fails just as
  // one that is marked wrongly.
  EXPECT_EQ(f.fits, fn.lowered && !fn.closure && fn.evaluation == 0 && !pinned);
  const ci::ids& params = body.blocks[0].params;
  uint64_t words = 0;
  // Bit k stands for parameter k, and parameters past the 64th have no bit. With parameters word,
  // real, word the mask is binary 101, so contained may hold bits 0 and 2 but never bit 1.
  for (uint32_t k = 0; k < params.size() && k < 64; ++k)
    if (body.type_of(params[k]) == ci::vt::word) words |= uint64_t(1) << k;
  EXPECT_EQ(f.contained & ~words, 0u);
  // A shift by 64 is undefined in C++, so 64 or more parameters take the full mask directly. Three
  // parameters give 7, and tested may then use bits 0 to 2 only.
  uint64_t below = params.size() >= 64 ? ~uint64_t(0) : (uint64_t(1) << params.size()) - 1;
  EXPECT_EQ(f.tested & ~below, 0u);
  // short_ holds a block index plus one, which leaves 0 to mean that there is no such block; a
  // value of 3 names block 2.
  if (f.short_ != 0) {
    EXPECT_TRUE(f.fits);
    uint32_t s = f.short_ - 1;
    ASSERT_LT(s, body.blocks.size());
    // The named block must end the function itself and must be entered straight from the branch
    // that ends block 0, on either of its edges.
    EXPECT_EQ(body.insts[body.blocks[s].last].kind, op::ret);
    uint32_t test = body.blocks[0].last;
    EXPECT_EQ(body.insts[test].kind, op::branch);
    // A branch keeps the index of its first edge in aux, and its second edge is the next one in
    // the table.
    uint32_t e = body.insts[test].aux;
    EXPECT_TRUE(body.edges[e].target == s || body.edges[e + 1].target == s);
    EXPECT_LE(f.head, f.cost);
  } else {
    EXPECT_EQ(f.head, 0u);
  }
}

// Every call to a callee with facts, simulated with the caller's own
// arguments: reachable blocks are the callee's, and folding, settled
// branches and free accesses only ever take cost away.
void expect_calls_of(compiler::lowerer& lw, uint32_t caller, uint32_t& simulated) {
  const ci::code& body = lw.program.functions[caller].body;
  for (ci::code_walk w = ci::code_walk::over(body); w.more(); w.next()) {
    const ci::inst& i = body.insts[w.at];
    // A call names its callee by function index in aux; an index past the table has no body here
    // to compare with.
    if (i.kind != op::call || i.aux >= lw.program.functions.size()) continue;
    const compiler::function& g = lw.program.functions[i.aux];
    // Facts are present only once inline_facts has run for the callee, so callers must go through
    // every function first, or calls to later functions would be passed over silently.
    if (!g.lowered || !g.inlining.known) continue;
    ci::scratch_scope scope;
    co::call_worth worth = lw.call_cost(caller, w.at, i.aux, g.inlining);
    EXPECT_LE(worth.cost, g.inlining.cost) << g.name;
    EXPECT_GE(worth.blocks, 1u);
    if (!g.order.empty()) {
      // The callee's block order bounds the reachable blocks, but the check allows two even when
      // the order holds a single block.
      EXPECT_LE(worth.blocks, std::max<size_t>(g.order.size(), 2));
    }
    ++simulated;
  }
}

// What the alias analysis answers for the accesses of one body: every
// region may share a byte with itself and answers alike both ways round,
// distinct cells and constant data never share one, and a write that is
// not wide touches exactly what its place may alias. Counts the cells
// kept and escaped and the pairs told apart.
struct alias_counts {
  // Pairs are ordered and include each region with itself, so three regions add nine to pairs, and
  // two regions told apart add two to apart.
  uint32_t kept = 0, escaped = 0, apart = 0, pairs = 0;
};

void expect_aliases_of(compiler::lowerer& lw, uint32_t id, alias_counts& counts) {
  ci::code& body = lw.program.functions[id].body;
  std::vector<uint64_t> writes = lw.result_writes(id);
  ci::scratch_scope scope;
  co::aliases a = body.aliases_unfound(writes, body.block_dominators());
  // Escapes are found in a second step, which must come before the escape flags are read and
  // before the alias questions below.
  a.find_escaped(body);
  ASSERT_EQ(a.escaped.size(), body.cells.size());
  // Result writes only ever keep addresses from escaping.
  auto without = body.escaped_cells(a.addresses, {});
  for (uint32_t k = 0; k < body.cells.size(); ++k) {
    // The flags compare as numbers: a cell that escapes with the result writes known must also
    // escape without them, while the reverse is allowed.
    EXPECT_LE(a.escaped[k], without[k]) << "cell " << k;
    if (a.addresses.any) ++(a.escaped[k] != 0 ? counts.escaped : counts.kept);
  }

  std::vector<co::region> regions;
  std::vector<uint32_t> writers;
  for (ci::code_walk w = ci::code_walk::over(body); w.more(); w.next()) {
    const ci::inst& i = body.insts[w.at];
    // Writers are collected ahead of the filter on the next line, so writing instructions other
    // than stores, copies and clears are tested too.
    if ((ci::op_traits(i.kind) & ci::trait::writes) != 0) writers.push_back(w.at);
    if (i.kind != op::load && i.kind != op::store && i.kind != op::copy && i.kind != op::clear) continue;
    // A copy names two places, operands 0 and 1, and the others name one. The pair loops below are
    // quadratic, so 200 regions cap a body at 40000 questions.
    for (uint32_t k = 0; k < (i.kind == op::copy ? 2u : 1u) && regions.size() < 200; ++k) {
      co::region r = a.region_of(body, w.at, k);
      uint32_t c = body.cell_of(body.arg(w.at, k));
      // The check runs one way: when the address is plainly that of a cell the region must name
      // it, but a region may name a cell that cell_of did not find.
      if (c != ci::none_id) {
        EXPECT_EQ(r.kind, co::base_kind::cell);
        EXPECT_EQ(r.cell, c);
      }
      if (r.kind == co::base_kind::cell) {
        EXPECT_LT(r.cell, body.cells.size());
      }
      regions.push_back(r);
    }
  }
  for (const co::region& x : regions) {
    // Constant data is left out because it answers no even against itself, and regions of size 0
    // are not held to the rule.
    if (x.size != 0 && x.kind != co::base_kind::datum) {
      EXPECT_TRUE(a.may_alias(body, x, x));
    }
    for (const co::region& y : regions) {
      bool answer = a.may_alias(body, x, y);
      EXPECT_EQ(answer, a.may_alias(body, y, x));
      if (x.kind == co::base_kind::cell && y.kind == co::base_kind::cell && x.cell != y.cell) {
        EXPECT_FALSE(answer);
      }
      // Testing x alone is enough, since the loops visit every pair in both orders.
      if (x.kind == co::base_kind::datum) {
        EXPECT_FALSE(answer);
      }
      ++counts.pairs;
      if (!answer) ++counts.apart;
    }
  }
  for (uint32_t i : writers) {
    co::writing w = a.writes_of(body, i);
    for (const co::region& r : regions) {
      bool touched = a.touches(body, w, r), aliased = a.may_alias(body, w.place, r);
      if (!w.wide) {
        // A wide write may touch more than its place, so only the implication below is asked of
        // it; for other writes the two answers must be equal.
        EXPECT_EQ(touched, aliased);
      }
      if (aliased) {
        EXPECT_TRUE(touched);
      }
      if (r.kind == co::base_kind::datum) {
        EXPECT_FALSE(touched);
      }
    }
  }
}

TEST(RealBodies, AliasAnswersKeepTheirRules) {
  alias_counts counts;
  for (const std::string& path : program_paths()) {
    std::optional<std::string> text = platform::read_file(path);
    ASSERT_TRUE(text) << "cannot read " << path;
    SCOPED_TRACE(path);
    lowered p(*text);
    ASSERT_EQ(p.notes(), "");
    compiler::lowerer& lw = *p.lw;
    for (uint32_t id = 0; id < lw.program.functions.size(); ++id) {
      if (!lw.program.functions[id].lowered) continue;
      SCOPED_TRACE(lw.program.functions[id].name);
      expect_aliases_of(lw, id, counts);
    }
  }
  // The totals run over all programs and keep the test from passing on bodies that hardly exercise
  // the analysis.
  EXPECT_GT(counts.kept, 4u);
  EXPECT_GT(counts.escaped, 4u);
  EXPECT_GT(counts.apart, 1000u);
  EXPECT_GT(counts.pairs, counts.apart);
}

TEST(RealBodies, LoopViewsAndFactsKeepTheirRules) {
  uint32_t programs = 0, loops = 0, simulated = 0;
  for (const std::string& path : program_paths()) {
    std::optional<std::string> text = platform::read_file(path);
    ASSERT_TRUE(text) << "cannot read " << path;
    SCOPED_TRACE(path);
    lowered p(*text);
    ASSERT_EQ(p.notes(), "");
    compiler::lowerer& lw = *p.lw;
    ++programs;
    for (uint32_t id = 0; id < lw.program.functions.size(); ++id) {
      compiler::function& fn = lw.program.functions[id];
      if (!fn.lowered) continue;
      SCOPED_TRACE(fn.name);
      {
        ci::scratch_scope scope;
        co::loop_view view = fn.body.view_loops();
        loops_check::expect_sound(fn.body, view);
        loops += view.nest.count();
      }
      // This has to come before the fits checks below, as it is what fills in fn.inlining.
      expect_facts_of(lw, id);
      if (fn.inlining.fits) lw.order_blocks(id);
      // The flag is read again because order_blocks works on the same function; the stored order
      // is compared only if the flag still stands.
      if (fn.inlining.fits) {
        ci::scratch_scope scope;
        auto order = ci::scratch_list<uint32_t>(), number = ci::scratch_list<uint32_t>();
        fn.body.reverse_postorder(order, number);
        EXPECT_EQ(std::vector<uint32_t>(fn.order.begin(), fn.order.end()),
                  std::vector<uint32_t>(order.begin(), order.end()));
      }
    }
    // Calls are simulated in a second pass, since a caller may call a function with a higher index
    // whose facts the first pass had not reached yet.
    for (uint32_t id = 0; id < lw.program.functions.size(); ++id)
      if (lw.program.functions[id].lowered) expect_calls_of(lw, id, simulated);
  }
  EXPECT_GE(programs, 4u);
  EXPECT_GT(loops, 10u);
  EXPECT_GT(simulated, 10u);
}

TEST(RealBodies, TheDriverLeavesEveryOptimizedFunctionReadyToInline) {
  uint32_t checked = 0;
  for (const std::string& path : program_paths()) {
    std::optional<std::string> text = platform::read_file(path);
    ASSERT_TRUE(text) << "cannot read " << path;
    SCOPED_TRACE(path);
    lowered p(*text, compiler::lowering{.level = co::level_inlined});
    ASSERT_EQ(p.notes(), "");
    ASSERT_EQ(p.problems(), "");
    compiler::lowerer& lw = *p.lw;
    for (uint32_t id = 0; id < lw.program.functions.size(); ++id) {
      compiler::function& fn = lw.program.functions[id];
      if (!fn.lowered || !fn.optimized || fn.unfinished) continue;
      SCOPED_TRACE(fn.name);
      // What the driver kept is what the finished body gives; a function
      // finished after every caller of its run is made ready when asked.
      co::inline_facts kept = fn.inlining.later ? lw.inline_facts(id) : fn.inlining;
      ASSERT_TRUE(kept.known);
      // The stored facts are wiped so that the next call has to work them out from the body. Only
      // sole is carried over, so both computations start from the same value of it.
      fn.inlining = co::inline_facts{};
      fn.inlining.sole = kept.sole;
      expect_facts_of(lw, id);
      co::inline_facts fresh = fn.inlining;
      EXPECT_EQ(kept.cost, fresh.cost);
      EXPECT_EQ(kept.size, fresh.size);
      EXPECT_EQ(kept.fits, fresh.fits);
      EXPECT_EQ(kept.tested, fresh.tested);
      EXPECT_EQ(kept.contained, fresh.contained);
      EXPECT_EQ(kept.reaches, fresh.reaches);
      EXPECT_EQ(kept.short_, fresh.short_);
      EXPECT_EQ(kept.head, fresh.head);
      // A block order is kept for exactly the functions that fit, so a caller can rely on it
      // whenever the flag is set.
      EXPECT_EQ(fn.order.empty(), !kept.fits);
      ci::scratch_scope scope;
      loops_check::expect_sound(fn.body, fn.body.view_loops());
      ++checked;
    }
  }
  EXPECT_GT(checked, 20u);
}

}  // namespace
