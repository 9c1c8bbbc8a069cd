#include "compiler/tracking.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

using compiler::arena;
using compiler::flat_map;
using compiler::run_list;
using compiler::scoped_dict;
using compiler::stamped_set;
using compiler::worklist;

TEST(Worklist, PushNewLetsEachIdInOnce) {
  arena memory;
  worklist w(10, &memory);
  EXPECT_TRUE(w.empty());
  EXPECT_TRUE(w.push_new(3));
  EXPECT_TRUE(w.push_new(7));
  EXPECT_FALSE(w.push_new(3));
  EXPECT_TRUE(w.has(3));
  EXPECT_FALSE(w.has(4));
  EXPECT_EQ(w.pop(), 7u);  // last in, first out
  EXPECT_EQ(w.pop(), 3u);
  EXPECT_TRUE(w.empty());
  // Popped ids stay seen: they never come back through push_new.
  EXPECT_TRUE(w.has(7));
  EXPECT_FALSE(w.push_new(7));
  EXPECT_TRUE(w.empty());
  // push does not guard.
  w.push(7);
  w.push(7);
  EXPECT_EQ(w.todo.size(), 2u);
}

TEST(Worklist, AGraphWalkVisitsEveryReachableNodeOnce) {
  // 0 -> 1, 2; 1 -> 2, 3; 2 -> 0, 3; 3 -> 3; 4 unreachable.
  std::vector<std::vector<uint32_t>> edges = {{1, 2}, {2, 3}, {0, 3}, {3}, {0}};
  arena memory;
  worklist w(5, &memory);
  std::vector<int> visits(5, 0);
  w.push_new(0);
  while (!w.empty()) {
    uint32_t node = w.pop();
    ++visits[node];
    for (uint32_t next : edges[node]) w.push_new(next);
  }
  EXPECT_EQ(visits, (std::vector<int>{1, 1, 1, 1, 0}));
}

TEST(Worklist, IdsPastTheCountAndPopsOfAnEmptyListAreSafe) {
  arena memory;
  worklist w(2, &memory);
  EXPECT_FALSE(w.has(100));
  EXPECT_TRUE(w.push_new(100));
  EXPECT_TRUE(w.has(100));
  EXPECT_FALSE(w.push_new(100));
  EXPECT_EQ(w.pop(), 100u);
  EXPECT_EQ(w.pop(), 0u);
  EXPECT_TRUE(w.empty());
}

TEST(ScopedDict, RewindRestoresWhatTheMarkSaw) {
  arena memory;
  scoped_dict<uint32_t, uint64_t> d(&memory);
  d.set(1, 10);
  uint64_t outer = d.mark();
  d.set(1, 11);
  d.set(1, 12);  // twice after the mark
  d.set(2, 20);  // absent at the mark
  d.set(2, 20);  // same value: still logged
  EXPECT_EQ(d.changes.size(), 5u);
  uint64_t inner = d.mark();
  d.set(3, 30);
  EXPECT_EQ(d.get(3), std::optional<uint64_t>(30));

  d.rewind(d.mark());    // the current mark
  d.rewind(inner + 99);  // past the log
  EXPECT_EQ(d.get_or(3, 0), 30u);

  d.rewind(inner);
  EXPECT_FALSE(d.contains(3));
  EXPECT_EQ(d.get_or(1, 0), 12u);
  d.rewind(outer);
  EXPECT_EQ(d.get(1), std::optional<uint64_t>(10));
  EXPECT_FALSE(d.contains(2));
  EXPECT_EQ(d.get(2), std::nullopt);
  EXPECT_EQ(d.get_or(2, 77), 77u);
  d.rewind(0);
  EXPECT_TRUE(d.map.empty());
  EXPECT_TRUE(d.changes.empty());
}

