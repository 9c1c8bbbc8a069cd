#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "compiler/intermediate/code.h"

namespace ci = compiler::intermediate;
using ci::op;
using ci::vt;

namespace {

struct shape {
  ci::code c;
  uint32_t jump(uint32_t from, uint32_t to, std::initializer_list<uint32_t> args = {}) {
    uint32_t i = c.append(from, op::jump, {}, {}, 0, 0, 0);
    uint32_t e = c.add_edge(i, to);
    c.insts[i].aux = e;
    for (uint32_t a : args) c.edges[e].args.append(a);
    return e;
  }
  // A branch on `cond` to `taken` and `other`, each edge with its arguments.
  void branch(uint32_t from, uint32_t cond, uint32_t taken, std::initializer_list<uint32_t> taken_args, uint32_t other,
              std::initializer_list<uint32_t> other_args = {}) {
    uint32_t operand[1] = {cond};
    uint32_t i = c.append(from, op::branch, operand, {}, 0, 0, 0);
    uint32_t e = c.add_edge(i, taken);
    c.insts[i].aux = e;
    for (uint32_t a : taken_args) c.edges[e].args.append(a);
    e = c.add_edge(i, other);
    for (uint32_t a : other_args) c.edges[e].args.append(a);
  }
  uint32_t use(uint32_t b, uint32_t v) {
    uint32_t operand[1] = {v};
    return c.append(b, op::release, operand, {}, 0, 0, 0);
  }
  void ret(uint32_t b) { c.append(b, op::ret, {}, {}, 0, 0, 0); }
};

TEST(DropUnreached, JoinLosesTheEdgeFromAnUnreachedBlock) {
  shape s;
  uint32_t x = s.c.add_param(0, vt::word);
  uint32_t lost = s.c.add_block(), after_lost = s.c.add_block(), join = s.c.add_block();
  uint32_t p = s.c.add_param(join, vt::word);
  uint32_t kept = s.jump(0, join, {x});
  s.jump(lost, after_lost);
  uint32_t y = s.c.add_param(lost, vt::word);
  s.c.blocks[lost].params.clear();  // y is just some other value
  s.jump(after_lost, join, {y});
  s.use(join, p);
  s.ret(join);
  s.c.drop_unreached();
  EXPECT_TRUE(s.c.blocks[lost].gone);
  EXPECT_TRUE(s.c.blocks[after_lost].gone);
  EXPECT_FALSE(s.c.blocks[join].gone);
  ASSERT_EQ(s.c.blocks[join].preds.size(), 1u);
  EXPECT_EQ(s.c.blocks[join].preds[0], kept);
  EXPECT_EQ(s.c.blocks[join].params.size(), 1u);
  EXPECT_TRUE(s.c.order_kept);
  // The parameter has become lone: x replaces it.
  s.c.drop_lone_params();
  EXPECT_TRUE(s.c.blocks[join].params.empty());
  EXPECT_TRUE(s.c.edges[kept].args.empty());
  EXPECT_EQ(s.c.arg(s.c.blocks[join].first, 0), x);
  EXPECT_TRUE(s.c.verify().empty());
}

// Blocks dropped before stay out of the order as gone ones: a later pass
// finds nothing more to drop past them, and still drops a block cut off
// after them.
TEST(DropUnreached, BlocksGoneBeforeNeitherHideNorCountAsNewOnes) {
  shape s;
  uint32_t x = s.c.add_param(0, vt::word);
  uint32_t lost = s.c.add_block(), late = s.c.add_block(), join = s.c.add_block();
  s.branch(0, x, late, {}, join);
  const uint32_t into_late = s.c.insts[s.c.blocks[0].last].aux;
  s.jump(lost, join);
  s.jump(late, join);
  s.ret(join);
  EXPECT_TRUE(s.c.drop_unreached());
  EXPECT_TRUE(s.c.blocks[lost].gone);
  EXPECT_FALSE(s.c.drop_unreached());
  EXPECT_FALSE(s.c.drop_unreached());
  EXPECT_EQ(s.c.blocks[join].preds.size(), 2u);

  // The branch now enters the join on both edges, which cuts `late` off.
  s.c.drop_pred(into_late);
  s.c.edges[into_late].target = join;
  s.c.blocks[join].preds.append(into_late);
  s.c.forget_order();
  EXPECT_TRUE(s.c.drop_unreached());
  EXPECT_TRUE(s.c.blocks[late].gone);
  EXPECT_FALSE(s.c.blocks[join].gone);
  EXPECT_EQ(s.c.blocks[join].preds.size(), 2u);
  for (uint32_t e : s.c.blocks[join].preds) EXPECT_EQ(s.c.edge_source(e), 0u);
  EXPECT_FALSE(s.c.drop_unreached());
  EXPECT_TRUE(s.c.verify().empty());
}

// A drop is quiet unless it leaves a reached block one predecessor or a
// dropped block read what the control-flow steps count the uses of: a
// parameter of a block that holds only its jump, or the value a branch
// tests. The entry tests x == 7 and goes on to the join through `left` or
// through `mid`, which holds only its jump; the block no one enters jumps
// on as the row says.
TEST(DropUnreached, QuietOnlyWhenNoCountedReadOrLonePredecessorGoes) {
  enum class into { join, mid };
  enum class passing { constant, entry_param, mid_param, tested };
  struct row {
    into to;
    passing what;
    bool quiet;
  };
  const row rows[] = {
      {into::join, passing::constant, true},      {into::join, passing::entry_param, true},
      {into::join, passing::mid_param, false},    {into::join, passing::tested, false},
      {into::mid, passing::constant, false},
  };
  for (const row& r : rows) {
    shape s;
    uint32_t x = s.c.add_param(0, vt::word);
    uint32_t left = s.c.add_block(), mid = s.c.add_block(), join = s.c.add_block(), lost = s.c.add_block();
    uint32_t q = s.c.add_param(mid, vt::word), p = s.c.add_param(join, vt::word);
    const vt word[1] = {vt::word};
    uint32_t seven = s.c.insts[s.c.append(0, op::iconst, {}, word, 0, 7, 0)].result;
    const uint32_t compared[2] = {x, seven};
    uint32_t tested = s.c.insts[s.c.append(0, op::eq, compared, word, 0, 0, 0)].result;
    s.branch(0, tested, left, {}, mid, {x});
    s.jump(left, join, {seven});
    s.jump(mid, join, {q});
    s.use(join, p);
    s.ret(join);
    const uint32_t passed = r.what == passing::constant      ? seven
                            : r.what == passing::entry_param ? x
                            : r.what == passing::mid_param   ? q
                                                             : tested;
    if (r.to == into::join) {
      s.jump(lost, join, {passed});
    } else {
      s.jump(lost, mid, {passed});
    }
    const uint32_t target = r.to == into::join ? join : mid;
    const size_t entering = s.c.blocks[target].preds.size();

    bool quiet = !r.quiet;
    EXPECT_TRUE(s.c.drop_unreached(quiet));
    EXPECT_EQ(quiet, r.quiet) << static_cast<int>(r.to) << " " << static_cast<int>(r.what);
    EXPECT_TRUE(s.c.blocks[lost].gone);
    EXPECT_EQ(s.c.blocks[target].preds.size(), entering - 1);
    EXPECT_TRUE(s.c.verify().empty());
  }
}

TEST(DropLoneParams, LoopHeaderFedByItselfAndOneValue) {
  shape s;
  uint32_t x = s.c.add_param(0, vt::word);
  uint32_t head = s.c.add_block(), body = s.c.add_block();
  uint32_t p = s.c.add_param(head, vt::word);
  uint32_t in = s.jump(0, head, {x});
  s.use(head, p);
  uint32_t back = s.jump(head, body);
  (void)back;
  uint32_t loop = s.jump(body, head, {p});
  s.c.drop_lone_params();
  EXPECT_TRUE(s.c.blocks[head].params.empty());
  EXPECT_TRUE(s.c.edges[in].args.empty());
  EXPECT_TRUE(s.c.edges[loop].args.empty());
  EXPECT_EQ(s.c.arg(s.c.blocks[head].first, 0), x);
}

TEST(DropLoneParams, ThreeWayParameterStaysAndNothingChanges) {
  shape s;
  uint32_t x = s.c.add_param(0, vt::word), y = s.c.add_param(0, vt::word);
  uint32_t cond = s.c.add_param(0, vt::word);
  uint32_t head = s.c.add_block(), left = s.c.add_block(), right = s.c.add_block();
  uint32_t p = s.c.add_param(head, vt::word);
  s.branch(0, cond, left, {}, right);
  s.jump(left, head, {x});
  s.jump(right, head, {y});
  uint32_t h2 = s.c.add_block();
  s.jump(head, h2);
  s.jump(h2, head, {p});
  ci::code before = s.c;
  s.c.drop_lone_params();
  EXPECT_EQ(s.c.blocks[head].params.size(), 1u);
  EXPECT_EQ(s.c.print(), before.print());
  EXPECT_EQ(s.c.operands, before.operands);
}

TEST(DropLoneParams, ChainsThroughTwoBlocksAndKeepsEntryParameters) {
  // a's parameter gets x and b's parameter; b's parameter gets a's.
  shape s;
  uint32_t x = s.c.add_param(0, vt::word);
  uint32_t cond = s.c.add_param(0, vt::word);
  uint32_t a = s.c.add_block(), b = s.c.add_block();
  uint32_t pa = s.c.add_param(a, vt::word), pb = s.c.add_param(b, vt::word);
  s.jump(0, a, {x});
  uint32_t exit = s.c.add_block();
  s.branch(a, cond, b, {pa}, exit);
  s.use(b, pb);
  s.jump(b, a, {pb});
  s.use(exit, pa);
  s.ret(exit);
  s.c.drop_lone_params();
  EXPECT_TRUE(s.c.blocks[a].params.empty());
  EXPECT_TRUE(s.c.blocks[b].params.empty());
  EXPECT_EQ(s.c.arg(s.c.blocks[b].first, 0), x);
  EXPECT_EQ(s.c.arg(s.c.blocks[exit].first, 0), x);
  EXPECT_EQ(s.c.blocks[0].params.size(), 2u);
  EXPECT_TRUE(s.c.verify().empty());
}

// b's parameter goes first, after a's was asked; a's becomes lone only then,
// so the replacing has to go round again past the last block.
TEST(DropLoneParams, AnEarlierParameterLoneOnlyAfterALaterOneGoes) {
  shape s;
  uint32_t x = s.c.add_param(0, vt::word);
  uint32_t cond = s.c.add_param(0, vt::word);
  uint32_t a = s.c.add_block(), b = s.c.add_block();
  uint32_t pa = s.c.add_param(a, vt::word), pb = s.c.add_param(b, vt::word);
  s.branch(0, cond, a, {x}, b, {x});
  s.use(a, pa);
  s.ret(a);
  s.use(b, pb);
  s.jump(b, a, {pb});
  ASSERT_TRUE(s.c.verify().empty());
  s.c.drop_lone_params();
  EXPECT_TRUE(s.c.blocks[a].params.empty());
  EXPECT_TRUE(s.c.blocks[b].params.empty());
  EXPECT_EQ(s.c.arg(s.c.blocks[a].first, 0), x);
  EXPECT_EQ(s.c.arg(s.c.blocks[b].first, 0), x);
  EXPECT_TRUE(s.c.verify().empty());
}

// c's parameter goes in the first round, which makes b's lone in the next,
// which makes a's lone only in the one after: the rounds past the first
// still ask every parameter that was fed a parameter.
TEST(DropLoneParams, EachReplacementCanMakeAnEarlierParameterLone) {
  shape s;
  uint32_t x = s.c.add_param(0, vt::word);
  uint32_t cond = s.c.add_param(0, vt::word);
  uint32_t a = s.c.add_block(), b = s.c.add_block(), c = s.c.add_block(), exit = s.c.add_block();
  uint32_t pa = s.c.add_param(a, vt::word), pb = s.c.add_param(b, vt::word), pc = s.c.add_param(c, vt::word);
  s.branch(0, cond, a, {x}, c, {x});
  s.branch(a, cond, b, {x}, exit);
  s.use(b, pb);
  s.jump(b, a, {pb});
  s.use(c, pc);
  s.branch(c, cond, b, {pc}, c, {x});
  s.use(exit, pa);
  s.ret(exit);
  ASSERT_TRUE(s.c.verify().empty());
  EXPECT_TRUE(s.c.drop_lone_params());
  EXPECT_TRUE(s.c.blocks[a].params.empty());
  EXPECT_TRUE(s.c.blocks[b].params.empty());
  EXPECT_TRUE(s.c.blocks[c].params.empty());
  EXPECT_EQ(s.c.arg(s.c.blocks[b].first, 0), x);
  EXPECT_EQ(s.c.arg(s.c.blocks[c].first, 0), x);
  EXPECT_EQ(s.c.arg(s.c.blocks[exit].first, 0), x);
  EXPECT_TRUE(s.c.verify().empty());
}

// An edge that lacks the argument passes the none value; a parameter fed
// nothing else has nothing to stand for it, stays, and the pass ends.
TEST(DropLoneParams, ParameterFedOnlyTheNoneValueStays) {
  shape s;
  uint32_t a = s.c.add_block();
  uint32_t pa = s.c.add_param(a, vt::word);
  uint32_t in = s.jump(0, a);
  s.use(a, pa);
  s.ret(a);
  s.c.drop_lone_params();
  ASSERT_EQ(s.c.blocks[a].params.size(), 1u);
  EXPECT_EQ(s.c.blocks[a].params[0], pa);
  EXPECT_TRUE(s.c.edges[in].args.empty());
  EXPECT_EQ(s.c.arg(s.c.blocks[a].first, 0), pa);
}

// A loop header entered by the entry and by its loop's back edge, in either
// order, with what each edge passes its parameter: it goes when the values
// besides itself are one, and stays when they are two or an edge passes
// nothing, which is the none value.
TEST(DropLoneParams, TwoEdgesIntoAJoin) {
  enum passes { x_, y_, itself, nothing };
  struct case_ {
    const char* name;
    passes from_entry, from_loop;
    bool loop_edge_first;
    bool goes;
  };
  const case_ cases[] = {
      {"itself and x", x_, itself, false, true},
      {"itself and x, loop edge first", x_, itself, true, true},
      {"x twice", x_, x_, false, true},
      {"x twice, loop edge first", x_, x_, true, true},
      {"x and y", x_, y_, false, false},
      {"x and y, loop edge first", x_, y_, true, false},
      {"x and nothing", x_, nothing, false, false},
      {"nothing and itself", nothing, itself, true, false},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.name);
    shape s;
    uint32_t x = s.c.add_param(0, vt::word), y = s.c.add_param(0, vt::word);
    uint32_t cond = s.c.add_param(0, vt::word);
    uint32_t head = s.c.add_block(), loop = s.c.add_block(), exit = s.c.add_block();
    uint32_t p = s.c.add_param(head, vt::word);
    auto jump = [&](uint32_t from, passes what) {
      uint32_t e = s.jump(from, head);
      if (what != nothing) s.c.edges[e].args.append(what == x_ ? x : what == y_ ? y : p);
    };
    if (c.loop_edge_first) jump(loop, c.from_loop);
    jump(0, c.from_entry);
    if (!c.loop_edge_first) jump(loop, c.from_loop);
    s.branch(head, cond, loop, {}, exit);
    s.use(exit, p);
    s.ret(exit);
    EXPECT_EQ(s.c.drop_lone_params(), c.goes);
    EXPECT_EQ(s.c.blocks[head].params.size(), c.goes ? 0u : 1u);
    EXPECT_EQ(s.c.arg(s.c.blocks[exit].first, 0), c.goes ? x : p);
    if (c.goes) {
      for (uint32_t e : s.c.blocks[head].preds) EXPECT_TRUE(s.c.edges[e].args.empty());
    }
  }
}

