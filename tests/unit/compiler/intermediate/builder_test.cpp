#include "compiler/intermediate/builder.h"

#include <gtest/gtest.h>

namespace ci = compiler::intermediate;
using ci::op;
using ci::vt;

namespace {

std::string all_texts(const std::vector<std::string>& texts) {
  std::string all;
  for (const std::string& t : texts) all += t + "\n";
  return all;
}

uint32_t count_params(const ci::code& c) {
  uint32_t n = 0;
  for (const ci::block& b : c.blocks) n += b.gone ? 0 : b.params.size();
  return n;
}

TEST(Builder, ParametersAreTheFirstValues) {
  vt kinds[2] = {vt::word, vt::real};
  ci::builder b(kinds);
  uint32_t cursor = 0;
  EXPECT_EQ(b.param(cursor), 1u);
  EXPECT_EQ(b.param(cursor), 2u);
  EXPECT_EQ(cursor, 2u);
  EXPECT_EQ(b.code.type_of(2), vt::real);
  EXPECT_TRUE(b.is_sealed(0));
}

TEST(Builder, ReadInSameBlockAndForwarding) {
  ci::builder b;
  uint32_t x = b.variable(vt::word);
  uint32_t seven = b.word(7);
  b.assign(x, seven);
  EXPECT_EQ(b.read(x), seven);
  uint32_t next = b.new_block();
  b.jump(next);
  b.seal(next);
  b.switch_to(next);
  EXPECT_EQ(b.read(x), seven);
  EXPECT_TRUE(b.code.blocks[next].params.empty());
  EXPECT_EQ(b.value_in(x, next), seven);
}

TEST(Builder, UnassignedReadsShareZeroConstants) {
  ci::builder b;
  uint32_t x = b.variable(vt::word), y = b.variable(vt::word);
  uint32_t r = b.variable(vt::real), v = b.variable(vt::v256);
  b.word(5);
  uint32_t zx = b.read(x);
  EXPECT_EQ(b.code.blocks[0].first, b.code.origins[zx].from);
  EXPECT_EQ(b.code.insts[b.code.origins[zx].from].kind, op::iconst);
  EXPECT_EQ(b.code.insts[b.code.origins[zx].from].imm, 0u);
  uint32_t other = b.new_block();
  b.jump(other);
  b.seal(other);
  b.switch_to(other);
  EXPECT_EQ(b.read(y), zx);
  uint32_t zr = b.read(r);
  EXPECT_EQ(b.code.insts[b.code.origins[zr].from].kind, op::fconst);
  uint32_t zv = b.read(v);
  EXPECT_EQ(b.code.insts[b.code.origins[zv].from].kind, op::vzero);
  EXPECT_EQ(b.code.type_of(zv), vt::v256);
  EXPECT_EQ(b.code.insts[b.code.origins[zv].from].block, 0u);
  // The entry block keeps its terminator last.
  EXPECT_EQ(b.code.insts[b.code.blocks[0].last].kind, op::jump);
}

TEST(Builder, ZeroAfterTheEntryEndedStillGoesFirstInTheEntry) {
  ci::builder b;
  uint32_t x = b.variable(vt::word);
  uint32_t next = b.new_block();
  b.jump(next);
  b.seal(next);
  b.switch_to(next);
  uint32_t z = b.read(x);
  EXPECT_EQ(b.code.blocks[0].first, b.code.origins[z].from);
  EXPECT_EQ(b.code.insts[b.code.blocks[0].last].kind, op::jump);
  b.code.results = {vt::word};
  b.ret(std::array<uint32_t, 1>{z});
  b.finish();
  EXPECT_EQ(all_texts(b.code.verify()), "");
}

TEST(Builder, SealedJoinMakesOneParameter) {
  vt kinds[1] = {vt::word};
  ci::builder b(kinds);
  uint32_t cursor = 0;
  uint32_t p = b.param(cursor);
  uint32_t x = b.variable(vt::word);
  uint32_t left = b.new_block(), right = b.new_block(), join = b.new_block();
  b.branch(p, left, right);
  b.seal(left);
  b.seal(right);
  b.switch_to(left);
  uint32_t one = b.word(1);
  b.assign(x, one);
  b.jump(join);
  b.switch_to(right);
  uint32_t two = b.word(2);
  b.assign(x, two);
  b.jump(join);
  b.seal(join);
  b.switch_to(join);
  uint32_t joined = b.read(x);
  ASSERT_EQ(b.code.blocks[join].params.size(), 1u);
  EXPECT_EQ(b.code.blocks[join].params[0], joined);
  const ci::ids& preds = b.code.blocks[join].preds;
  EXPECT_EQ(b.code.edges[preds[0]].args[0], one);
  EXPECT_EQ(b.code.edges[preds[1]].args[0], two);
  b.code.results = {vt::word};
  b.ret(std::array<uint32_t, 1>{joined});
  b.finish();
  EXPECT_EQ(all_texts(b.code.verify()), "");
  EXPECT_EQ(b.code.blocks[join].params.size(), 1u);
}

TEST(Builder, LoopHeaderParameterIsFilledAtSealing) {
  ci::builder b;
  uint32_t i = b.variable(vt::word);
  uint32_t start = b.word(0);
  b.assign(i, start);
  uint32_t head = b.new_block(), body = b.new_block(), out = b.new_block();
  b.jump(head);
  b.switch_to(head);
  uint32_t at_head = b.read(i);
  EXPECT_EQ(b.waiting.size(), 1u);
  uint32_t ten = b.word(10);
  uint32_t more = b.binary(op::lts, at_head, ten);
  b.branch(more, body, out);
  b.seal(body);
  b.seal(out);
  b.switch_to(body);
  uint32_t one = b.word(1);
  uint32_t step = b.binary(op::add, b.read(i), one);
  b.assign(i, step);
  b.jump(head);
  b.seal(head);
  EXPECT_TRUE(b.waiting.empty());
  EXPECT_TRUE(b.held_for.empty());
  const ci::ids& preds = b.code.blocks[head].preds;
  ASSERT_EQ(preds.size(), 2u);
  EXPECT_EQ(b.code.edges[preds[0]].args[0], start);
  EXPECT_EQ(b.code.edges[preds[1]].args[0], step);
  b.seal(head);  // sealing twice is harmless
  b.switch_to(out);
  b.code.results = {vt::word};
  b.ret(std::array<uint32_t, 1>{b.read(i)});
  b.finish();
  EXPECT_EQ(all_texts(b.code.verify()), "");
  EXPECT_EQ(count_params(b.code), 1u);
}

// Sealing a block with nothing waiting on it leaves another block's waiting
// parameter waiting, and a block the code made past the builder's tables is
// sealed like its own.
TEST(Builder, SealingWithNothingWaitingLeavesOthersWaiting) {
  ci::builder b;
  uint32_t x = b.variable(vt::word);
  uint32_t start = b.word(1);
  b.assign(x, start);
  uint32_t head = b.new_block(), body = b.new_block();
  b.jump(head);
  b.switch_to(head);
  uint32_t at_head = b.read(x);
  uint32_t out = b.code.add_block();
  EXPECT_FALSE(b.is_sealed(out));
  b.branch(at_head, body, out);
  b.seal(body);
  b.seal(out);
  EXPECT_TRUE(b.is_sealed(body));
  EXPECT_TRUE(b.is_sealed(out));
  ASSERT_EQ(b.waiting.size(), 1u);
  EXPECT_EQ(b.waiting[0], at_head);
  b.switch_to(out);
  EXPECT_EQ(b.read(x), at_head);
  EXPECT_TRUE(b.code.blocks[out].params.empty());
  b.switch_to(body);
  uint32_t two = b.word(2);
  b.assign(x, two);
  b.jump(head);
  b.seal(head);
  EXPECT_TRUE(b.waiting.empty());
  const ci::ids& preds = b.code.blocks[head].preds;
  ASSERT_EQ(preds.size(), 2u);
  EXPECT_EQ(b.code.edges[preds[0]].args[0], start);
  EXPECT_EQ(b.code.edges[preds[1]].args[0], two);
}

// Sealing one head fills its own waiting parameters and leaves the others
// waiting in the order they were made, which is the order they are filled.
TEST(Builder, SealingOneHeadKeepsTheOthersWaitingInOrder) {
  ci::builder b;
  uint32_t x = b.variable(vt::word), y = b.variable(vt::word);
  uint32_t one = b.word(1), two = b.word(2);
  b.assign(x, one);
  b.assign(y, two);
  uint32_t outer = b.new_block(), inner = b.new_block();
  b.jump(outer);
  b.switch_to(outer);
  uint32_t outer_x = b.read(x);
  b.jump(inner);
  b.switch_to(inner);
  uint32_t inner_x = b.read(x);
  b.switch_to(outer);
  uint32_t outer_y = b.read(y);
  b.switch_to(inner);
  uint32_t inner_y = b.read(y);
  ASSERT_EQ(b.waiting, (std::vector<uint32_t>{outer_x, inner_x, outer_y, inner_y}));
  b.jump(inner);
  b.seal(inner);
  EXPECT_EQ(b.waiting, (std::vector<uint32_t>{outer_x, outer_y}));
  EXPECT_EQ(b.held_for, (std::vector<uint32_t>{x, y}));
  const ci::ids& inner_preds = b.code.blocks[inner].preds;
  ASSERT_EQ(inner_preds.size(), 2u);
  EXPECT_EQ(b.code.edges[inner_preds[0]].args.view().size(), 2u);
  EXPECT_EQ(b.code.edges[inner_preds[0]].args[0], outer_x);
  EXPECT_EQ(b.code.edges[inner_preds[0]].args[1], outer_y);
  EXPECT_EQ(b.code.edges[inner_preds[1]].args[0], inner_x);
  EXPECT_EQ(b.code.edges[inner_preds[1]].args[1], inner_y);
  b.seal(outer);
  EXPECT_TRUE(b.waiting.empty());
  const ci::ids& outer_preds = b.code.blocks[outer].preds;
  ASSERT_EQ(outer_preds.size(), 1u);
  EXPECT_EQ(b.code.edges[outer_preds[0]].args[0], one);
  EXPECT_EQ(b.code.edges[outer_preds[0]].args[1], two);
}

TEST(Builder, LoopWithoutChangeLosesItsParameter) {
  vt kinds[1] = {vt::word};
  ci::builder b(kinds);
  uint32_t cursor = 0;
  uint32_t x = b.variable(vt::word);
  b.assign(x, b.param(cursor));
  uint32_t head = b.new_block(), body = b.new_block(), out = b.new_block();
  b.jump(head);
  b.switch_to(head);
  uint32_t cond = b.read(x);
  b.branch(cond, body, out);
  b.seal(body);
  b.seal(out);
  b.switch_to(body);
  b.jump(head);
  b.seal(head);
  b.switch_to(out);
  uint32_t last = b.read(x);
  b.code.results = {vt::word};
  b.ret(std::array<uint32_t, 1>{last});
  b.finish();
  EXPECT_EQ(count_params(b.code), 1u);  // only the function's own parameter
  EXPECT_EQ(all_texts(b.code.verify()), "");
  // The return reads the entry parameter itself.
  EXPECT_EQ(b.code.arg(b.code.blocks[out].last, 0), 1u);
}

TEST(Builder, TerminatorsAfterAnEndAddNothing) {
  ci::builder b;
  uint32_t other = b.new_block();
  b.ret({});
  size_t insts = b.code.insts.size();
  EXPECT_EQ(b.jump(other), 0u);
  EXPECT_EQ(b.branch(0, other, other), 0u);
  EXPECT_EQ(b.code.insts.size(), insts);
  EXPECT_TRUE(b.code.blocks[other].preds.empty());
  // A value after the return lands in a fresh sealed block that finish drops.
  size_t blocks = b.code.blocks.size();
  uint32_t w = b.word(3);
  EXPECT_EQ(b.code.blocks.size(), blocks + 1);
  uint32_t fresh = b.code.home_of(w);
  EXPECT_TRUE(b.is_sealed(fresh));
  b.finish();
  EXPECT_TRUE(b.code.blocks[fresh].gone);
  EXPECT_TRUE(b.code.blocks[other].gone);
  EXPECT_FALSE(b.code.blocks[0].gone);
}

TEST(Builder, EachBlockKeepsWhetherItEndedAsBlocksAreSwitched) {
  ci::builder b;
  uint32_t x = b.variable(vt::word);
  uint32_t open = b.new_block(), trapped = b.new_block();
  b.branch(b.word(1), open, trapped);
  b.seal(open);
  b.seal(trapped);
  // A trap added as an instruction without results ends its block too: a
  // value after it opens a fresh block.
  b.switch_to(trapped);
  b.results(op::trap, {}, {});
  uint32_t after_trap = b.word(2);
  EXPECT_NE(b.code.home_of(after_trap), trapped);
  // The shared zero goes first in the entry, which has ended, and leaves
  // the block it was asked in as it was: an open block stays open...
  b.switch_to(open);
  uint32_t z = b.read(x);
  uint32_t in_open = b.word(3);
  EXPECT_EQ(b.code.home_of(z), 0u);
  EXPECT_EQ(b.code.home_of(in_open), open);
  // ... and an ended one stays ended.
  uint32_t y = b.variable(vt::real);
  b.switch_to(trapped);
  b.read(y);
  uint32_t after_zero = b.word(4);
  EXPECT_NE(b.code.home_of(after_zero), trapped);
  EXPECT_EQ(b.code.insts[b.code.blocks[trapped].last].kind, op::trap);
  b.switch_to(open);
  EXPECT_NE(b.ret({}), 0u);
  b.finish();
  EXPECT_EQ(all_texts(b.code.verify()), "");
}

TEST(Builder, FinishEndsEveryBlock) {
  ci::builder b;
  uint32_t empty = b.new_block();
  b.word(1);
  b.jump(empty);
  b.seal(empty);
  b.finish();
  EXPECT_EQ(b.code.insts[b.code.blocks[empty].first].kind, op::unreachable);
  for (uint32_t k = 0; k < b.code.blocks.size(); ++k) EXPECT_TRUE(b.is_sealed(k));
  EXPECT_EQ(all_texts(b.code.verify()), "");
}

// A loop head left unsealed is sealed by finish; filling its parameter
// reads a variable nothing assigned, whose zero goes into the ended entry
// and so makes a block while the walk is under way.
TEST(Builder, FinishSealsAHeadWhoseFillingMakesABlock) {
  ci::builder b;
  uint32_t x = b.variable(vt::word);
  uint32_t head = b.new_block(), out = b.new_block();
  b.jump(head);
  b.seal(out);
  b.switch_to(head);
  uint32_t at_head = b.read(x);
  EXPECT_EQ(b.waiting.size(), 1u);
  b.branch(at_head, head, out);
  b.switch_to(out);
  b.code.results = {vt::word};
  b.ret(std::array<uint32_t, 1>{b.read(x)});
  const size_t walked = b.code.blocks.size();
  b.finish();
  EXPECT_TRUE(b.waiting.empty());
  EXPECT_GT(b.code.blocks.size(), walked);
  for (uint32_t k = 0; k < walked; ++k) EXPECT_TRUE(b.is_sealed(k));
  // The head is fed the zero and itself: the parameter gives way to the zero.
  const ci::inst& zero = b.code.insts[b.code.blocks[0].first];
  EXPECT_EQ(zero.kind, op::iconst);
  EXPECT_EQ(count_params(b.code), 0u);
  EXPECT_EQ(b.code.args_of(b.code.blocks[head].last)[0], zero.result);
  EXPECT_EQ(all_texts(b.code.verify()), "");
}

TEST(Builder, ResultKindsOfHelpers) {
  ci::builder b;
  uint32_t w = b.word(1), r = b.real(0);
  EXPECT_EQ(b.code.type_of(b.binary(op::fadd, r, r)), vt::real);
  EXPECT_EQ(b.code.type_of(b.binary(op::flt, r, r)), vt::word);
  EXPECT_EQ(b.code.type_of(b.unary(op::itof, w)), vt::real);
  EXPECT_EQ(b.code.type_of(b.unary(op::ftoi, r)), vt::word);
  EXPECT_EQ(b.code.type_of(b.load(ci::access::f32, w, 8)), vt::real);
  EXPECT_EQ(b.code.type_of(b.load(ci::access::bytes, w, 0)), vt::word);
  EXPECT_EQ(b.code.type_of(b.load(ci::access::v512, w, 0)), vt::v512);
  uint32_t wrapped = b.wrap(w, 8, true);
  const ci::inst& i = b.code.insts[b.code.origins[wrapped].from];
  EXPECT_EQ(i.aux, 8u);
  EXPECT_EQ(i.imm, 1u);
  b.pos = 0x200000010u;
  uint32_t c = b.copy(w, w, 24);
  EXPECT_EQ(b.code.insts[c].imm, 24u);
  EXPECT_EQ(b.code.insts[c].at, 0x200000010u);
}

// A long chain of blocks, each jumping to the next, with one variable read
// only at the very end and a diamond per step: no read may recurse.
TEST(Builder, DeepChainsReadWithoutRecursion) {
  vt kinds[1] = {vt::word};
  ci::builder b(kinds);
  uint32_t cursor = 0;
  uint32_t p = b.param(cursor);
  uint32_t x = b.variable(vt::word), y = b.variable(vt::word);
  b.assign(x, p);
  b.assign(y, p);
  const int steps = 30000;
  for (int k = 0; k < steps; ++k) {
    uint32_t left = b.new_block(), right = b.new_block(), join = b.new_block();
    b.branch(p, left, right);
    b.seal(left);
    b.seal(right);
    b.switch_to(left);
    if (k % 1000 == 0) b.assign(y, b.word(k));
    b.jump(join);
    b.switch_to(right);
    b.jump(join);
    b.seal(join);
    b.switch_to(join);
  }
  uint32_t rx = b.read(x);
  uint32_t ry = b.read(y);
  uint32_t sum = b.binary(op::add, rx, ry);
  b.code.results = {vt::word};
  b.ret(std::array<uint32_t, 1>{sum});
  b.finish();
  EXPECT_EQ(all_texts(b.code.verify()), "");
  // x never changed: every parameter made for it is gone again.
  EXPECT_EQ(b.code.arg(b.code.origins[sum].from, 0), p);
}

TEST(Builder, LongSinglePredecessorChainForwardsWithoutRecursion) {
  ci::builder b;
  uint32_t x = b.variable(vt::word);
  uint32_t five = b.word(5);
  b.assign(x, five);
  for (int k = 0; k < 200000; ++k) {
    uint32_t next = b.new_block();
    b.jump(next);
    b.seal(next);
    b.switch_to(next);
  }
  EXPECT_EQ(b.read(x), five);
  b.code.results = {vt::word};
  b.ret(std::array<uint32_t, 1>{five});
  b.finish();
  EXPECT_EQ(all_texts(b.code.verify()), "");
}

}  // namespace

