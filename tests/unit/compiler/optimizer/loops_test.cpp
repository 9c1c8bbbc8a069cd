// The loop view over bodies made of bare control flow: the order, the
// dominator tree, the loops with their runs, numbers and parents, and the
// depth of every block; then the rules every view keeps, checked here and
// by the test over real programs.
#include "loops_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace ci = compiler::intermediate;
namespace co = compiler::optimizer;
using ci::none_id;
using ci::op;
using ci::vt;

// A body whose block k leaves by the edges to succ[k]: none returns, one
// jumps, two branch on the entry's parameter, more switch on it (cases 0,
// 1, ..., the last edge the default).
ci::code flow(const std::vector<std::vector<uint32_t>>& succ) {
  ci::code c;
  uint32_t condition = c.add_param(0, vt::word);
  while (c.blocks.size() < succ.size()) c.add_block();
  for (uint32_t b = 0; b < succ.size(); ++b) {
    const std::vector<uint32_t>& s = succ[b];
    if (s.empty()) {
      c.append(b, op::ret, {}, {}, 0, 0, 0);
      continue;
    }
    uint32_t operand[1] = {condition};
    op kind = s.size() == 1 ? op::jump : s.size() == 2 ? op::branch : op::switch_;
    uint32_t t = c.append(b, kind, std::span<const uint32_t>(operand, kind == op::jump ? 0 : 1), {}, 0,
                          kind == op::switch_ ? s.size() : 0, 0);
    for (uint32_t k = 0; k < s.size(); ++k) {
      uint32_t e = c.add_edge(t, s[k]);
      c.edges[e].case_ = k;
      if (k == 0) c.insts[t].aux = e;
    }
  }
  return c;
}

std::string list(std::span<const uint32_t> items) {
  std::string out;
  for (uint32_t x : items) out += (out.empty() ? "" : " ") + std::to_string(x);
  return out;
}

// The order; each loop as its header, its run and its parent; and each
// block's depth (the loops holding it).
std::string describe(const co::loop_view& view, uint32_t blocks) {
  std::string out = "order " + list(view.order);
  const co::loop_nest& nest = view.nest;
  for (uint32_t k = 0; k < nest.count(); ++k) {
    out += "; L" + std::to_string(k) + " h" + std::to_string(nest.headers[k]) + " [" + list(nest.members_of(k)) + "]";
    if (nest.parents[k] != none_id) out += " in L" + std::to_string(nest.parents[k]);
  }
  out += "; depth";
  for (uint32_t b = 0; b < blocks; ++b) out += " " + std::to_string(loops_check::depth(nest, b));
  return out;
}

struct row {
  const char* name;
  std::vector<std::vector<uint32_t>> succ;
  const char* view;
};

const row rows[] = {
    {"straight code has no loop", {{1}, {2}, {}}, "order 0 1 2; depth 0 0 0"},
    {"a block jumping to itself is a loop of one", {{1}, {1, 2}, {}}, "order 0 1 2; L0 h1 [1]; depth 0 1 0"},
    {"two latches make one loop: header, latches in pred order, then the blocks between",
     {{1}, {2, 3}, {1, 4}, {5}, {}, {1, 4}},
     "order 0 1 3 5 2 4; L0 h1 [1 2 5 3]; depth 0 1 1 1 0 1"},
    {"a loop inside a loop: the inner has the smaller number",
     {{1}, {2, 5}, {3}, {2, 4}, {1}, {}},
     "order 0 1 5 2 3 4; L0 h2 [2 3] in L1; L1 h1 [1 4 3 2]; depth 0 1 2 2 1 0"},
    {"a cycle entered twice is no loop", {{1, 2}, {2}, {1, 3}, {}}, "order 0 1 2 3; depth 0 0 0 0"},
    {"a cycle entered twice inside a loop belongs to that loop only",
     {{1}, {2, 3}, {3}, {2, 4}, {1, 5}, {}},
     "order 0 1 2 3 4 5; L0 h1 [1 4 3 2]; depth 0 1 1 1 1 0"},
    {"an unreached block entering a loop is neither member nor latch",
     {{1}, {1, 3}, {2, 1}, {}},
     "order 0 1 3; L0 h1 [1]; depth 0 1 0 0"},
    {"loops of one size are numbered by their headers' positions",
     {{1}, {1, 2}, {2, 3}, {}},
     "order 0 1 2 3; L0 h1 [1]; L1 h2 [2]; depth 0 1 1 0"},
    {"smaller loops after a larger one come first, still by their headers' positions",
     {{1}, {2}, {1, 3}, {3, 4}, {4, 5}, {}},
     "order 0 1 2 3 4 5; L0 h3 [3]; L1 h4 [4]; L2 h1 [1 2]; depth 0 1 1 1 1 0"},
    {"the entry heads a loop entered by its back edge alone", {{0, 1}, {}}, "order 0 1; L0 h0 [0]; depth 1 0"},
    {"the entry heads a loop with a latch of its own", {{1}, {0, 2}, {}}, "order 0 1 2; L0 h0 [0 1]; depth 1 1 0"},
    {"three deep, a switch leaving the innermost",
     {{1}, {2}, {3}, {3, 2, 1, 4}, {}},
     "order 0 1 2 3 4; L0 h3 [3] in L1; L1 h2 [2 3] in L2; L2 h1 [1 3 2]; depth 0 1 2 3 0"},
};

