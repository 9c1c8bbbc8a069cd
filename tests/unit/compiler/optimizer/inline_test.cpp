// Copying a callee into its caller, whole or only its entry test and short
// way, over small hand-built functions: each copy is verified and its
// listing compared, with every cell's kind and every instruction's inline
// site, and the sites, variables and bindings it adds.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../bytecode_fixture.h"

namespace {

namespace ci = compiler::intermediate;
using ci::access;
using ci::op;
using ci::vt;

constexpr std::string_view cell_kinds[] = {"temporary", "local", "param", "inlined", "undefined", "environment"};

// The listing, each cell line followed by its kind, each instruction line
// by " @SITE" when it comes from an inline site; then the sites.
std::string described(const ci::code& c) {
  std::istringstream lines(c.print());
  std::vector<uint32_t> order, number;
  c.reverse_postorder(order, number);
  std::vector<uint32_t> sites;  // per instruction line, in listing order
  for (uint32_t b : order)
    for (uint32_t i = c.blocks[b].first; i != 0; i = c.insts[i].next) sites.push_back(c.site_of(i));
  std::string out, line;
  size_t cell = 0, inst = 0;
  while (std::getline(lines, line)) {
    out += line;
    if (cell < c.cells.size()) {
      out += " ";
      out += cell_kinds[static_cast<size_t>(c.cells[cell++].kind)];
    } else if (line.rfind("  ", 0) == 0 && inst < sites.size()) {
      if (sites[inst] != 0) out += " @" + std::to_string(sites[inst]);
      ++inst;
    }
    out += "\n";
  }
  for (size_t s = 0; s < c.sites.size(); ++s)
    out += "s" + std::to_string(s + 1) + ": f" + std::to_string(c.sites[s].function) + " at " +
           std::to_string(c.sites[s].at) + " in " + std::to_string(c.sites[s].parent) + "\n";
  return out;
}

struct program : test_program::lowered {
  // A call of `g` from the builder's block, marked as inlinable.
  static uint32_t call(ci::builder& b, uint32_t g, std::vector<uint32_t> args, std::vector<vt> results) {
    uint32_t first = b.results(op::call, args, results, g, 1);
    (void)first;
    return b.code.blocks[b.at].last;
  }
  static void returns(ci::builder& b, std::vector<vt> results) { b.code.results = std::move(results); }

