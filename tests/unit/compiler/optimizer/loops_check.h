// The rules every loop view keeps, checked against the body it was made
// from: shared by the tests over hand-made bodies and over real programs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "compiler/optimizer/loops.h"

namespace loops_check {

namespace ci = compiler::intermediate;
namespace co = compiler::optimizer;
using ci::none_id;

// The loops holding a block, counted up the parents.
inline uint32_t depth(const co::loop_nest& nest, uint32_t block) {
  uint32_t n = 0;
  for (uint32_t at = block < nest.inner.size() ? nest.inner[block] : none_id; at != none_id; at = nest.parents[at])
    ++n;
  return n;
}

inline void expect_sound(const ci::code& c, const co::loop_view& view) {
  const uint32_t n = static_cast<uint32_t>(c.blocks.size());
  ASSERT_EQ(view.number.size(), n);
  ASSERT_EQ(view.idom.size(), n);
  ASSERT_EQ(view.first.size(), n);
  ASSERT_EQ(view.after.size(), n);
  ASSERT_FALSE(view.order.empty());
  EXPECT_EQ(view.order[0], 0u);
  for (uint32_t at = 0; at < view.order.size(); ++at) EXPECT_EQ(view.number[view.order[at]], at);
  auto reached = [&](uint32_t b) { return view.number[b] != none_id; };

  // The tree: exactly the blocks each block immediately dominates, in
  // increasing position.
  for (uint32_t d = 0; d < n; ++d) {
    std::vector<uint32_t> listed, expected;
    for (uint32_t k = view.first[d]; k != none_id && listed.size() <= n; k = view.after[k]) listed.push_back(k);
    for (uint32_t b : view.order)
      if (b != 0 && view.idom[b] == d) expected.push_back(b);
    EXPECT_EQ(listed, expected) << "children of b" << d;
  }

  const co::loop_nest& nest = view.nest;
  const uint32_t loops = nest.count();
  ASSERT_EQ(nest.parents.size(), loops);
  ASSERT_EQ(nest.runs_of.size(), loops);
  ASSERT_EQ(nest.inner.size(), n);
  std::vector<std::vector<bool>> in(loops, std::vector<bool>(n, false));
  for (uint32_t k = 0; k < loops; ++k) {
    std::span<const uint32_t> members = nest.members_of(k);
    ASSERT_FALSE(members.empty());
    EXPECT_EQ(members[0], nest.headers[k]);
    for (uint32_t m : members) {
      ASSERT_LT(m, n);
      EXPECT_FALSE(in[k][m]) << "b" << m << " twice in loop " << k;
      in[k][m] = true;
      EXPECT_TRUE(reached(m));
      EXPECT_TRUE(ci::dominates(view.idom, nest.headers[k], m));
    }
    if (k > 0) {
      uint64_t before = (uint64_t(nest.members_of(k - 1).size()) << 32) | view.number[nest.headers[k - 1]];
      uint64_t here = (uint64_t(members.size()) << 32) | view.number[nest.headers[k]];
      EXPECT_LT(before, here) << "loops out of order at " << k;
    }
  }
  for (uint32_t k = 0; k < loops; ++k) {
    uint32_t parent = nest.parents[k];
    if (parent == none_id) continue;
    EXPECT_GT(parent, k);
    for (uint32_t m : nest.members_of(k)) EXPECT_TRUE(in[parent][m]) << "b" << m << " of " << k << " not in " << parent;
  }

  // A block is a header exactly when it has a back edge: from a reached
  // block it dominates, not forward in the order. Members are the blocks
  // reaching a latch without passing the header.
  for (uint32_t b = 0; b < n; ++b) {
    bool back = false;
    if (reached(b))
      for (uint32_t e : c.blocks[b].preds) {
        uint32_t s = c.edge_source(e);
        back = back || (reached(s) && view.number[s] >= view.number[b] && ci::dominates(view.idom, b, s));
      }
    auto found = std::find(nest.headers.begin(), nest.headers.end(), b);
    EXPECT_EQ(back, found != nest.headers.end()) << "b" << b;
    if (found == nest.headers.end()) continue;
    uint32_t k = static_cast<uint32_t>(found - nest.headers.begin());
    for (uint32_t m : nest.members_of(k)) {
      if (m == b) continue;
      // Some successor of a member other than the header is a member.
      bool onward = false;
      auto [e, end] = c.edges_of(c.blocks[m].last);
      for (; e < end; ++e) onward = onward || in[k][c.edges[e].target];
      EXPECT_TRUE(onward) << "b" << m << " of loop " << k << " leads nowhere in it";
    }
    for (uint32_t e : c.blocks[b].preds) {
      uint32_t s = c.edge_source(e);
      if (reached(s) && view.number[s] >= view.number[b] && ci::dominates(view.idom, b, s)) {
        EXPECT_TRUE(in[k][s]);
      }
    }
  }

  // The innermost loop of each block, and `holds` as membership.
  for (uint32_t b = 0; b < n; ++b) {
    uint32_t smallest = none_id;
    for (uint32_t k = loops; k-- > 0;)
      if (in[k][b]) smallest = k;
    EXPECT_EQ(nest.inner[b], smallest) << "b" << b;
    for (uint32_t k = 0; k < loops; ++k) EXPECT_EQ(nest.holds(k, b), in[k][b]) << "loop " << k << ", b" << b;
  }
}

}  // namespace loops_check
