#include "compiler/flow.h"

#include <gtest/gtest.h>

namespace compiler {
namespace {

TEST(Flow, ANewGraphHasFourSetsAndTheSharedSpot) {
  flow g = flow::new_();
  EXPECT_EQ(g.set_count(), 4u);
  EXPECT_EQ(g.kept, 1u);
  EXPECT_EQ(g.given, 2u);
  EXPECT_EQ(g.shared, 0u);
  EXPECT_EQ(g.print(), "0 shared 0 stays holds 0\n");
  EXPECT_EQ(g.members(g.kept), std::vector<uint32_t>{});
  EXPECT_EQ(g.members(g.given), std::vector<uint32_t>{});
}

TEST(Flow, MembershipsAndEdgesAreMadeOnce) {
  flow g = flow::new_();
  uint32_t a = g.new_spot(spot_kind::local, 10, 0);
  uint32_t s = g.new_set(), t = g.new_set();
  size_t work = g.work.size();
  g.add(s, a);
  g.add(s, a);
  g.add(0, a);
  EXPECT_EQ(g.members(s), std::vector<uint32_t>{a});
  EXPECT_EQ(g.work.size(), work + 1);
  EXPECT_EQ(g.members(0), std::vector<uint32_t>{});

  size_t pool = g.member.size();
  g.into(s, s);
  g.into(s, 0);
  g.into(0, s);
  EXPECT_EQ(g.member.size(), pool);
  g.into(s, t);
  EXPECT_EQ(g.members(t), std::vector<uint32_t>{a});
  pool = g.member.size();
  g.into(s, t);
  EXPECT_EQ(g.member.size(), pool);

  // A member added after the edge reaches the target only once solved.
  uint32_t b = g.new_spot(spot_kind::local, 11, 0);
  g.add(s, b);
  EXPECT_FALSE(g.has(t, b));
  g.solve();
  EXPECT_TRUE(g.has(t, b));
  EXPECT_TRUE(g.work.empty());

  EXPECT_EQ(g.read_of(0), 0u);
  uint32_t sets = g.set_count();
  EXPECT_EQ(g.either(0, t), t);
  EXPECT_EQ(g.either(s, 0), s);
  EXPECT_EQ(g.set_count(), sets);
}

TEST(Flow, ReadsAndWritesFollowWhatTheSpotsHold) {
  flow g = flow::new_();
  uint32_t x = g.new_spot(spot_kind::local, 1, 0);
  uint32_t y = g.new_spot(spot_kind::local, 2, 0);
  uint32_t p = g.new_spot(spot_kind::local, 3, 0);
  uint32_t outer = g.new_spot(spot_kind::outer, 4, 0);
  // p = &x; r = *p; then *p = &y, which r sees once solved.
  g.add(g.held_by(p), x);
  uint32_t r = g.read_of(g.held_by(p));
  g.write(g.held_by(p), g.alone(y));
  EXPECT_TRUE(g.has(g.held_by(x), y));
  EXPECT_FALSE(g.has(r, y));
  g.solve();
  EXPECT_TRUE(g.has(r, y));
  EXPECT_FALSE(g.has(g.kept, y));
  // Storing through an outside spot keeps the value.
  uint32_t q = g.new_set();
  g.add(q, outer);
  g.write(q, g.alone(x));
  EXPECT_TRUE(g.has(g.kept, x));
}

TEST(Flow, SettlingRaisesWhatTheKeptAndGivenSetsReach) {
  flow g = flow::new_();
  uint32_t given = g.new_spot(spot_kind::local, 5, 0);
  uint32_t both = g.new_spot(spot_kind::local, 6, 0);
  uint32_t keeper = g.new_spot(spot_kind::local, 7, 0);
  uint32_t temp = g.new_spot(spot_kind::temp, 8, 0);
  uint32_t holder = g.new_spot(spot_kind::local, 9, 0);
  uint32_t later = g.new_spot(spot_kind::local, 20, 0);
  uint32_t inner_temp = g.new_spot(spot_kind::temp, 30, 0);
  uint32_t held_by_temp = g.new_spot(spot_kind::local, 40, 0);
  uint32_t quiet = g.new_spot(spot_kind::local, 50, 0);
  g.add(g.given, given);
  g.add(g.given, both);
  g.add(g.kept, keeper);
  g.add(g.held_by(keeper), both);
  g.add(g.held_by(holder), temp);   // a local holding a temporary
  g.add(g.held_by(holder), later);  // a local holding one declared after it
  g.add(g.held_by(inner_temp), held_by_temp);
  g.solve();
  g.settle();
  EXPECT_EQ(g.spots[given].reach, reach::given);
  EXPECT_EQ(g.spots[both].reach, reach::kept);
  EXPECT_EQ(g.spots[keeper].reach, reach::kept);
  EXPECT_EQ(g.spots[temp].reach, reach::kept);
  EXPECT_EQ(g.spots[later].reach, reach::kept);
  EXPECT_EQ(g.spots[holder].reach, reach::stays);
  EXPECT_EQ(g.spots[held_by_temp].reach, reach::stays);
  EXPECT_EQ(g.spots[quiet].reach, reach::stays);
}

// Untracked, a graph still makes spots and tells a made set from the empty
// one, but records no constraint and settles nothing.
TEST(Flow, AnUntrackedGraphRecordsNothing) {
  flow g = flow::new_();
  g.tracks = false;
  uint32_t x = g.new_spot(spot_kind::local, 1, 0);
  uint32_t y = g.new_spot(spot_kind::temp, 2, 0);
  uint32_t sets = g.set_count();
  size_t pool = g.member.size();
  uint32_t s = g.new_set();
  EXPECT_NE(s, 0u);
  EXPECT_NE(g.alone(x), 0u);
  EXPECT_NE(g.read_of(s), 0u);
  EXPECT_NE(g.either(s, g.alone(y)), 0u);
  g.add(g.kept, x);
  g.into(g.alone(y), g.kept);
  g.read(g.alone(x), s);
  g.write(g.held_by(x), g.alone(y));
  g.add(g.held_by(x), y);
  g.solve();
  g.settle();
  EXPECT_EQ(g.set_count(), sets);
  EXPECT_EQ(g.member.size(), pool);
  EXPECT_EQ(g.members(g.kept), std::vector<uint32_t>{});
  // Tracked, both would be kept: one by the kept set, the other as a
  // temporary a local holds.
  EXPECT_EQ(g.spots[x].reach, reach::stays);
  EXPECT_EQ(g.spots[y].reach, reach::stays);
  // Made anew, it tracks again.
  g.reset();
  EXPECT_TRUE(g.tracks);
  uint32_t z = g.new_spot(spot_kind::local, 3, 0);
  g.add(g.kept, z);
  EXPECT_TRUE(g.has(g.kept, z));
}

// A long chain of copies solves with the work list, not the host stack.
TEST(Flow, LongChainsSolve) {
  flow g = flow::new_();
  uint32_t x = g.new_spot(spot_kind::local, 1, 0);
  uint32_t first = g.new_set(), last = first;
  for (int i = 0; i < 200000; ++i) {
    uint32_t n = g.new_set();
    g.into(last, n);
    last = n;
  }
  g.add(first, x);
  g.into(last, g.kept);
  g.solve();
  g.settle();
  EXPECT_EQ(g.spots[x].reach, reach::kept);
}

}  // namespace
}  // namespace compiler