// Every read of a dropped parameter is rewritten, wherever it stands among
// the operands and however few its neighbours are, and a kept parameter
// numbered between two dropped ones is read as it was, its arguments moved
// down to its new place.
TEST(DropLoneParams, EveryReadOfADroppedParameterFollows) {
  shape s;
  uint32_t x = s.c.add_param(0, vt::word), y = s.c.add_param(0, vt::word);
  uint32_t cond = s.c.add_param(0, vt::word);
  uint32_t join = s.c.add_block();
  uint32_t first = s.c.add_param(join, vt::word), kept = s.c.add_param(join, vt::word);
  uint32_t last = s.c.add_param(join, vt::word);
  s.branch(0, cond, join, {x, x, x}, join, {x, y, x});
  // Mostly reads of y, numbered below them all, with a few lone reads of
  // the parameters, long runs of y between them, and the last read last.
  std::vector<uint32_t> read(56, y);
  read[2] = last;
  read[6] = kept;
  read[23] = first;
  read[27] = kept;
  read[40] = last;
  read[55] = last;
  std::vector<uint32_t> uses;
  for (uint32_t v : read) uses.push_back(s.use(join, v));
  s.ret(join);
  ASSERT_TRUE(s.c.verify().empty());
  EXPECT_TRUE(s.c.drop_lone_params());
  for (uint32_t i = 0; i < uses.size(); ++i) {
    EXPECT_EQ(s.c.arg(uses[i], 0), read[i] == first || read[i] == last ? x : read[i]) << "use " << i;
  }
  ASSERT_EQ(s.c.blocks[join].params.size(), 1u);
  EXPECT_EQ(s.c.blocks[join].params[0], kept);
  EXPECT_EQ(s.c.origins[kept].index, 0u);
  const ci::ids& preds = s.c.blocks[join].preds;
  ASSERT_EQ(preds.size(), 2u);
  EXPECT_EQ(std::vector<uint32_t>(s.c.edges[preds[0]].args.begin(), s.c.edges[preds[0]].args.end()),
            std::vector<uint32_t>{x});
  EXPECT_EQ(std::vector<uint32_t>(s.c.edges[preds[1]].args.begin(), s.c.edges[preds[1]].args.end()),
            std::vector<uint32_t>{y});
  EXPECT_TRUE(s.c.verify().empty());
}