namespace {

// A counting loop over a parameter: a join, a loop parameter, a cell and a
// zero constant, so that every table of the builder is used.
void count_up(ci::builder& b) {
  uint32_t cursor = 0;
  uint32_t limit = b.param(cursor);
  b.code.add_cell(8, 8, ci::ck::local, 0);
  uint32_t i = b.variable(vt::word), unset = b.variable(vt::word);
  b.assign(i, b.word(0));
  uint32_t head = b.new_block(), body = b.new_block(), out = b.new_block();
  b.jump(head);
  b.switch_to(head);
  b.branch(b.binary(op::lts, b.read(i), limit), body, out);
  b.seal(body);
  b.seal(out);
  b.switch_to(body);
  b.assign(i, b.binary(op::add, b.read(i), b.read(unset)));
  b.jump(head);
  b.seal(head);
  b.switch_to(out);
  b.code.results = {vt::word};
  b.ret(std::array<uint32_t, 1>{b.read(i)});
  b.finish();
}

}  // namespace

TEST(Builder, ResetBuilderBuildsWhatAFreshOneBuilds) {
  vt one[1] = {vt::word};
  vt two[2] = {vt::real, vt::word};
  ci::builder fresh(one);
  count_up(fresh);
  ci::builder reused(two);
  reused.word(3);
  reused.new_block();
  reused.read(reused.variable(vt::word));  // a zero constant
  reused.reset(one);
  EXPECT_EQ(reused.at, 0u);
  EXPECT_EQ(reused.code.print(), ci::builder(one).code.print());
  count_up(reused);
  EXPECT_EQ(reused.code.print(), fresh.code.print());
  EXPECT_EQ(all_texts(reused.code.verify()), "");
}

