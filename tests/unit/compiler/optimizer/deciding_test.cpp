// Which calls the inline pass copies in: the rules of each level and limit,
// cold blocks and loop pressure, partial inlining and direct calls of known
// function values, over small hand-built callers and callees.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../bytecode_fixture.h"
#include "compiler/intermediate/code.h"

namespace {

namespace ci = compiler::intermediate;
namespace co = compiler::optimizer;
using ci::access;
using ci::op;
using ci::vt;

const vt two_words[2] = {vt::word, vt::word};

struct program : test_program::lowered {
  std::vector<uint32_t> ranks;

  program() { lw.options.level = co::level_inlined; }

  // g(x, y) of inline cost `cost`: a chain of additions of y; with
  // `tested`, first a branch on x == 0 whose first way returns y at once.
  uint32_t costing(uint32_t cost, bool tested = false, std::string name = "g") {
    ci::builder b{two_words};
    uint32_t x = b.code.blocks[0].params[0], y = b.code.blocks[0].params[1];
    if (tested) {
      uint32_t quick = b.new_block(), slow = b.new_block();
      b.branch(b.binary(op::eq, x, b.word(0)), quick, slow);
      b.switch_to(quick);
      b.ret(std::vector<uint32_t>{y});
      b.switch_to(slow);
      cost -= 2;
    }
    uint32_t r = y;
    for (uint32_t k = 0; k < cost; ++k) r = b.binary(op::add, r, y);
    b.ret(std::vector<uint32_t>{r});
    b.code.results = {vt::word};
    return add_words(b, 2, std::move(name));
  }

  // f(x, y) calling g with (x, y), or with (0, y) when `constant`, and
  // returning its result; `before` adds to the entry block first.
  uint32_t calling(uint32_t g, bool constant = false, std::function<void(ci::builder&)> before = nullptr) {
    ci::builder b{two_words};
    if (before) before(b);
    uint32_t x = constant ? b.word(0) : b.code.blocks[0].params[0];
    uint32_t args[2] = {x, b.code.blocks[0].params[1]};
    const vt result[1] = {vt::word};
    uint32_t r = b.results(op::call, args, result, g, 1);
    b.ret(std::vector<uint32_t>{r});
    b.code.results = {vt::word};
    return add_words(b, 2, "f");
  }

  // Ranks as a plan gives them: by function id, 2 × id + 2.
  void rank_by_id() {
    ranks.clear();
    for (uint32_t f = 0; f < p.functions.size(); ++f) ranks.push_back(2 * f + 2);
  }

  uint32_t calls_to(uint32_t caller, uint32_t g) const {
    const ci::code& body = p.functions[caller].body;
    uint32_t n = 0;
    for (ci::code_walk w = ci::code_walk::over(body); w.more(); w.next())
      n += body.insts[w.at].kind == op::call && body.insts[w.at].aux == g ? 1 : 0;
    return n;
  }