// Two bodies numbered alike, one after the other on one thread: what the
// first replaced leaves nothing behind that the second would read as its own.
TEST(DropLoneParams, ABodyAfterAnotherSeesNoneOfItsReplacements) {
  struct made {
    uint32_t x, join;
    std::array<uint32_t, 3> params;
    bool operator==(const made&) const = default;
  };
  auto build = [](shape& s, bool middle_lone) {
    made m{};
    m.x = s.c.add_param(0, vt::word);
    uint32_t y = s.c.add_param(0, vt::word), cond = s.c.add_param(0, vt::word);
    m.join = s.c.add_block();
    for (uint32_t& p : m.params) p = s.c.add_param(m.join, vt::word);
    s.branch(0, cond, m.join, {m.x, m.x, m.x}, m.join, {m.x, middle_lone ? m.x : y, m.x});
    for (uint32_t p : m.params) s.use(m.join, p);
    s.ret(m.join);
    return m;
  };
  shape first, second;
  const made one = build(first, true);
  const made two = build(second, false);
  ASSERT_TRUE(one == two);
  EXPECT_TRUE(first.c.drop_lone_params());
  EXPECT_TRUE(first.c.blocks[one.join].params.empty());
  // The middle parameter lies between the two replaced: it stays, read as itself.
  EXPECT_TRUE(second.c.drop_lone_params());
  ASSERT_EQ(second.c.blocks[two.join].params.size(), 1u);
  EXPECT_EQ(second.c.blocks[two.join].params[0], two.params[1]);
  std::vector<uint32_t> reads;
  for (uint32_t i = second.c.blocks[two.join].first; i != second.c.blocks[two.join].last; i = second.c.insts[i].next)
    reads.push_back(second.c.arg(i, 0));
  EXPECT_EQ(reads, (std::vector<uint32_t>{two.x, two.params[1], two.x}));
  EXPECT_TRUE(second.c.verify().empty());
}

}  // namespace