namespace {

// A loop whose body makes a variable per join and reads older ones across
// the joins and the back edge, so that the table of values widens while it
// holds rows and, when kept small, moves to the map halfway.
void grow_variables(ci::builder& b, uint32_t joins = 40) {
  uint32_t cursor = 0;
  uint32_t p = b.param(cursor);
  uint32_t acc = b.variable(vt::word);
  b.assign(acc, p);
  uint32_t head = b.new_block(), exit = b.new_block();
  b.jump(head);
  b.switch_to(head);
  std::vector<uint32_t> vars = {acc};
  for (uint32_t k = 0; k < joins; ++k) {
    uint32_t v = b.variable(k % 3 == 0 ? vt::real : vt::word);
    if (k % 3 != 0) b.assign(v, b.word(k));
    vars.push_back(v);
    uint32_t left = b.new_block(), right = b.new_block(), join = b.new_block();
    b.branch(p, left, right);
    b.seal(left);
    b.seal(right);
    b.switch_to(left);
    uint32_t older = vars[k / 2];
    if (b.code.type_of(b.read(older)) == vt::word) b.assign(older, b.binary(op::add, b.read(older), b.read(acc)));
    b.jump(join);
    b.switch_to(right);
    b.jump(join);
    b.seal(join);
    b.switch_to(join);
  }
  uint32_t sum = b.read(acc);
  for (uint32_t v : vars) {
    if (b.code.type_of(b.read(v)) == vt::word) sum = b.binary(op::add, sum, b.read(v));
  }
  b.assign(acc, sum);
  b.branch(sum, head, exit);
  b.seal(head);
  b.seal(exit);
  b.switch_to(exit);
  b.code.results = {vt::word};
  b.ret(std::array<uint32_t, 1>{b.read(acc)});
  b.finish();
}

}  // namespace

