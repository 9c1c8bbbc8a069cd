#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "compiler/intermediate/builder.h"

namespace ci = compiler::intermediate;
using ci::op;
using ci::vt;

namespace {

constexpr uint32_t none = ci::none_id;

// Hand-made control flow on a bare code.
struct shape {
  ci::code c;
  uint32_t jump(uint32_t from, uint32_t to) {
    uint32_t i = c.append(from, op::jump, {}, {}, 0, 0, 0);
    c.insts[i].aux = c.add_edge(i, to);
    return i;
  }
  uint32_t branch(uint32_t from, uint32_t yes, uint32_t no) {
    if (cond == 0) cond = c.add_param(0, vt::word);
    uint32_t operand[1] = {cond};
    uint32_t i = c.append(from, op::branch, operand, {}, 0, 0, 0);
    c.insts[i].aux = c.add_edge(i, yes);
    c.add_edge(i, no);
    return i;
  }
  uint32_t ret(uint32_t from) { return c.append(from, op::ret, {}, {}, 0, 0, 0); }
  // A switch taking `count` edges from `first` on, which need not exist.
  uint32_t switch_(uint32_t from, uint32_t first, uint64_t count) {
    if (cond == 0) cond = c.add_param(0, vt::word);
    uint32_t operand[1] = {cond};
    return c.append(from, op::switch_, operand, {}, first, count, 0);
  }
  // Blocks up to n - 1 beside the entry, each ending in a return (one in
  // `ways`), a jump or a branch to blocks past the entry taken at random:
  // loops, shared targets and unreached parts.
  void random_ends(std::mt19937& random, uint32_t n, uint32_t ways) {
    for (uint32_t k = 1; k < n; ++k) c.add_block();
    for (uint32_t k = 0; k < n; ++k) {
      switch (random() % ways) {
        case 0: ret(k); break;
        case 1: jump(k, 1 + random() % (n - 1)); break;
        default: branch(k, 1 + random() % (n - 1), 1 + random() % (n - 1)); break;
      }
    }
  }
  uint32_t cond = 0;
};

std::vector<uint32_t> order_of(const ci::code& c, std::vector<uint32_t>* number = nullptr) {
  std::vector<uint32_t> order, numbers;
  c.reverse_postorder(order, numbers);
  if (number) *number = numbers;
  return order;
}

TEST(Order, EntryOnly) {
  ci::code c;
  std::vector<uint32_t> number;
  EXPECT_EQ(order_of(c, &number), (std::vector<uint32_t>{0}));
  EXPECT_EQ(number, (std::vector<uint32_t>{0}));
  EXPECT_EQ(c.dominators(std::vector<uint32_t>{0}, number), (std::vector<uint32_t>{0}));
}

TEST(Order, DiamondVisitsTheSecondEdgeFirst) {
  shape s;
  uint32_t b1 = s.c.add_block(), b2 = s.c.add_block(), b3 = s.c.add_block();
  s.branch(0, b1, b2);
  s.jump(b1, b3);
  s.jump(b2, b3);
  s.ret(b3);
  std::vector<uint32_t> number;
  std::vector<uint32_t> order = order_of(s.c, &number);
  EXPECT_EQ(order, (std::vector<uint32_t>{0, b2, b1, b3}));
  EXPECT_EQ(number[b2], 1u);
  EXPECT_EQ(s.c.dominators(order, number), (std::vector<uint32_t>{0, 0, 0, 0}));
}

TEST(Order, LoopAndUnreachedBlocks) {
  shape s;
  uint32_t h = s.c.add_block(), body = s.c.add_block(), exit = s.c.add_block();
  uint32_t lost = s.c.add_block(), after_lost = s.c.add_block();
  s.jump(0, h);
  s.branch(h, body, exit);
  s.jump(body, h);
  s.ret(exit);
  s.jump(lost, after_lost);
  s.ret(after_lost);
  std::vector<uint32_t> number;
  std::vector<uint32_t> order = order_of(s.c, &number);
  // The reached blocks stand first, numbered by their places.
  EXPECT_EQ(order, (std::vector<uint32_t>{0, h, exit, body}));
  EXPECT_EQ(number[exit], 2u);
  EXPECT_EQ(number[body], 3u);
  std::vector<uint32_t> idom = s.c.dominators(order, number);
  EXPECT_EQ(idom[h], 0u);
  EXPECT_EQ(idom[body], h);
  EXPECT_EQ(idom[exit], h);
  EXPECT_EQ(number[lost], none);
  EXPECT_EQ(number[after_lost], none);
  EXPECT_EQ(idom[lost], none);
  EXPECT_EQ(idom[after_lost], none);
  EXPECT_TRUE(ci::dominates(idom, h, body));
  EXPECT_TRUE(ci::dominates(idom, 0, exit));
  EXPECT_FALSE(ci::dominates(idom, body, exit));
  EXPECT_FALSE(ci::dominates(idom, h, after_lost));
}

TEST(Order, KeptOrderIsReusedUntilForgotten) {
  shape s;
  uint32_t b1 = s.c.add_block();
  s.jump(0, b1);
  s.ret(b1);
  std::vector<uint32_t> order, number;
  s.c.block_order(order, number);
  EXPECT_TRUE(s.c.order_kept);
  EXPECT_EQ(order, (std::vector<uint32_t>{0, 1}));
  // A stale kept order is handed out as it is while the flag says so.
  s.c.kept_order = {0, 7};
  s.c.block_order(order, number);
  EXPECT_EQ(order, (std::vector<uint32_t>{0, 7}));
  s.c.forget_order();
  s.c.block_order(order, number);
  EXPECT_EQ(order, (std::vector<uint32_t>{0, 1}));
  // A changed block count recomputes by itself.
  uint32_t b2 = s.c.add_block();
  s.c.block_order(order, number);
  EXPECT_EQ(number.size(), 3u);
  EXPECT_EQ(number[b2], none);
  {
    ci::scratch_scope scope;
    auto idom = s.c.block_dominators();
    EXPECT_TRUE(s.c.idom_kept);
    EXPECT_EQ(idom[1], 0u);
    EXPECT_EQ(idom[b2], none);
  }
}

TEST(Order, ReadsOfBranchVisitsConditionThenEdgeArguments) {
  shape s;
  uint32_t b1 = s.c.add_block(), b2 = s.c.add_block();
  uint32_t p1 = s.c.add_param(b1, vt::word);
  uint32_t q1 = s.c.add_param(b2, vt::word), q2 = s.c.add_param(b2, vt::word);
  uint32_t x = s.c.add_param(0, vt::word);
  uint32_t br = s.branch(0, b1, b2);
  uint32_t e = s.c.insts[br].aux;
  s.c.edges[e].args.append(x);
  s.c.edges[e + 1].args.append(s.cond);
  s.c.edges[e + 1].args.append(x);
  uint32_t operand[1] = {p1};
  uint32_t r = s.c.append(b1, op::ret, operand, {}, 0, 0, 0);
  std::vector<uint32_t> seen;
  for (ci::read_walk w = s.c.reads_of(br); w.more();) seen.push_back(w.next());
  EXPECT_EQ(seen, (std::vector<uint32_t>{s.cond, x, s.cond, x}));
  seen.clear();
  for (ci::read_walk w = s.c.reads_of(r); w.more();) seen.push_back(w.next());
  EXPECT_EQ(seen, (std::vector<uint32_t>{p1}));
  (void)q1;
  (void)q2;
}

TEST(Order, CodeWalkSkipsGoneAndEmptyBlocks) {
  shape s;
  uint32_t b1 = s.c.add_block(), b2 = s.c.add_block(), b3 = s.c.add_block();
  uint32_t j = s.jump(0, b2);
  uint32_t gone = s.ret(b1);
  uint32_t r = s.ret(b2);
  s.c.blocks[b1].gone = true;
  (void)b3;
  (void)gone;
  std::vector<uint32_t> seen;
  for (ci::code_walk w = ci::code_walk::over(s.c); w.more(); w.next()) seen.push_back(w.at);
  EXPECT_EQ(seen, (std::vector<uint32_t>{j, r}));
}

// Tens of thousands of blocks in a row: every walk keeps its own stack.
TEST(Order, DeepChainsNeedNoNativeStack) {
  shape s;
  const uint32_t n = 100000;
  for (uint32_t k = 1; k < n; ++k) s.c.add_block();
  for (uint32_t k = 0; k + 1 < n; ++k) s.jump(k, k + 1);
  s.ret(n - 1);
  std::vector<uint32_t> number;
  std::vector<uint32_t> order = order_of(s.c, &number);
  ASSERT_EQ(order.size(), n);
  EXPECT_EQ(order[n - 1], n - 1);
  std::vector<uint32_t> idom = s.c.dominators(order, number);
  EXPECT_EQ(idom[n - 1], n - 2);
  EXPECT_TRUE(s.c.verify().empty());
  EXPECT_FALSE(s.c.print().empty());
  s.c.drop_unreached();
  s.c.drop_lone_params();
  s.c.compact();
  EXPECT_EQ(s.c.blocks.size(), n);
}

// A switch whose edges run past the edge table takes those in it, and one
// whose edges start past it takes none, however far its count reaches.
TEST(Order, EdgesPastTheTableAreNotTaken) {
  struct past_case {
    uint32_t skipped;  // edges of the table before the switch's first
    uint64_t count;
    std::vector<uint32_t> order;
  };
  const past_case cases[] = {
      {0, 3, {0, 3, 2, 1}},
      {0, 5, {0, 3, 2, 1}},
      {1, 4, {0, 3, 2}},
      {0, 0xffffffff, {0, 3, 2, 1}},
      {2, 0xfffffffe, {0, 3}},
      {3, 2, {0}},
      {7, 0xffffffff, {0}},
  };
  for (const past_case& t : cases) {
    SCOPED_TRACE(t.skipped);
    shape s;
    for (uint32_t k = 1; k <= 3; ++k) s.c.add_block();
    uint32_t i = s.switch_(0, t.skipped, t.count);
    for (uint32_t k = 1; k <= 3; ++k) {
      s.c.add_edge(i, k);
      s.ret(k);
    }
    EXPECT_EQ(order_of(s.c), t.order) << t.count;
  }
}

// The numbered dominator tree gives the same answers as walking up the
// immediate dominators, on random graphs with unreached parts.
TEST(Order, NumberedTreeAgreesWithTheWalk) {
  std::mt19937 random(11);
  for (int round = 0; round < 200; ++round) {
    shape s;
    uint32_t n = 2 + random() % 20;
    s.random_ends(random, n, 3);
    std::vector<uint32_t> number;
    std::vector<uint32_t> order = order_of(s.c, &number);
    std::vector<uint32_t> idom = s.c.dominators(order, number);
    ci::scratch_scope scope;
    ci::dominance tree(idom);
    for (uint32_t h = 0; h < n; ++h) {
      for (uint32_t b = 0; b < n; ++b) {
        ASSERT_EQ(tree.holds(h, b), ci::dominates(idom, h, b)) << round << ": " << h << " over " << b;
      }
    }
  }
}

// The order is the reverse of the postorder of a depth-first walk taking
// each block's edges in turn, and each reached block's number is its place,
// on random graphs with loops, shared targets and unreached parts.
TEST(Order, WalkMatchesARecursiveDepthFirstPostorder) {
  std::mt19937 random(5);
  for (int round = 0; round < 300; ++round) {
    shape s;
    uint32_t n = 1 + random() % 24;
    for (uint32_t k = 1; k < n; ++k) s.c.add_block();
    for (uint32_t k = 0; k < n; ++k) {
      switch (random() % 4) {
        case 0: s.ret(k); break;
        case 1: s.jump(k, random() % n); break;
        default: s.branch(k, random() % n, random() % n); break;
      }
    }
    std::vector<uint32_t> post;
    std::vector<bool> seen(n, false);
    auto visit = [&](auto&& self, uint32_t b) -> void {
      seen[b] = true;
      auto [first, end] = s.c.edges_of(s.c.blocks[b].last);
      for (uint32_t e = first; e < end; ++e) {
        if (!seen[s.c.edges[e].target]) self(self, s.c.edges[e].target);
      }
      post.push_back(b);
    };
    visit(visit, 0);
    std::vector<uint32_t> expected(post.rbegin(), post.rend());
    std::vector<uint32_t> number;
    ASSERT_EQ(order_of(s.c, &number), expected) << round;
    for (uint32_t b = 0; b < n; ++b) {
      auto place = std::find(expected.begin(), expected.end(), b);
      uint32_t want = place == expected.end() ? none : static_cast<uint32_t>(place - expected.begin());
      ASSERT_EQ(number[b], want) << round << ": block " << b;
    }
  }
}

// The immediate dominators agree with dominance taken from its meaning (no
// way from the entry to the block avoids the dominator), on random graphs
// with loops of several entries and unreached parts.
TEST(Order, DominatorsMatchPathsThatAvoidTheBlock) {
  std::mt19937 random(23);
  for (int round = 0; round < 300; ++round) {
    shape s;
    uint32_t n = 2 + random() % 16;
    s.random_ends(random, n, 4);
    // The blocks reached from the entry without passing `avoided`.
    auto reached_without = [&](uint32_t avoided) {
      std::vector<bool> seen(n, false);
      std::vector<uint32_t> stack;
      if (avoided != 0) {
        seen[0] = true;
        stack.push_back(0);
      }
      while (!stack.empty()) {
        uint32_t x = stack.back();
        stack.pop_back();
        for (uint32_t e = 0; e < s.c.edges.size(); ++e) {
          uint32_t t = s.c.edges[e].target;
          if (s.c.edge_source(e) != x || t == avoided || seen[t]) continue;
          seen[t] = true;
          stack.push_back(t);
        }
      }
      return seen;
    };
    std::vector<uint32_t> number;
    std::vector<uint32_t> order = order_of(s.c, &number);
    std::vector<uint32_t> idom = s.c.dominators(order, number);
    std::vector<bool> reached = reached_without(none);
    for (uint32_t h = 0; h < n; ++h) {
      std::vector<bool> around = reached_without(h);
      for (uint32_t b = 0; b < n; ++b) {
        if (!reached[b] || !reached[h]) continue;
        bool expected = b == h || !around[b];
        ASSERT_EQ(ci::dominates(idom, h, b), expected) << round << ": " << h << " over " << b;
      }
    }
  }
}

}  // namespace

