#include <gtest/gtest.h>

#include <array>

#include "compiler/intermediate/builder.h"

namespace ci = compiler::intermediate;
using ci::op;
using ci::vt;

namespace {

// Everything that compaction may change, as one comparable value.
struct snapshot {
  std::vector<uint32_t> operands, order, number;
  std::vector<std::tuple<int, int, uint32_t, uint64_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t>> insts;
  std::vector<std::tuple<int, bool, uint32_t, uint32_t>> origins;
  std::vector<std::tuple<uint32_t, uint32_t, std::vector<uint32_t>, std::vector<uint32_t>, bool>> blocks;
  std::vector<std::tuple<uint32_t, uint32_t, std::vector<uint32_t>, uint64_t>> edges;
  bool operator==(const snapshot&) const = default;
};

std::vector<uint32_t> list(const ci::ids& l) { return {l.begin(), l.end()}; }

snapshot take(const ci::code& c) {
  snapshot s;
  s.operands = c.operands;
  s.order = c.kept_order;
  s.number = c.kept_number;
  for (const ci::inst& i : c.insts)
    s.insts.emplace_back(int(i.kind), i.count, i.aux, i.imm, i.args, i.argc, i.result, i.block, i.next);
  for (const ci::origin& o : c.origins) s.origins.emplace_back(int(o.kind), o.param, o.from, o.index);
  for (const ci::block& b : c.blocks) s.blocks.emplace_back(b.first, b.last, list(b.params), list(b.preds), b.gone);
  for (const ci::edge& e : c.edges) s.edges.emplace_back(e.from, e.target, list(e.args), e.case_);
  return s;
}

// A loop with a counter, a diamond in its body, a block left unreached and
// an instruction taken out of its block.
ci::code sample() {
  vt kinds[1] = {vt::word};
  ci::builder b(kinds);
  uint32_t cursor = 0;
  uint32_t n = b.param(cursor);
  uint32_t i = b.variable(vt::word);
  b.assign(i, b.word(0));
  uint32_t head = b.new_block(), body = b.new_block(), out = b.new_block();
  uint32_t odd = b.new_block(), join = b.new_block();
  b.jump(head);
  b.switch_to(head);
  b.branch(b.binary(op::lts, b.read(i), n), body, out);
  b.seal(body);
  b.seal(out);
  b.switch_to(body);
  uint32_t bit = b.binary(op::band, b.read(i), b.word(1));
  b.branch(bit, odd, join);
  b.seal(odd);
  b.switch_to(odd);
  b.assign(i, b.binary(op::add, b.read(i), b.word(2)));
  b.jump(join);
  b.seal(join);
  b.switch_to(join);
  b.assign(i, b.binary(op::add, b.read(i), b.word(1)));
  b.jump(head);
  b.seal(head);
  b.switch_to(out);
  b.code.results = {vt::word};
  b.ret(std::array<uint32_t, 1>{b.read(i)});
  b.finish();
  return std::move(b.code);
}

TEST(Compaction, IsIdempotentAndKeepsTheListing) {
  ci::code c = sample();
  ASSERT_TRUE(c.verify().empty());
  std::string listing = c.print();
  c.compact();
  EXPECT_TRUE(c.verify().empty());
  EXPECT_EQ(c.print(), listing);
  // Reached blocks come first in reverse postorder: the kept order is 0, 1, ...
  for (uint32_t k = 0; k < c.kept_order.size(); ++k) EXPECT_EQ(c.kept_order[k], k);
  snapshot once = take(c);
  c.compact();
  EXPECT_TRUE(take(c) == once);
}

TEST(Compaction, DropsRemovedRecordsAndKeepsBindingConstants) {
  ci::code c = sample();
  uint32_t blocks_before = static_cast<uint32_t>(c.blocks.size());
  // Take the entry's first instruction (a constant) out of the block, and
  // bind a variable to its value.
  uint32_t first = c.blocks[0].first;
  ASSERT_EQ(c.insts[first].kind, op::iconst);
  uint64_t seven = 7;
  c.insts[first].imm = seven;
  uint32_t dropped_value = c.insts[first].result;
  // Nothing else may read it for the code to stay well formed: a fresh
  // constant takes its place in every operand and edge argument.
  vt word[1] = {vt::word};
  uint32_t fresh = c.append(0, op::iconst, {}, word, 0, 0, 0);
  // It landed after the terminator: unlink it from the end, take the old
  // constant out of the block and put the fresh one first.
  uint32_t term = c.blocks[0].first;
  while (c.insts[term].next != fresh) term = c.insts[term].next;
  c.insts[term].next = 0;
  c.blocks[0].last = term;
  c.blocks[0].first = c.insts[first].next;
  c.put_first(0, fresh);
  uint32_t fresh_value = c.insts[fresh].result;
  for (uint32_t& v : c.operands) if (v == dropped_value) v = fresh_value;
  for (ci::edge& e : c.edges) for (uint32_t& v : e.args) if (v == dropped_value) v = fresh_value;
  c.bindings.push_back(ci::binding{0, 0, dropped_value, 0, 0, vt::none, 0});
  // And one binding of a value that stays.
  c.bindings.push_back(ci::binding{1, 0, fresh_value, fresh, 0, vt::none, 0});
  // A block marked gone disappears with its instructions.
  uint32_t extra = c.add_block();
  c.append(extra, op::ret, {}, {}, 0, 0, 0);
  c.blocks[extra].gone = true;
  c.forget_order();
  ASSERT_EQ(c.verify(), std::vector<std::string>{});
  size_t insts_before = c.insts.size();

  c.compact();
  EXPECT_EQ(c.verify(), std::vector<std::string>{});
  EXPECT_EQ(c.insts.size(), insts_before - 2);  // the unlinked constant and the gone block's ret
  EXPECT_LT(c.blocks.size(), blocks_before + 1);
  EXPECT_EQ(c.bindings[0].known, vt::word);
  EXPECT_EQ(c.bindings[0].bits, 7u);
  EXPECT_EQ(c.bindings[0].value, 0u);
  EXPECT_EQ(c.bindings[1].known, vt::none);
  EXPECT_EQ(c.insts[c.bindings[1].after].kind, op::iconst);
  EXPECT_EQ(c.insts[c.bindings[1].after].result, c.bindings[1].value);
  EXPECT_EQ(c.bindings[1].block, 0u);
  // Instructions keep their relative id order; every result points back.
  for (uint32_t v = 1; v < c.origins.size(); ++v) {
    const ci::origin& o = c.origins[v];
    if (!o.param) {
      EXPECT_EQ(c.insts[o.from].result + o.index, v);
    }
  }
}

TEST(Compaction, BindingKeepsTheResultOfAnUnlinkedInstruction) {
  ci::code c;
  uint32_t x = c.add_param(0, vt::word);
  uint32_t operands[2] = {x, x};
  vt word[1] = {vt::word};
  uint32_t sum = c.append(0, op::add, operands, word, 0, 0, 0);
  uint32_t gone = c.append(0, op::mul, operands, word, 0, 0, 0);
  c.append(0, op::ret, {}, {}, 0, 0, 0);
  // Unlink both instructions; only the mul's result is bound.
  c.blocks[0].first = c.insts[gone].next;
  c.bindings.push_back(ci::binding{0, 0, c.insts[gone].result, 0, 0, vt::none, 0});
  c.compact();
  ASSERT_EQ(c.insts.size(), 2u);  // the sentinel and the ret
  ASSERT_EQ(c.origins.size(), 3u);  // none, x, and the bound value
  EXPECT_EQ(c.bindings[0].value, 2u);
  EXPECT_EQ(c.bindings[0].known, vt::none);
  EXPECT_FALSE(c.origins[2].param);
  EXPECT_EQ(c.origins[2].from, 0u);
  EXPECT_EQ(c.origins[2].kind, vt::word);
  EXPECT_TRUE(c.verify().empty());
  (void)sum;
}

TEST(Compaction, InlineSitesFollowTheirInstructions) {
  ci::code c;
  uint32_t x = c.add_param(0, vt::word);
  uint32_t operands[2] = {x, x};
  vt word[1] = {vt::word};
  // Each instruction's source position names it.
  uint32_t dropped = c.append(0, op::mul, operands, word, 0, 0, 1);
  uint32_t sum = c.append(0, op::add, operands, word, 0, 0, 2);
  uint32_t product = c.append(0, op::mul, operands, word, 0, 0, 3);
  c.set_site(dropped, 7);
  c.set_site(product, 9);
  // Made after the sites, the ret lies past the end of their column.
  uint32_t ret = c.append(0, op::ret, {}, {}, 0, 0, 4);
  ASSERT_LT(c.inst_sites.size(), c.insts.size());
  EXPECT_EQ(c.site_of(ret), 0u);
  // The first mul, taken out of the block, goes: the others move down.
  c.blocks[0].first = sum;
  c.compact();
  ASSERT_EQ(c.insts.size(), 4u);
  std::vector<std::pair<uint64_t, uint32_t>> seen;
  for (uint32_t i = 1; i < c.insts.size(); ++i) seen.emplace_back(uint64_t{c.insts[i].at}, c.site_of(i));
  EXPECT_EQ(seen, (std::vector<std::pair<uint64_t, uint32_t>>{{2, 0}, {3, 9}, {4, 0}}));
  EXPECT_LE(c.inst_sites.size(), c.insts.size());
}

TEST(Compaction, VariableRangesFollowTheKeptInstructions) {
  ci::code c;
  uint32_t x = c.add_param(0, vt::word);
  uint32_t operands[2] = {x, x};
  vt word[1] = {vt::word};
  uint32_t dropped = c.append(0, op::mul, operands, word, 0, 0, 0);
  uint32_t sum = c.append(0, op::add, operands, word, 0, 0, 0);
  uint32_t product = c.append(0, op::mul, operands, word, 0, 0, 0);
  uint32_t ret = c.append(0, op::ret, {}, {}, 0, 0, 0);
  // Both muls are taken out of the block: the add and the ret move down.
  c.blocks[0].first = sum;
  c.insts[sum].next = ret;
  // A range from or to a dropped instruction moves to the next one kept; an
  // end past the body reads as the end of the kept ones; 0 stays 0.
  auto range = [](uint32_t first, uint32_t end) {
    ci::variable_info var;
    var.first = first;
    var.end = end;
    return var;
  };
  c.variables = {range(dropped, product), range(sum, ret), range(0, 99), range(product, 0)};
  c.compact();
  ASSERT_EQ(c.insts.size(), 3u);
  ASSERT_EQ(c.insts[1].kind, op::add);
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  for (const ci::variable_info& var : c.variables) ranges.emplace_back(var.first, var.end);
  EXPECT_EQ(ranges, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 2}, {1, 2}, {0, 3}, {2, 0}}));
  EXPECT_TRUE(c.verify().empty());
}