TEST(Builder, ValuesInTheMapBuildWhatTheTableBuilds) {
  vt one[1] = {vt::word};
  ci::builder table(one);
  grow_variables(table);
  EXPECT_FALSE(table.hashed);
  EXPECT_EQ(all_texts(table.code.verify()), "");
  EXPECT_GT(count_params(table.code), 1u);
  for (size_t cells : {size_t(0), size_t(600)}) {
    ci::builder map(one);
    map.table_cells = cells;
    grow_variables(map);
    EXPECT_TRUE(map.hashed);
    EXPECT_EQ(map.code.print(), table.code.print()) << "with room for " << cells << " cells";
  }
}

namespace {

// Reads of variables never assigned, in a chain of blocks as many as a grown
// body makes: each read finds the zero constant, unless the table still
// holds what an earlier body left in it.
void read_unassigned(ci::builder& b) {
  std::vector<uint32_t> vars;
  for (uint32_t k = 0; k < 40; ++k) vars.push_back(b.variable(vt::word));
  uint32_t sum = b.word(0);
  for (uint32_t k = 0; k < 40; ++k) {
    uint32_t next = b.new_block();
    b.jump(next);
    b.seal(next);
    b.switch_to(next);
    sum = b.binary(op::add, sum, b.read(vars[k]));
    sum = b.binary(op::add, sum, b.read(vars[(k * 7) % 40]));
  }
  b.code.results = {vt::word};
  b.ret(std::array<uint32_t, 1>{sum});
  b.finish();
}

}  // namespace

// A builder reset after a body whose table grew, in rows and in columns, or
// moved to the map builds what a fresh one builds: nothing the body left in
// the table is read again. The grown table is small enough to be kept.
TEST(Builder, ResetAfterAGrownTableBuildsWhatAFreshOneBuilds) {
  vt one[1] = {vt::word};
  ci::builder fresh(one);
  read_unassigned(fresh);
  EXPECT_EQ(all_texts(fresh.code.verify()), "");
  for (size_t cells : {size_t(1) << 20, size_t(100)}) {
    ci::builder reused(one);
    reused.table_cells = cells;
    grow_variables(reused, 10);
    EXPECT_EQ(reused.hashed, cells == 100);
    EXPECT_LE(reused.values.capacity(), 4096u);
    reused.reset(one);
    reused.table_cells = size_t(1) << 20;
    read_unassigned(reused);
    EXPECT_FALSE(reused.hashed);
    EXPECT_EQ(reused.code.print(), fresh.code.print()) << "after a body with room for " << cells << " cells";
  }
}