// The tree a pass keeps for its walks holds the body's order and dominators
// and lists each block's children in that order, on random graphs with
// unreached parts; a block with no child, or outside the tree, lists none.
TEST(Order, DomTreeListsChildrenInTheOrder) {
  std::mt19937 random(5);
  for (int round = 0; round < 200; ++round) {
    shape s;
    uint32_t n = 2 + random() % 20;
    s.random_ends(random, n, 3);
    std::vector<uint32_t> number;
    std::vector<uint32_t> order = order_of(s.c, &number);
    std::vector<uint32_t> idom = s.c.dominators(order, number);
    ci::scratch_scope scope;
    ci::dom_tree tree;
    tree.refresh(s.c);
    ASSERT_TRUE(std::ranges::equal(tree.order, order)) << round;
    ASSERT_TRUE(std::ranges::equal(tree.number, number)) << round;
    ASSERT_TRUE(std::ranges::equal(tree.idom, idom)) << round;
    ASSERT_EQ(tree.first.size(), n);
    ASSERT_EQ(tree.after.size(), n);
    std::vector<uint32_t> unlisted(n, 1);
    for (uint32_t b = 0; b < n; ++b) {
      std::vector<uint32_t> expected, listed;
      for (uint32_t k = 1; k < order.size(); ++k) {
        if (idom[order[k]] == b) expected.push_back(order[k]);
      }
      for (uint32_t c = tree.first[b]; c != none && listed.size() <= n; c = tree.after[c]) listed.push_back(c);
      ASSERT_EQ(listed, expected) << round << ": children of " << b;
      for (uint32_t c : listed) unlisted[c] = 0;
    }
    for (uint32_t b = 0; b < n; ++b) {
      if (unlisted[b]) {
        EXPECT_EQ(tree.after[b], none) << round << ": " << b;
      }
    }
  }
}