TEST(LoopView, OrderLoopsAndDepths) {
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    ci::code c = flow(r.succ);
    ci::scratch_scope scope;
    co::loop_view view = c.view_loops();
    EXPECT_EQ(describe(view, static_cast<uint32_t>(c.blocks.size())), r.view);
    loops_check::expect_sound(c, view);
  }
}

// A view told the header of the body's one loop finds the loop a view
// asking every block finds.
TEST(LoopView, AViewGivenTheLoneHeaderFindsTheSameLoop) {
  size_t lone = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    ci::code c = flow(r.succ);
    ci::scratch_scope scope;
    const co::loop_view asked = c.view_loops();
    if (asked.nest.count() != 1) continue;
    ++lone;
    const co::loop_view told = c.view_loops(0, true, asked.nest.headers[0]);
    EXPECT_EQ(describe(told, static_cast<uint32_t>(c.blocks.size())), r.view);
    loops_check::expect_sound(c, told);
  }
  EXPECT_GE(lone, 5u);
}

TEST(LoopView, DominatorTreeChildrenComeInOrder) {
  // Nested loops: block 1 dominates 5 and 2, which come in that order.
  ci::code c = flow({{1}, {2, 5}, {3}, {2, 4}, {1}, {}, {1}});
  ci::scratch_scope scope;
  co::loop_view view = c.view_loops();
  auto children = [&](uint32_t b) {
    std::vector<uint32_t> out;
    for (uint32_t k = view.first[b]; k != none_id; k = view.after[k]) out.push_back(k);
    return out;
  };
  EXPECT_EQ(children(0), std::vector<uint32_t>{1});
  EXPECT_EQ(children(1), (std::vector<uint32_t>{5, 2}));
  EXPECT_EQ(children(2), std::vector<uint32_t>{3});
  EXPECT_EQ(children(3), std::vector<uint32_t>{4});
  EXPECT_EQ(view.idom[0], 0u);
  // The unreached block 6 has no place anywhere.
  EXPECT_EQ(view.number[6], none_id);
  EXPECT_EQ(view.idom[6], none_id);
  EXPECT_EQ(view.first[6], none_id);
  EXPECT_EQ(view.after[6], none_id);
  EXPECT_EQ(view.nest.inner[6], none_id);
}

TEST(LoopNest, HoldsClimbsToEnclosingLoops) {
  ci::code c = flow({{1}, {2, 5}, {3}, {2, 4}, {1}, {}});
  ci::scratch_scope scope;
  co::loop_view view = c.view_loops();
  const co::loop_nest& nest = view.nest;
  ASSERT_EQ(nest.count(), 2u);
  EXPECT_TRUE(nest.holds(1, 3));   // the outer holds a block of the inner
  EXPECT_TRUE(nest.holds(0, 3));
  EXPECT_FALSE(nest.holds(0, 4));  // the inner does not hold the outer's latch
  EXPECT_TRUE(nest.holds(1, 4));
  EXPECT_FALSE(nest.holds(1, 5));
  EXPECT_FALSE(nest.holds(0, 0));
  // A block made after the view is in no loop of it.
  uint32_t later = c.add_block();
  EXPECT_FALSE(nest.holds(1, later));
  EXPECT_FALSE(nest.holds(0, 1000000));
}

TEST(LoopNest, NoBackEdgeLeavesTheNestEmpty) {
  ci::code c = flow({{1, 2}, {3}, {3}, {}});
  ci::scratch_scope scope;
  co::loop_view view = c.view_loops();
  EXPECT_EQ(view.nest.count(), 0u);
  EXPECT_TRUE(view.nest.parents.empty());
  EXPECT_TRUE(view.nest.runs_of.empty());
  EXPECT_EQ(view.nest.inner.size(), 4u);
  for (uint32_t b = 0; b < 4; ++b) {
    EXPECT_EQ(view.nest.inner[b], none_id);
    EXPECT_FALSE(view.nest.holds(0, b));
  }
}

TEST(LoopView, AViewIsMadeFreshAfterTheEdgesChange) {
  ci::code c = flow({{1}, {2}, {}});
  {
    ci::scratch_scope scope;
    EXPECT_EQ(c.view_loops().nest.count(), 0u);
  }
  // Block 2 now jumps back to 1: the kept order is forgotten, as every edit
  // of edges does, and the next view finds the loop.
  uint32_t end = c.blocks[2].last;
  c.insts[end].kind = op::jump;
  c.insts[end].aux = c.add_edge(end, 1);
  c.forget_order();
  ci::scratch_scope scope;
  co::loop_view view = c.view_loops();
  EXPECT_EQ(describe(view, 3), "order 0 1 2; L0 h1 [1 2]; depth 0 1 1");
}

}  // namespace