TEST(Compaction, UnreachedBlockSurvivesAfterTheReachedOnes) {
  ci::code c;
  uint32_t lost = c.add_block(), next = c.add_block();
  uint32_t j = c.append(0, op::jump, {}, {}, 0, 0, 0);
  c.insts[j].aux = c.add_edge(j, next);
  c.append(lost, op::unreachable, {}, {}, 0, 0, 0);
  c.append(next, op::ret, {}, {}, 0, 0, 0);
  c.idom_kept = false;
  { ci::scratch_scope s; c.block_dominators(); }
  c.compact();
  ASSERT_EQ(c.blocks.size(), 3u);
  EXPECT_EQ(c.kept_order, (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(c.kept_number, (std::vector<uint32_t>{0, 1, ci::none_id}));
  EXPECT_TRUE(c.idom_kept);
  EXPECT_EQ(c.kept_idom, (std::vector<uint32_t>{0, 0, ci::none_id}));
  EXPECT_EQ(c.insts[c.blocks[1].first].kind, op::ret);
  EXPECT_EQ(c.insts[c.blocks[2].first].kind, op::unreachable);
  // The unreached block's instruction keeps its place in id order.
  EXPECT_LT(c.blocks[2].first, c.blocks[1].first);
  EXPECT_EQ(c.edges[0].target, 1u);
}

// A join of three parameters entered from two reached blocks and one that
// is gone: the dropped edge leaves two predecessors, and the parameters and
// edge arguments, held beyond the inline room, read in the new numbering.
TEST(Compaction, JoinListsLoseTheGoneEdgeAndFollowTheNewNumbers) {
  ci::code c;
  const uint32_t x = c.add_param(0, vt::word);
  uint32_t left = c.add_block(), right = c.add_block(), lost = c.add_block(), join = c.add_block();
  // The value made in the gone block comes before the parameters, which
  // move down one.
  const uint32_t wasted = c.append(lost, op::iconst, {}, std::array<vt, 1>{vt::word}, 0, 9, 0);
  for (int k = 0; k < 3; ++k) c.add_param(join, vt::word);
  const uint32_t branch = c.append(0, op::branch, std::array<uint32_t, 1>{x}, {}, 0, 0, 0);
  c.insts[branch].aux = c.add_edge(branch, left);
  c.add_edge(branch, right);
  for (uint32_t from : {left, right, lost}) {
    const uint32_t j = c.append(from, op::jump, {}, {}, 0, 0, 0);
    const uint32_t e = c.add_edge(j, join);
    c.insts[j].aux = e;
    const uint32_t first = from == lost ? c.insts[wasted].result : x;
    for (uint32_t v : {first, x, x}) c.edges[e].args.append(v);
  }
  c.append(join, op::ret, {}, {}, 0, 0, 0);
  c.blocks[lost].gone = true;
  ASSERT_EQ(c.blocks[join].preds.size(), 3u);
  ASSERT_EQ(list(c.blocks[join].params), (std::vector<uint32_t>{3, 4, 5}));

  c.compact();
  ASSERT_EQ(c.blocks.size(), 4u);
  const ci::block& j = c.blocks[3];
  ASSERT_EQ(j.preds.size(), 2u);
  for (uint32_t e : j.preds) {
    EXPECT_EQ(c.edges[e].target, 3u);
    EXPECT_EQ(list(c.edges[e].args), (std::vector<uint32_t>{1, 1, 1}));
  }
  EXPECT_EQ(list(j.params), (std::vector<uint32_t>{2, 3, 4}));
  for (uint32_t k = 0; k < 3; ++k) {
    EXPECT_TRUE(c.origins[j.params[k]].param);
    EXPECT_EQ(c.origins[j.params[k]].from, 3u);
    EXPECT_EQ(c.origins[j.params[k]].index, k);
  }
  EXPECT_EQ(c.origins.size(), 5u);
  EXPECT_EQ(c.edges.size(), 4u);
}

// A list that runs back into itself keeps each of its instructions once,
// ahead of an instruction it never reaches, and the compaction ends.
TEST(Compaction, ListThatRunsInACircleEnds) {
  ci::code c;
  const std::array<vt, 1> word{vt::word};
  uint32_t first = c.append(0, op::iconst, {}, word, 0, 0, 0);
  c.append(0, op::iconst, {}, word, 0, 1, 0);  // passed over below
  uint32_t last = c.append(0, op::ret, {}, {}, 0, 0, 0);
  c.insts[first].next = last;
  c.insts[last].next = first;
  const size_t before = c.insts.size();
  c.compact();
  ASSERT_EQ(c.insts.size(), before - 1);
  EXPECT_EQ(c.insts[c.blocks[0].first].kind, op::iconst);
  EXPECT_EQ(c.insts[c.blocks[0].last].kind, op::ret);
  EXPECT_EQ(c.insts[c.blocks[0].last].next, c.blocks[0].first);
}

}  // namespace