  // Runs the pass over the caller; the body must verify after it.
  bool pass(uint32_t caller) {
    if (ranks.empty()) rank_by_id();
    // The driver makes every finished function ready before its callers run.
    for (uint32_t g = 0; g < p.functions.size(); ++g)
      if (g != caller) lw.ready_to_inline(g);
    ci::scratch_scope scope;
    bool changed = lw.inline_calls(caller, ranks, ranks[caller]);
    for (const std::string& problem : p.functions[caller].body.verify()) ADD_FAILURE() << problem;
    return changed;
  }
};

TEST(InlineDecisions, WhichCallsAreCopiedIn) {
  struct row {
    const char* name;
    uint32_t cost;
    std::function<void(program&, uint32_t g)> setup;  // after g is made, before f
    bool constant = false;
    bool inlined = false;
  } rows[] = {
      {"within the limit", 16, nullptr, false, true},
      {"past every limit", 21, nullptr, false, false},
      {"past every limit but marked", 200, [](program& t, uint32_t g) { t.p.functions[g].inline_ = true; }, false,
       true},
      {"marked but checked", 200,
       [](program& t, uint32_t g) {
         t.p.functions[g].inline_ = true;
         t.lw.options.checks = true;
       },
       false, false},
      {"the only call of a callee with one caller", 500,
       [](program& t, uint32_t g) { t.p.functions[g].inlining.sole = g + 2; }, false, true},
      {"the callee's one caller is another", 500,
       [](program& t, uint32_t g) { t.p.functions[g].inlining.sole = g + 1; }, false, false},
      {"a limit of 64", 60, [](program& t, uint32_t) { t.lw.options.inline_limit = 64; }, false, true},
      {"a limit of 8", 12, [](program& t, uint32_t) { t.lw.options.inline_limit = 8; }, false, false},
      {"level local, not marked", 1, [](program& t, uint32_t) { t.lw.options.level = co::level_local; }, false,
       false},
      {"level none, marked", 100,
       [](program& t, uint32_t g) {
         t.lw.options.level = co::level_none;
         t.p.functions[g].inline_ = true;
       },
       false, true},
      {"a callee that may not be copied", 1, [](program& t, uint32_t g) { t.p.functions[g].closure = true; }, false,
       false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    program t;
    uint32_t g = t.costing(r.cost);
    if (r.setup) r.setup(t, g);
    uint32_t f = t.calling(g, r.constant);
    EXPECT_EQ(t.pass(f), r.inlined);
    EXPECT_EQ(t.calls_to(f, g), r.inlined ? 0u : 1u);
  }
}

TEST(InlineDecisions, EveryCallOfARunIsCopiedOnOneRewrite) {
  // Calls in a row of callees of two shapes, each reading the result
  // before it, and one more left for its cost: the results read after each
  // copy are the copies'.
  program t;
  uint32_t small = t.costing(12, false, "small");
  const vt five_words[5] = {vt::word, vt::word, vt::word, vt::word, vt::word};
  ci::builder w{five_words};
  w.ret(std::vector<uint32_t>{w.binary(op::sub, w.code.blocks[0].params[0], w.code.blocks[0].params[4])});
  w.code.results = {vt::word};
  uint32_t wide = t.add_words(w, 5, "wide");
  uint32_t large = t.costing(90, false, "large");
  ci::builder b{two_words};
  const vt result[1] = {vt::word};
  uint32_t v = b.code.blocks[0].params[0], y = b.code.blocks[0].params[1];
  for (int k = 0; k < 6; ++k) {
    uint32_t pair[2] = {v, y};
    uint32_t five[5] = {y, v, v, v, v};
    v = k % 2 == 0 ? b.results(op::call, pair, result, small, 1) : b.results(op::call, five, result, wide, 1);
  }
  uint32_t args[2] = {v, v};
  uint32_t kept = b.results(op::call, args, result, large, 1);
  b.ret(std::vector<uint32_t>{b.binary(op::add, v, kept)});
  b.code.results = {vt::word};
  uint32_t f = t.add_words(b, 2, "f");
  EXPECT_TRUE(t.pass(f));
  EXPECT_EQ(t.calls_to(f, small) + t.calls_to(f, wide), 0u);
  EXPECT_EQ(t.calls_to(f, large), 1u);
  EXPECT_EQ(t.p.functions[f].body.sites.size(), 6u);
}

TEST(InlineDecisions, ASoleCalleeCountsOnlyTheCallsStillLeft) {
  // Two calls of one tested callee too costly for the limit: the first
  // passes a constant x and is copied for it; the second is then the
  // callee's only call left, which is copied when f is its one caller.
  for (bool sole : {true, false}) {
    SCOPED_TRACE(sole ? "f its one caller" : "no one caller");
    program t;
    uint32_t g = t.costing(30, true);
    if (sole) t.p.functions[g].inlining.sole = g + 2;
    ci::builder b{two_words};
    const vt result[1] = {vt::word};
    uint32_t y = b.code.blocks[0].params[1];
    uint32_t first[2] = {b.word(0), y};
    uint32_t r = b.results(op::call, first, result, g, 1);
    uint32_t second[2] = {b.code.blocks[0].params[0], r};
    b.ret(std::vector<uint32_t>{b.results(op::call, second, result, g, 1)});
    b.code.results = {vt::word};
    uint32_t f = t.add_words(b, 2, "f");
    ASSERT_EQ(f, g + 1);
    EXPECT_TRUE(t.pass(f));
    EXPECT_EQ(t.calls_to(f, g), sole ? 0u : 1u);
  }
}

TEST(InlineDecisions, CallsThatArriveInACopyWaitForTheNextRun) {
  program t;
  uint32_t h = t.costing(2, false, "h");
  uint32_t g = t.calling(h);
  uint32_t f = t.calling(g);
  EXPECT_TRUE(t.pass(f));
  EXPECT_EQ(t.calls_to(f, g), 0u);
  EXPECT_EQ(t.calls_to(f, h), 1u);
  // The next run copies h, below the site of g's copy.
  EXPECT_TRUE(t.pass(f));
  EXPECT_EQ(t.calls_to(f, h), 0u);
  EXPECT_EQ(t.p.functions[f].body.sites.size(), 2u);
  EXPECT_EQ(t.p.functions[f].body.sites[1].parent, 1u);
}

TEST(InlineDecisions, ConstantsForTestedParameters) {
  struct row {
    uint32_t cost;
    bool constant;
    bool inlined;
  } rows[] = {
      {32, true, true},
      {32, false, false},
      {33, false, false},
      // Past twice the limit the simulation decides: with x known, only
      // the short way stays.
      {33, true, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::to_string(r.cost) + (r.constant ? " with a constant" : ""));
    program t;
    uint32_t g = t.costing(r.cost, true);
    uint32_t f = t.calling(g, r.constant);
    EXPECT_EQ(t.pass(f), r.inlined);
    EXPECT_EQ(t.calls_to(f, g), r.inlined ? 0u : 1u);
  }
}

TEST(InlineDecisions, OnlyCalleesThePlanFinishedFirst) {
  struct row {
    const char* name;
    std::function<void(program&, uint32_t g, uint32_t f)> change;
  } rows[] = {
      {"the call's mark is 0", [](program& t, uint32_t, uint32_t f) {
         ci::code& body = t.p.functions[f].body;
         for (auto& i : body.insts)
           if (i.kind == op::call) i.imm = 0;
       }},
      {"the callee ranks after the caller", [](program& t, uint32_t g, uint32_t f) { t.ranks[g] = t.ranks[f] + 2; }},
      {"the callee is not planned, though marked", [](program& t, uint32_t g, uint32_t) {
         t.ranks[g] = 0xFFFFFFFFu;
         t.p.functions[g].inline_ = true;
       }},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    program t;
    uint32_t g = t.costing(1);
    uint32_t f = t.calling(g);
    t.rank_by_id();
    r.change(t, g, f);
    EXPECT_FALSE(t.pass(f));
    EXPECT_EQ(t.calls_to(f, g), 1u);
  }
  // A function calling itself is never copied into itself.
  program t;
  ci::builder b{two_words};
  uint32_t args[2] = {b.code.blocks[0].params[0], b.code.blocks[0].params[1]};
  const vt result[1] = {vt::word};
  b.ret(std::vector<uint32_t>{b.results(op::call, args, result, 0, 1)});
  b.code.results = {vt::word};
  uint32_t self = t.add_words(b, 2, "f");
  t.p.functions[self].inline_ = true;
  t.ranks = {4};
  EXPECT_FALSE(t.pass(self));
}

TEST(InlineDecisions, ColdBlocksLeadOnlyToHalts) {
  program t;
  uint32_t never = t.costing(1, false, "never");  // no ret: it traps
  {
    ci::code& body = t.p.functions[never].body;
    for (auto& i : body.insts)
      if (i.kind == op::ret) {
        i.kind = op::trap;
        i.argc = 0;
      }
  }
  // b0 branches to b1 (calls `never`) and b2; b2 to b3 (traps) or b4
  // (returns); b5 jumps to b1 only.
  ci::builder b{two_words};
  uint32_t x = b.code.blocks[0].params[0];
  uint32_t b1 = b.new_block(), b2 = b.new_block(), b3 = b.new_block(), b4 = b.new_block();
  b.branch(x, b1, b2);
  b.switch_to(b1);
  uint32_t args[2] = {x, x};
  const vt result[1] = {vt::word};
  b.results(op::call, args, result, never, 1);
  b.ret(std::vector<uint32_t>{x});
  b.switch_to(b2);
  b.branch(x, b3, b4);
  b.switch_to(b3);
  b.trap(1);
  b.switch_to(b4);
  b.ret(std::vector<uint32_t>{x});
  uint32_t f = t.add_words(b, 2, "f");
  t.rank_by_id();
  ci::scratch_scope scope;
  auto cold = t.lw.cold_blocks(f, t.ranks, t.ranks[f]);
  std::vector<uint8_t> got(cold.begin(), cold.end());
  EXPECT_EQ(got, (std::vector<uint8_t>{0, 1, 0, 1, 0}));

  // A block whose every way is cold is cold too, and so are those leading
  // only to it; a return is never cold.
  ci::builder c{two_words};
  uint32_t y = c.code.blocks[0].params[0];
  uint32_t c1 = c.new_block(), c2 = c.new_block(), c3 = c.new_block();
  c.branch(y, c1, c2);
  c.switch_to(c1);
  c.jump(c3);
  c.switch_to(c2);
  c.jump(c3);
  c.switch_to(c3);
  c.unreachable();
  uint32_t h = t.add_words(c, 2, "h");
  t.rank_by_id();
  auto all_cold = t.lw.cold_blocks(h, t.ranks, t.ranks[h]);
  EXPECT_EQ(std::vector<uint8_t>(all_cold.begin(), all_cold.end()), (std::vector<uint8_t>{1, 1, 1, 1}));
}

TEST(InlineDecisions, ACallInAColdBlockIsLeftUnlessMarked) {
  for (bool marked : {false, true}) {
    SCOPED_TRACE(marked ? "marked" : "not marked");
    program t;
    uint32_t g = t.costing(1);
    t.p.functions[g].inline_ = marked;
    uint32_t f = t.calling(g);
    // The call's block now ends in a trap.
    ci::code& body = t.p.functions[f].body;
    for (auto& i : body.insts)
      if (i.kind == op::ret) {
        i.kind = op::trap;
        i.argc = 0;
        i.aux = 1;
      }
    EXPECT_EQ(t.pass(f), marked);
    EXPECT_EQ(t.calls_to(f, g), marked ? 0u : 1u);
  }
}

TEST(InlineDecisions, LoopPressureCountsVectorsAndSmallCells) {
  // A loop of two blocks reading six vectors made before it, one of them
  // twice, and a 16-byte cell: seven values. A 40-byte cell does not count.
  ci::builder b{two_words};
  uint32_t x = b.code.blocks[0].params[0];
  std::vector<uint32_t> vectors;
  for (int k = 0; k < 6; ++k) vectors.push_back(b.value(op::vzero, {}, vt::v128));
  uint32_t small = b.cell_address(b.code.add_cell(16, 8, ci::ck::local, 0));
  uint32_t large = b.cell_address(b.code.add_cell(40, 8, ci::ck::local, 0));
  uint32_t head = b.new_block(), body = b.new_block(), out = b.new_block();
  b.jump(head);
  b.switch_to(head);
  for (uint32_t v : vectors) b.store(access::v128, small, v, 0);
  b.store(access::v128, large, vectors[0], 0);
  b.branch(x, body, out);
  b.switch_to(body);
  b.store(access::i64, small, x, 0);
  b.jump(head);
  b.switch_to(out);
  b.ret({});
  ci::scratch_scope scope;
  auto pressure = b.code.loop_pressure();
  EXPECT_EQ(pressure[head], 8u);
  EXPECT_EQ(pressure[body], 8u);
  EXPECT_EQ(pressure[0], 0u);
  EXPECT_EQ(pressure[out], 0u);
}

TEST(InlineDecisions, SteppingCalleesAreCopiedInsideLoops) {
  for (bool in_loop : {false, true}) {
    SCOPED_TRACE(in_loop ? "in a loop" : "outside loops");
    program t;
    uint32_t g = t.costing(90);
    t.p.functions[g].stepping = true;
    ci::builder b{two_words};
    uint32_t x = b.code.blocks[0].params[0];
    uint32_t loop = b.new_block(), out = b.new_block();
    b.jump(loop);
    b.switch_to(loop);
    uint32_t args[2] = {x, x};
    const vt result[1] = {vt::word};
    uint32_t r = b.results(op::call, args, result, g, 1);
    if (in_loop)
      b.branch(r, loop, out);
    else
      b.jump(out);
    b.switch_to(out);
    b.ret({});
    uint32_t f = t.add_words(b, 2, "f");
    EXPECT_EQ(t.pass(f), in_loop);
  }
}

TEST(InlineDecisions, PartialInliningInCostlyCallers) {
  struct row {
    const char* name;
    uint32_t caller_cost;
    bool known_address;  // the load the head leaves behind reads an address that is never 0
    bool partial;
  } rows[] = {
      {"a cheap caller", 1, true, false},
      {"a costly caller", 20, true, true},
      {"a load that may read address 0", 20, false, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    program t;
    // g(x, y): loads through y in its entry, then x == 0 returns at once.
    ci::builder g{two_words};
    uint32_t x = g.code.blocks[0].params[0], y = g.code.blocks[0].params[1];
    uint32_t loaded = g.load(access::i64, g.binary(op::add, y, g.word(8)), 0);
    uint32_t quick = g.new_block(), slow = g.new_block();
    g.branch(g.binary(op::eq, x, g.word(0)), quick, slow);
    g.switch_to(quick);
    g.ret(std::vector<uint32_t>{x});
    g.switch_to(slow);
    uint32_t sum = loaded;
    for (int k = 0; k < 40; ++k) sum = g.binary(op::add, sum, x);
    g.ret(std::vector<uint32_t>{sum});
    g.code.results = {vt::word};
    uint32_t callee = t.add_words(g, 2, "g");
    uint32_t f = t.calling(callee, false, [&](ci::builder& b) {
      uint32_t v = b.code.blocks[0].params[0];
      for (uint32_t k = 1; k < r.caller_cost; ++k) v = b.binary(op::add, v, v);
    });
    if (r.known_address) {
      // The call's second argument becomes a cell's address.
      ci::code& body = t.p.functions[f].body;
      uint32_t cell = body.add_cell(16, 8, ci::ck::local, 0);
      const vt word[1] = {vt::word};
      uint32_t address = body.detached(op::cell, {}, word, cell, 0, 0, 0);
      body.put_first(0, address);
      for (ci::code_walk w = ci::code_walk::over(body); w.more(); w.next())
        if (body.insts[w.at].kind == op::call) body.operands[body.insts[w.at].args + 1] = body.insts[address].result;
    }
    EXPECT_EQ(t.lw.inline_facts(callee).short_, quick + 1);
    EXPECT_EQ(t.pass(f), r.partial);
    // The long way still calls g.
    EXPECT_EQ(t.calls_to(f, callee), 1u);
  }
}

TEST(InlineDecisions, KnownFunctionValuesAreCalledDirectly) {
  struct row {
    const char* name;
    std::function<void(program&, uint32_t g, uint32_t f)> change;
    bool direct;
    uint64_t mark;
  } rows[] = {
      {"named and planned first", [](program& t, uint32_t g, uint32_t f) { t.p.functions[f].named = {g}; }, true, 1},
      {"not named", nullptr, true, 0},
      {"optimized by an earlier run",
       [](program& t, uint32_t g, uint32_t f) {
         t.p.functions[f].named = {g};
         t.ranks[g] = 0;
       },
       true, 0},
      {"a closure", [](program& t, uint32_t g, uint32_t) { t.p.functions[g].closure = true; }, false, 0},
      {"another signature",
       [](program& t, uint32_t g, uint32_t) { t.p.functions[g].signature = t.signature({t.word}, t.word); }, false,
       0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    program t;
    t.lw.options.inline_limit = 0;
    uint32_t g = t.costing(100);
    uint32_t sig = t.p.functions[g].signature;
    ci::builder b{two_words};
    uint32_t args[4] = {b.word(g + 1), b.word(0), b.code.blocks[0].params[0], b.code.blocks[0].params[1]};
    const vt result[1] = {vt::word};
    uint32_t v = b.results(op::call_value, args, result, sig, 0);
    b.ret(std::vector<uint32_t>{v});
    b.code.results = {vt::word};
    uint32_t f = t.add_words(b, 2, "f");
    t.rank_by_id();
    if (r.change) r.change(t, g, f);
    EXPECT_EQ(t.pass(f), r.direct);
    const ci::code& body = t.p.functions[f].body;
    ASSERT_EQ(t.calls_to(f, g), r.direct ? 1u : 0u);
    for (ci::code_walk w = ci::code_walk::over(body); w.more(); w.next()) {
      const ci::inst& i = body.insts[w.at];
      if (i.kind != op::call) continue;
      EXPECT_EQ(i.imm, r.mark);
      ASSERT_EQ(i.argc, 2u);
      EXPECT_EQ(body.arg(w.at, 0), body.blocks[0].params[0]);
    }
  }
}

}  // namespace