  // Copies the callee in at the call as the inline pass does, then checks
  // the body.
  bool inline_at(uint32_t caller, uint32_t at) {
    ci::code& body = p.functions[caller].body;
    ci::scratch_scope scope;
    ci::rewrite edit = ci::rewrite::new_();
    ci::split_rests splits;
    if (!lw.inline_call(caller, at, edit, splits)) return false;
    body.settle_splits(splits);
    body.apply(edit);
    body.forget_order();
    body.prune();
    for (const std::string& problem : body.verify()) ADD_FAILURE() << problem;
    return true;
  }
  void inline_head_at(uint32_t caller, uint32_t at, uint32_t short_block) {
    ci::code& body = p.functions[caller].body;
    ci::scratch_scope scope;
    ci::rewrite edit = ci::rewrite::new_();
    ci::split_rests splits;
    lw.inline_head(caller, at, short_block, edit, splits);
    body.settle_splits(splits);
    body.apply(edit);
    body.forget_order();
    body.prune();
    for (const std::string& problem : body.verify()) ADD_FAILURE() << problem;
  }
  std::string listing(uint32_t f) const { return described(p.functions[f].body); }
};

const vt one_word[1] = {vt::word};
const vt two_words[2] = {vt::word, vt::word};

// g(p) = p + 3, at source offset 40 of file 0.
uint32_t add_three(program& t) {
  ci::builder g{one_word};
  g.pos = (uint64_t(1) << 32) | 40;
  uint32_t sum = g.binary(op::add, g.code.blocks[0].params[0], g.word(3));
  g.ret(std::vector<uint32_t>{sum});
  program::returns(g, {vt::word});
  return t.add_words(g, 1, "g");
}

TEST(InlineCall, ACallInTheMiddleOfItsBlock) {
  program t;
  uint32_t g = add_three(t);
  ci::builder f{one_word};
  f.pos = (uint64_t(1) << 32) | 7;
  uint32_t a = f.binary(op::add, f.code.blocks[0].params[0], f.word(1));
  uint32_t at = program::call(f, g, {a}, {vt::word});
  uint32_t r = f.code.insts[at].result;
  uint32_t twice = f.binary(op::mul, r, r);
  f.ret(std::vector<uint32_t>{twice});
  program::returns(f, {vt::word});
  // Variables that hold from before the call and from after it.
  f.code.variables.resize(1);
  const uint32_t product = f.code.origins[twice].from;
  f.code.bindings = {ci::binding{.variable = 0, .value = a, .after = f.code.origins[a].from, .block = 0},
                     ci::binding{.variable = 0, .value = twice, .after = product, .block = 0}};
  uint32_t caller = t.add_words(f, 1, "f");

  ASSERT_TRUE(t.inline_at(caller, at));
  // A binding follows its instruction into the block that holds the rest.
  const ci::code& body = t.p.functions[caller].body;
  EXPECT_EQ(body.bindings[0].block, 0u);
  EXPECT_EQ(body.bindings[1].block, body.insts[product].block);
  EXPECT_NE(body.bindings[1].block, 0u);
  EXPECT_EQ(t.listing(caller),
            "b0(v0: i64):\n"
            "  v1 = iconst 1\n"
            "  v2 = add v0, v1\n"
            "  jump b1\n"
            "b1:\n"
            "  v3 = iconst 3 @1\n"
            "  v4 = add v2, v3 @1\n"
            "  jump b2 @1\n"
            "b2:\n"
            "  v5 = mul v4, v4\n"
            "  ret v5\n"
            "s1: f0 at 4294967303 in 0\n");
}

TEST(InlineCall, CallsOfOneBlockCopiedInTurnEachSplitTheRestOfTheLast) {
  program t;
  uint32_t g = add_three(t);
  ci::builder f{one_word};
  uint32_t a = f.binary(op::add, f.code.blocks[0].params[0], f.word(1));
  uint32_t first = program::call(f, g, {a}, {vt::word});
  uint32_t m = f.binary(op::mul, f.code.insts[first].result, a);
  uint32_t second = program::call(f, g, {m}, {vt::word});
  uint32_t s = f.binary(op::sub, f.code.insts[second].result, m);
  f.ret(std::vector<uint32_t>{s});
  program::returns(f, {vt::word});
  f.code.variables.resize(1);
  const uint32_t after_a = f.code.origins[a].from, after_m = f.code.origins[m].from, after_s = f.code.origins[s].from;
  f.code.bindings = {ci::binding{.variable = 0, .value = a, .after = after_a, .block = 0},
                     ci::binding{.variable = 0, .value = m, .after = after_m, .block = 0},
                     ci::binding{.variable = 0, .value = s, .after = after_s, .block = 0},
                     ci::binding{.variable = 0, .value = a, .after = 0, .block = 0}};
  uint32_t caller = t.add_words(f, 1, "f");

  // As the inline pass does: both splits first, then the moves settled.
  ci::code& body = t.p.functions[caller].body;
  {
    ci::scratch_scope scope;
    ci::rewrite edit = ci::rewrite::new_();
    ci::split_rests splits;
    ASSERT_TRUE(t.lw.inline_call(caller, first, edit, splits));
    ASSERT_TRUE(t.lw.inline_call(caller, second, edit, splits));
    body.settle_splits(splits);
    for (uint32_t at : {after_a, first, after_m, second, after_s}) {
      SCOPED_TRACE(at);
      uint32_t held = 0;
      for (uint32_t b = 0; b < body.blocks.size(); ++b)
        for (uint32_t i = body.blocks[b].first; i != 0; i = body.insts[i].next)
          if (i == at) held = b;
      EXPECT_EQ(body.insts[at].block, held);
    }
    body.apply(edit);
    body.forget_order();
    body.prune();
  }
  for (const std::string& problem : body.verify()) ADD_FAILURE() << problem;
  // Each binding is in the block of the instruction it follows; the one at
  // block start stays.
  EXPECT_EQ(body.bindings[0].block, 0u);
  EXPECT_EQ(body.bindings[1].block, body.insts[after_m].block);
  EXPECT_EQ(body.bindings[2].block, body.insts[after_s].block);
  EXPECT_EQ(body.bindings[3].block, 0u);
  EXPECT_NE(body.bindings[1].block, 0u);
  EXPECT_NE(body.bindings[2].block, body.bindings[1].block);
  EXPECT_EQ(t.listing(caller),
            "b0(v0: i64):\n"
            "  v1 = iconst 1\n"
            "  v2 = add v0, v1\n"
            "  jump b1\n"
            "b1:\n"
            "  v3 = iconst 3 @1\n"
            "  v4 = add v2, v3 @1\n"
            "  jump b2 @1\n"
            "b2:\n"
            "  v5 = mul v4, v2\n"
            "  jump b3\n"
            "b3:\n"
            "  v6 = iconst 3 @2\n"
            "  v7 = add v5, v6 @2\n"
            "  jump b4 @2\n"
            "b4:\n"
            "  v8 = sub v7, v5\n"
            "  ret v8\n"
            "s1: f0 at 0 in 0\n"
            "s2: f0 at 0 in 0\n");
}

TEST(InlineCall, ResultsInMemoryAndRecordsByValue) {
  program t;
  // g(r: record) returns a record: it writes r's second word into its own
  // copy of r and hands back a cell of its own.
  ci::builder g{one_word};
  uint32_t r = g.code.blocks[0].params[0];
  uint32_t second = g.load(access::i64, r, 8);
  g.store(access::i64, r, second, 0);
  uint32_t out = g.cell_address(g.code.add_cell(16, 8, ci::ck::local, 0));
  g.copy(out, r, 16);
  g.ret(std::vector<uint32_t>{out});
  g.code.returned = 16;
  uint32_t callee = t.add(g, t.signature({t.record}, t.record), "g");

  ci::builder f{one_word};
  uint32_t mine = f.cell_address(f.code.add_cell(16, 8, ci::ck::local, 0));
  uint32_t at = program::call(f, callee, {mine, f.code.blocks[0].params[0]}, {});
  f.ret(std::vector<uint32_t>{});
  uint32_t caller = t.add_words(f, 1, "f");

  ASSERT_TRUE(t.inline_at(caller, at));
  // The argument is copied into a cell of its own before the body, so the
  // store reaches the copy; the result is copied out at the return.
  EXPECT_EQ(t.listing(caller),
            "c0: 16, 8 local\n"
            "c1: 16, 8 inlined\n"
            "c2: 16, 8 inlined\n"
            "b0(v0: i64):\n"
            "  v1 = cell c0\n"
            "  jump b1\n"
            "b1:\n"
            "  v2 = cell c2\n"
            "  copy v2, v1, 16\n"
            "  v3 = load.i64 v2+8 @1\n"
            "  store.i64 v2, v3 @1\n"
            "  v4 = cell c1 @1\n"
            "  copy v4, v2, 16 @1\n"
            "  copy v0, v4, 16 @1\n"
            "  jump b2 @1\n"
            "b2:\n"
            "  ret\n"
            "s1: f0 at 0 in 0\n");
}

TEST(InlineCall, CellsTheCalleeZeroesAreClearedEachTimeTheCopyIsEntered) {
  program t;
  ci::builder g{std::span<const vt>()};
  uint32_t read = g.load(access::i64, g.cell_address(g.code.add_cell(8, 8, ci::ck::local, 3)), 0);
  uint32_t unset = g.code.add_cell(8, 8, ci::ck::undefined, 0);
  g.store(access::i64, g.cell_address(unset), read, 0);
  g.ret(std::vector<uint32_t>{read});
  program::returns(g, {vt::word});
  uint32_t callee = t.add_words(g, 0, "g");

  // The call lies in a loop: every round enters the copy again.
  ci::builder f{one_word};
  uint32_t loop = f.new_block(), done = f.new_block();
  f.jump(loop);
  f.switch_to(loop);
  uint32_t at = program::call(f, callee, {}, {vt::word});
  f.branch(f.code.insts[at].result, loop, done);
  f.switch_to(done);
  f.ret(std::vector<uint32_t>{});
  uint32_t caller = t.add_words(f, 1, "f");

  ASSERT_TRUE(t.inline_at(caller, at));
  EXPECT_EQ(t.listing(caller),
            "c0: 8, 8 inlined\n"
            "c1: 8, 8 undefined\n"
            "b0(v0: i64):\n"
            "  jump b1\n"
            "b1:\n"
            "  jump b2\n"
            "b2:\n"
            "  v1 = cell c0\n"
            "  clear v1, 8\n"
            "  v2 = cell c0 @1\n"
            "  v3 = load.i64 v2 @1\n"
            "  v4 = cell c1 @1\n"
            "  store.i64 v4, v3 @1\n"
            "  jump b3 @1\n"
            "b3:\n"
            "  branch v3, b1, b4\n"
            "b4:\n"
            "  ret\n"
            "s1: f0 at 0 in 0\n");
}

TEST(InlineCall, SitesNestBelowTheCallAndKeepTheCalleesOwn) {
  program t;
  // g holds code it inlined from function 5 (site 1) and code of its own.
  ci::builder g{one_word};
  g.code.sites.push_back(ci::inline_site{5, 77, 0});
  uint32_t sum = g.binary(op::add, g.code.blocks[0].params[0], g.code.blocks[0].params[0]);
  g.code.set_site(g.code.origins[sum].from, 1);
  uint32_t product = g.binary(op::mul, sum, sum);
  g.ret(std::vector<uint32_t>{product});
  program::returns(g, {vt::word});
  uint32_t callee = t.add_words(g, 1, "g");

  // The caller's call lies itself in code inlined from function 9.
  ci::builder f{one_word};
  f.code.sites.push_back(ci::inline_site{9, 11, 0});
  f.pos = 33;
  uint32_t first = program::call(f, callee, {f.code.blocks[0].params[0]}, {vt::word});
  f.code.set_site(first, 1);
  uint32_t second = program::call(f, callee, {f.code.insts[first].result}, {vt::word});
  f.ret(std::vector<uint32_t>{f.code.insts[second].result});
  program::returns(f, {vt::word});
  uint32_t caller = t.add_words(f, 1, "f");

  ASSERT_TRUE(t.inline_at(caller, first));
  ASSERT_TRUE(t.inline_at(caller, second));
  // Each copy has sites of its own; a parent is always an earlier site.
  EXPECT_EQ(t.listing(caller),
            "b0(v0: i64):\n"
            "  jump b1 @1\n"
            "b1:\n"
            "  v1 = add v0, v0 @3\n"
            "  v2 = mul v1, v1 @2\n"
            "  jump b2 @2\n"
            "b2:\n"
            "  jump b3\n"
            "b3:\n"
            "  v3 = add v2, v2 @5\n"
            "  v4 = mul v3, v3 @4\n"
            "  jump b4 @4\n"
            "b4:\n"
            "  ret v4\n"
            "s1: f9 at 11 in 0\n"
            "s2: f0 at 33 in 1\n"
            "s3: f5 at 77 in 2\n"
            "s4: f0 at 33 in 0\n"
            "s5: f5 at 77 in 4\n");
}

// Appends a block-ending instruction with one edge per (target, args).
uint32_t ends(ci::code& c, uint32_t b, op kind, std::vector<uint32_t> operands,
              std::vector<std::pair<uint32_t, std::vector<uint32_t>>> out, uint64_t imm = 0) {
  uint32_t i = c.append(b, kind, operands, {}, 0, imm, 0);
  for (size_t k = 0; k < out.size(); ++k) {
    uint32_t e = c.add_edge(i, out[k].first);
    for (uint32_t a : out[k].second) c.edges[e].args.append(a);
    if (k == 0) c.insts[i].aux = e;
  }
  return i;
}

TEST(InlineCall, BranchesSwitchesAndLoopsOfTheCalleeKeepTheirEdges) {
  program t;
  ci::builder g{two_words};
  ci::code& c = g.code;
  uint32_t x = c.blocks[0].params[0], y = c.blocks[0].params[1];
  uint32_t loop = c.add_block(), out = c.add_block(), stuck = c.add_block();
  uint32_t counter = c.add_param(loop, vt::word);
  ends(c, 0, op::branch, {y}, {{loop, {x}}, {stuck, {}}});
  g.switch_to(loop);
  uint32_t less = g.binary(op::sub, counter, g.word(1));
  ends(c, loop, op::branch, {less}, {{loop, {less}}, {out, {}}});
  ends(c, out, op::ret, {}, {});
  // A switch of no edges: nothing leaves the block.
  ends(c, stuck, op::switch_, {x}, {}, 0);
  uint32_t callee = t.add_words(g, 2, "g");

  ci::builder f{two_words};
  uint32_t at = program::call(f, callee, {f.code.blocks[0].params[1], f.code.blocks[0].params[0]}, {});
  f.ret(std::vector<uint32_t>{});
  uint32_t caller = t.add_words(f, 2, "f");

  ASSERT_TRUE(t.inline_at(caller, at));
  EXPECT_EQ(t.listing(caller),
            "b0(v0: i64, v1: i64):\n"
            "  jump b1\n"
            "b1:\n"
            "  branch v0, b3(v1), b2 @1\n"
            "b2:\n"
            "  switch v1, [],  @1\n"
            "b3(v2: i64):\n"
            "  v3 = iconst 1 @1\n"
            "  v4 = sub v2, v3 @1\n"
            "  branch v4, b3(v4), b4 @1\n"
            "b4:\n"
            "  jump b5 @1\n"
            "b5:\n"
            "  ret\n"
            "s1: f0 at 0 in 0\n");
}

TEST(InlineCall, VariablesAndBindingsFollowTheCopy) {
  program t;
  // g(n: word, r: record): n comes in a register, r in memory; a local
  // lives in cell 0.
  ci::builder g{two_words};
  uint32_t n = g.code.blocks[0].params[0];
  g.code.add_cell(8, 8, ci::ck::local, 0);
  uint32_t sum = g.binary(op::add, n, g.word(2));
  g.ret(std::vector<uint32_t>{sum});
  uint32_t never = g.new_block();
  g.switch_to(never);
  uint32_t lost = g.word(42);  // in a block nothing reaches
  g.ret(std::vector<uint32_t>{lost});
  program::returns(g, {vt::word});
  g.code.variables = {
      ci::variable_info{.name = 1, .cell = 0, .given = 1, .param = true, .first = 4, .end = 9},
      ci::variable_info{.name = 2, .cell = 0, .given = 2, .param = true},
      ci::variable_info{.name = 3, .cell = 1},
  };
  const uint32_t sum_inst = g.code.origins[sum].from;
  g.code.bindings = {
      ci::binding{.variable = 0, .word = 0, .value = n, .after = 0, .block = 0},
      ci::binding{.variable = 2, .word = 0, .value = sum, .after = sum_inst, .block = 0},
      ci::binding{.variable = 2, .word = 1, .value = 9999, .after = 0, .block = 0},  // no such value
      ci::binding{.variable = 2, .word = 0, .value = lost, .after = 0, .block = never},
  };
  uint32_t callee = t.add(g, t.signature({t.word, t.record}, t.word), "g");
  ASSERT_TRUE(t.p.functions[callee].body.blocks[never].gone);

  ci::builder f{one_word};
  f.code.variables.push_back(ci::variable_info{.name = 7});
  uint32_t mine = f.cell_address(f.code.add_cell(16, 8, ci::ck::local, 0));
  uint32_t at = program::call(f, callee, {f.code.blocks[0].params[0], mine}, {vt::word});
  f.ret(std::vector<uint32_t>{f.code.insts[at].result});
  program::returns(f, {vt::word});
  uint32_t caller = t.add_words(f, 1, "f");

  ASSERT_TRUE(t.inline_at(caller, at));
  const ci::code& done = t.p.functions[caller].body;
  // Cells: the caller's, the callee's local, then the copy of r.
  ASSERT_EQ(done.cells.size(), 3u);
  EXPECT_EQ(done.cells[2].kind, ci::ck::inlined);
  EXPECT_EQ(done.cells[2].size, 16u);
  // n loses its register; r names the cell its copy went to; the local
  // names its cell moved past the caller's; ranges are left to be found.
  ASSERT_EQ(done.variables.size(), 4u);
  struct {
    uint32_t name, cell, given, site;
  } expected[] = {{7, 0, 0, 0}, {1, 0, 0, 1}, {2, 3, 0, 1}, {3, 2, 0, 1}};
  for (size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(done.variables[k].name, expected[k].name);
    EXPECT_EQ(done.variables[k].cell, expected[k].cell);
    EXPECT_EQ(done.variables[k].given, expected[k].given);
    EXPECT_EQ(done.variables[k].site, expected[k].site);
    EXPECT_EQ(done.variables[k].first, 0u);
    EXPECT_EQ(done.variables[k].end, 0u);
  }
  // The value that is no more goes; the constant of the lost block stays
  // known by its bits.
  ASSERT_EQ(done.bindings.size(), 3u);
  const uint32_t entry = done.insts[done.blocks[0].last].kind == op::jump
                             ? done.edges[done.insts[done.blocks[0].last].aux].target
                             : 0;
  EXPECT_EQ(done.bindings[0].variable, 1u);
  EXPECT_EQ(done.bindings[0].value, done.blocks[0].params[0]);
  EXPECT_EQ(done.bindings[0].block, entry);
  EXPECT_EQ(done.bindings[1].variable, 3u);
  ASSERT_NE(done.bindings[1].after, 0u);
  EXPECT_EQ(done.insts[done.bindings[1].after].kind, op::add);
  EXPECT_EQ(done.bindings[1].value, done.insts[done.bindings[1].after].result);
  EXPECT_EQ(done.bindings[2].variable, 3u);
  EXPECT_EQ(done.bindings[2].value, 0u);
  EXPECT_EQ(done.bindings[2].known, vt::word);
  EXPECT_EQ(done.bindings[2].bits, 42u);
  EXPECT_EQ(done.bindings[2].block, 0xFFFFFFFFu);
}

TEST(InlineCall, ACallThatDoesNotMatchItsCalleeIsLeftAlone) {
  struct row {
    const char* name;
    std::vector<uint32_t> args;  // indexes of the caller's parameters
    std::vector<vt> results;
  } rows[] = {
      {"an argument too many", {0, 0}, {vt::word}},
      {"no argument", {}, {vt::word}},
      {"a result too few", {0}, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    program t;
    uint32_t g = add_three(t);
    ci::builder f{one_word};
    std::vector<uint32_t> args;
    for (uint32_t k : r.args) args.push_back(f.code.blocks[0].params[k]);
    uint32_t at = program::call(f, g, args, r.results);
    f.ret(std::vector<uint32_t>{});
    uint32_t caller = t.add_words(f, 1, "f");
    std::string before = t.listing(caller);
    size_t blocks = t.p.functions[caller].body.blocks.size();
    EXPECT_FALSE(t.inline_at(caller, at));
    EXPECT_EQ(t.listing(caller), before);
    EXPECT_EQ(t.p.functions[caller].body.blocks.size(), blocks);
  }
}

// g(x, y): when x == 0 the short way answers y + 1 at once; otherwise the
// long way. `short_first`: the short way is the branch's first edge.
uint32_t tested(program& t, bool short_first) {
  ci::builder g{two_words};
  uint32_t x = g.code.blocks[0].params[0], y = g.code.blocks[0].params[1];
  uint32_t kept = g.load(access::i64, y, 0);  // not needed by the head
  uint32_t zero = g.binary(op::eq, x, g.word(0));
  uint32_t quick = g.new_block(), slow = g.new_block();
  if (short_first)
    g.branch(zero, quick, slow);
  else
    g.branch(g.binary(op::ne, x, g.word(0)), slow, quick);
  g.switch_to(quick);
  g.ret(std::vector<uint32_t>{g.binary(op::add, y, g.word(1))});
  g.switch_to(slow);
  g.ret(std::vector<uint32_t>{g.binary(op::mul, kept, x)});
  program::returns(g, {vt::word});
  (void)zero;
  return t.add_words(g, 2, "g");
}

TEST(InlineHead, TheTestAndTheShortWayAreCopiedAndTheLongWayCalls) {
  for (bool short_first : {true, false}) {
    SCOPED_TRACE(short_first ? "short way first" : "short way second");
    program t;
    uint32_t g = tested(t, short_first);
    ci::builder f{two_words};
    uint32_t at = program::call(f, g, {f.code.blocks[0].params[0], f.code.blocks[0].params[1]}, {vt::word});
    f.ret(std::vector<uint32_t>{f.code.insts[at].result});
    program::returns(f, {vt::word});
    uint32_t caller = t.add_words(f, 2, "f");
    const ci::code& callee = t.p.functions[g].body;
    uint32_t s = callee.edges[callee.insts[callee.blocks[0].last].aux + (short_first ? 0 : 1)].target;
    t.inline_head_at(caller, at, s);
    std::string test = short_first ? "eq" : "ne";
    // The listing puts the second way first; b3 is the branch's first edge.
    std::string ways = short_first ? "b2:\n"
                                     "  v4 = call f0(v0, v1)\n"
                                     "  jump b4(v4)\n"
                                     "b3:\n"
                                     "  v5 = iconst 1 @1\n"
                                     "  v6 = add v1, v5 @1\n"
                                     "  jump b4(v6) @1\n"
                                   : "b2:\n"
                                     "  v4 = iconst 1 @1\n"
                                     "  v5 = add v1, v4 @1\n"
                                     "  jump b4(v5) @1\n"
                                     "b3:\n"
                                     "  v6 = call f0(v0, v1)\n"
                                     "  jump b4(v6)\n";
    EXPECT_EQ(t.listing(caller), "b0(v0: i64, v1: i64):\n"
                                 "  jump b1\n"
                                 "b1:\n"
                                 "  v2 = iconst 0 @1\n"
                                 "  v3 = " + test + " v0, v2 @1\n" +
                                     "  branch v3, b3, b2 @1\n" + ways +
                                     "b4(v7: i64):\n"
                                     "  ret v7\n"
                                     "s1: f0 at 0 in 0\n");
  }
}

}  // namespace