TEST(ScopedDict, NestedScopesMatchSnapshotsTakenAtEachMark) {
  // A walk that sets, looks up or sets, and rewinds at random, checked
  // against copies of the map taken at every mark.
  arena memory;
  scoped_dict<uint64_t, uint32_t> d(&memory);
  std::map<uint64_t, uint32_t> model;
  std::vector<std::pair<uint64_t, std::map<uint64_t, uint32_t>>> marks;
  uint32_t seed = 99;
  auto next = [&] {
    seed = seed * 1664525 + 1013904223;
    return seed >> 8;
  };
  for (int step = 0; step < 5000; ++step) {
    uint32_t what = next() % 10;
    if (what < 6) {
      uint64_t key = (uint64_t(next() % 40) << 32) | 5;
      uint32_t value = next();
      if (what < 2) {
        // Answers what the key held, or puts it and answers nothing.
        auto held = model.find(key);
        std::optional<uint32_t> want;
        if (held != model.end()) want = held->second;
        ASSERT_EQ(d.get_or_set(key, value), want) << step;
        model.emplace(key, value);
      } else {
        d.set(key, value);
        model[key] = value;
      }
    } else if (what < 8) {
      marks.emplace_back(d.mark(), model);
    } else if (!marks.empty()) {
      size_t back = next() % marks.size();  // may drop several levels at once
      d.rewind(marks[back].first);
      model = marks[back].second;
      marks.resize(back);
    }
    if (step % 50 == 0) {
      ASSERT_EQ(d.map.size(), model.size()) << step;
      for (auto& [key, value] : model) ASSERT_EQ(d.get_or(key, value + 1), value) << step;
    }
  }
}

// Keys that crowd a few slots, so that runs wrap round the end of the
// array and each erase has entries to move back; checked against a model
// after every step.
TEST(FlatMap, ErasesInAnyOrderLeaveEveryOtherKeyFound) {
  arena memory;
  flat_map<uint32_t, uint64_t> m(&memory);
  std::map<uint32_t, uint64_t> model;
  uint32_t seed = 7;
  auto next = [&] {
    seed = seed * 1664525 + 1013904223;
    return seed >> 8;
  };
  for (int step = 0; step < 20000; ++step) {
    // Room made while full keeps every key where a probe finds it.
    if (step == 10000) m.reserve(1000);
    const uint32_t key = next() % 300;
    if (next() % 3 == 0) {
      m.erase(key);
      model.erase(key);
    } else {
      const uint64_t value = next();
      m.put(key, value);
      model[key] = value;
    }
    ASSERT_EQ(m.size(), model.size()) << step;
    if (step % 97 == 0) {
      for (uint32_t k = 0; k < 300; ++k) {
        const uint64_t* found = m.find(k);
        auto want = model.find(k);
        ASSERT_EQ(found != nullptr, want != model.end()) << step << " " << k;
        if (found != nullptr) {
          ASSERT_EQ(*found, want->second) << step << " " << k;
        }
      }
    }
  }
  for (auto& [key, value] : model) m.erase(key);
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(m.find(0), nullptr);
}

TEST(StampedSet, EachRoundStartsEmpty) {
  arena memory;
  stamped_set s(4, &memory);
  EXPECT_FALSE(s.contains(2));
  EXPECT_TRUE(s.insert(2));
  EXPECT_FALSE(s.insert(2));
  s.put(3);
  EXPECT_TRUE(s.contains(2) && s.contains(3));
  s.next_round();
  EXPECT_FALSE(s.contains(2) || s.contains(3));
  EXPECT_TRUE(s.insert(3));
  // A member past the count widens the set.
  EXPECT_TRUE(s.insert(9));
  EXPECT_TRUE(s.contains(9));
  EXPECT_FALSE(s.contains(100));
  // When the round number wraps round, stamps of old rounds still read as
  // absent.
  s.round = 0xFFFFFFFFu;
  s.put(1);
  s.next_round();
  EXPECT_EQ(s.round, 1u);
  EXPECT_FALSE(s.contains(1) || s.contains(3) || s.contains(9));
}

TEST(RunList, RunsAreNumberedFromTheEmptyRun) {
  arena memory;
  run_list<uint32_t> runs(&memory);
  EXPECT_EQ(runs.count(), 1u);
  EXPECT_TRUE(runs.run(0).empty());
  runs.add(5);
  runs.add(6);
  EXPECT_EQ(runs.close(), 1u);
  EXPECT_EQ(runs.close(), 2u);  // an empty run
  runs.add(7);
  EXPECT_EQ(runs.close(), 3u);
  EXPECT_EQ(std::vector<uint32_t>(runs.run(1).begin(), runs.run(1).end()), (std::vector<uint32_t>{5, 6}));
  EXPECT_TRUE(runs.run(2).empty());
  EXPECT_EQ(std::vector<uint32_t>(runs.run(3).begin(), runs.run(3).end()), std::vector<uint32_t>{7});
  EXPECT_TRUE(runs.run(4).empty());  // not closed
}

}  // namespace
