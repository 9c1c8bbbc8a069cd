/*
 * Tests how work is shared out over a crew of threads, with a starter that counts requests and,
 * where cost matters, a fake clock. The fixture sets the counters and the cost per thread before
 * each of its tests, so the count of requests tells whether work went to a crew or stayed on the
 * caller. Items leave marks in shared vectors and atomics, which the test reads once the call has
 * returned. The ordered tests also stamp beginnings and ends from one counter and compare them
 * along every wait.
 */
#include "compiler/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "compiler/scratch.h"

namespace {

// Refused requests count too, because the counter goes up before the limit is looked at.
std::atomic<int> starts_asked{0};
std::atomic<int> starts_allowed{1 << 30};

// With starts_allowed at 1, the first request reads 0 and starts a thread; the second reads 1 and
// gets nullopt, which leaves starts_asked at 2.
std::optional<platform::thread> counting_starter(void (*body)(void*), void* arg, size_t stack) {
  if (starts_asked.fetch_add(1) >= starts_allowed.load()) return std::nullopt;
  return platform::start_thread(body, arg, stack);
}

class Crew : public testing::Test {
 protected:
  void SetUp() override {
    starts_asked = 0;
    starts_allowed = 1 << 30;
    compiler::set_thread_starter(counting_starter);
    // A crew that starts slowly raises this figure, so it is put back to 50 microseconds, in the
    // nanoseconds of the clock, before each test.
    compiler::set_crew_cost_per_thread(50000);
  }
  void TearDown() override {
    compiler::set_thread_starter(nullptr);
    compiler::set_crew_clock(nullptr);
  }
};

// A clock that moves on by a fixed step at every reading.
std::atomic<uint64_t> fake_time{0};
// The fixture leaves the step alone, so a test that installs fake_clock sets its own.
std::atomic<uint64_t> fake_step{1};
uint64_t fake_clock() { return fake_time.fetch_add(fake_step.load()); }

// The caller works as well, so the crew is the smaller of items and threads, less one: 100 items
// on 4 threads give 3. No items or no threads must give 0, not wrap round below zero.
TEST(CrewSize, FollowsTheRule) {
  struct row {
    uint64_t items, threads, crew;
  };
  for (row r : {row{0, 8, 0}, row{1, 8, 0}, row{50, 1, 0}, row{50, 0, 0}, row{3, 8, 2}, row{100, 4, 3},
                row{2, 2, 1}, row{8, 8, 7}, row{1000, 1000, 999}}) {
    EXPECT_EQ(compiler::crew_size(r.items, r.threads), r.crew) << r.items << " items, " << r.threads << " threads";
  }
}

TEST_F(Crew, StartsAsManyThreadsAsTheRuleSays) {
  struct row {
    uint64_t items, threads;
    int started;
  };
  for (row r : {row{3, 8, 2}, row{100, 4, 3}, row{1, 8, 0}, row{0, 8, 0}, row{40, 1, 0}}) {
    // The fixture resets the counter once per test, but each row needs its own count.
    starts_asked = 0;
    std::atomic<uint64_t> ran{0};
    compiler::share_out(r.items, r.threads, [&](uint64_t) { ran.fetch_add(1); });
    EXPECT_EQ(starts_asked.load(), r.started) << r.items << " items, " << r.threads << " threads";
    EXPECT_EQ(ran.load(), r.items);
  }
}

TEST_F(Crew, WithoutACrewEverythingRunsOnTheCallerInIndexOrder) {
  std::thread::id caller = std::this_thread::get_id();
  // 0 and 1 both leave the caller alone, which is why `order` can grow without a lock.
  for (uint64_t threads : {uint64_t(0), uint64_t(1)}) {
    std::vector<uint64_t> order;
    compiler::share_out(20, threads, [&](uint64_t i) {
      EXPECT_EQ(std::this_thread::get_id(), caller);
      EXPECT_EQ(compiler::crew_members(), 0u);
      order.push_back(i);
    });
    ASSERT_EQ(order.size(), 20u);
    for (uint64_t i = 0; i < 20; ++i) EXPECT_EQ(order[i], i);
  }
  EXPECT_EQ(starts_asked.load(), 0);
}

TEST_F(Crew, EveryItemRunsExactlyOnce) {
  const uint64_t count = 20000;
  // Atomic counts, so an index taken by two threads shows as 2 instead of losing an increment.
  std::vector<std::atomic<uint32_t>> runs(count);
  std::vector<uint64_t> results(count, 0);  // plain writes, read after the call
  compiler::share_out(count, 8, [&](uint64_t i) {
    runs[i].fetch_add(1);
    results[i] = i * i;
  });
  for (uint64_t i = 0; i < count; ++i) {
    ASSERT_EQ(runs[i].load(), 1u) << i;
    ASSERT_EQ(results[i], i * i);
  }
  EXPECT_EQ(compiler::crew_members(), 0u);
}

TEST_F(Crew, ManyItemsOfLittleWorkStayOnTheCallingThreadInIndexOrder) {
  compiler::set_crew_clock(fake_clock);
  fake_step = 1;  // the whole work takes a few microseconds
  std::thread::id caller = std::this_thread::get_id();
  const uint64_t count = compiler::many_items * 16;
  std::vector<uint64_t> order;
  compiler::share_out(count, 8, [&](uint64_t i) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    order.push_back(i);
  });
  ASSERT_EQ(order.size(), count);
  for (uint64_t i = 0; i < count; ++i) ASSERT_EQ(order[i], i);
  // The size rule alone would give 7 threads here; none start because the measured work is worth
  // too little.
  EXPECT_EQ(starts_asked.load(), 0);
}

TEST_F(Crew, ManyItemsWorthACrewGatherTheWholeCrewAfterTheFirstRunHere) {
  compiler::set_crew_clock(fake_clock);
  fake_step = 1000000;  // a millisecond between readings: long items
  std::thread::id caller = std::this_thread::get_id();
  const uint64_t count = compiler::many_items;
  std::vector<std::atomic<uint32_t>> runs(count);
  std::atomic<bool> first_here{false};
  compiler::share_out(count, 8, [&](uint64_t i) {
    // Item 0 belongs to the stretch that runs before there is a crew. No other item writes the
    // flag.
    if (i == 0) first_here = std::this_thread::get_id() == caller && compiler::crew_members() == 0;
    runs[i].fetch_add(1);
  });
  for (auto& r : runs) ASSERT_EQ(r.load(), 1u);
  EXPECT_TRUE(first_here.load());
  EXPECT_EQ(starts_asked.load(), 7);
}

// Starting a thread takes a tenth of a second by the fake clock.
std::optional<platform::thread> slow_starter(void (*body)(void*), void* arg, size_t stack) {
  // The time moves before the thread exists, so a new member cannot read the clock before its own
  // start has been charged.
  fake_time.fetch_add(100000000);
  return counting_starter(body, arg, stack);
}

// The order of the three calls matters: the work first earns a crew, a small call then measures
// the slow starter, and the same work must now stay here.
TEST_F(Crew, ACrewSlowToStartKeepsTheNextWorkOfLessWorthOnTheCallingThread) {
  compiler::set_crew_clock(fake_clock);
  fake_step = 100000;  // 0.1 ms between readings: the work below takes about 0.4 s
  std::vector<uint64_t> out(compiler::many_items);
  auto work = [&] { compiler::share_out(out.size(), 8, [&](uint64_t i) { out[i] = i * 3; }); };
  work();
  EXPECT_EQ(starts_asked.load(), 7);  // worth a crew that starts at the guessed cost

  compiler::set_thread_starter(slow_starter);
  // So few items get a crew however little they do, which makes this call measure the starts.
  compiler::share_out(8, 8, [](uint64_t) {});
  EXPECT_EQ(starts_asked.load(), 14);
  // The last of the 7 threads began 0.7 s after the crew was gathered.
  EXPECT_GE(compiler::crew_cost_per_thread(), 40000000u);

  // Cleared so that the last check cannot pass on what the first call wrote.
  std::fill(out.begin(), out.end(), 0);
  work();
  EXPECT_EQ(starts_asked.load(), 14);
  for (uint64_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], i * 3);
}

TEST_F(Crew, ThreadsThatCannotStartShrinkTheCrew) {
  for (int allowed : {0, 1, 3}) {
    starts_asked = 0;
    starts_allowed = allowed;
    std::mutex lock;
    std::set<std::thread::id> workers;
    std::vector<std::atomic<uint32_t>> runs(500);
    compiler::share_out(500, 8, [&](uint64_t i) {
      runs[i].fetch_add(1);
      std::lock_guard<std::mutex> hold(lock);
      workers.insert(std::this_thread::get_id());
    });
    for (auto& r : runs) ASSERT_EQ(r.load(), 1u);
    // With 0 allowed, one request is refused and the caller runs all 500 items; with 3, the fourth
    // request ends the gathering.
    EXPECT_EQ(starts_asked.load(), allowed + 1);  // stops at the first failure
    // An upper bound only, since a started thread may find no item left.
    EXPECT_LE(workers.size(), size_t(allowed) + 1);
  }
}

TEST_F(Crew, MembersAllocateFromTheirOwnArenas) {
  std::thread::id caller = std::this_thread::get_id();
  std::mutex lock;
  std::set<compiler::arena*> member_arenas;
  std::atomic<bool> caller_has_default{true};
  compiler::share_out(64, 4, [&](uint64_t) {
    compiler::arena* own = compiler::own_arena();
    own->alloc(1000, 8);
    if (std::this_thread::get_id() == caller) {
      if (own != compiler::default_arena()) caller_has_default = false;
    } else {
      std::lock_guard<std::mutex> hold(lock);
      member_arenas.insert(own);
    }
    // The pause gives the members time to take items before the caller has run them all.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  });
  EXPECT_TRUE(caller_has_default.load());
  EXPECT_FALSE(member_arenas.count(compiler::default_arena()));
  for (compiler::arena* a : member_arenas) {
    // Rewinding keeps the first block and only moves the cursor back to its start.
    ASSERT_NE(a->first, nullptr);
    EXPECT_EQ(a->cursor, a->first->start());  // rewound when the crew was dismissed
  }
}

TEST_F(Crew, ACallFromInsideACrewRunsOnItsThread) {
  std::vector<std::atomic<uint32_t>> runs(16 * 16);
  compiler::share_out(16, 4, [&](uint64_t outer) {
    std::thread::id here = std::this_thread::get_id();
    compiler::share_out(16, 4, [&](uint64_t inner) {
      EXPECT_EQ(std::this_thread::get_id(), here);
      runs[outer * 16 + inner].fetch_add(1);
    });
  });
  for (auto& r : runs) ASSERT_EQ(r.load(), 1u);
  // The outer call starts 3 threads; the 16 inner calls add none, though the size rule would give
  // each of them 3.
  EXPECT_EQ(starts_asked.load(), 3);
}

// Records when each item starts and ends, and checks every wait held.
struct timeline {
  // A counter rather than a time: every stamp is different, so a larger one was surely taken
  // later.
  std::atomic<uint64_t> clock{0};
  std::vector<std::atomic<uint64_t>> began, ended;
  std::vector<std::atomic<uint32_t>> runs;
  // Atomics can be neither copied nor moved, so the vectors get their full size here and never
  // grow.
  explicit timeline(size_t n) : began(n), ended(n), runs(n) {}

  void run(uint64_t i) {
    runs[i].fetch_add(1);
    began[i] = clock.fetch_add(1);
    // Every third item lingers between its stamps, so that an item which fails to wait for it is
    // likely to be caught.
    if (i % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
    ended[i] = clock.fetch_add(1);
  }
};

TEST_F(Crew, OrderedItemsStartOnlyAfterWhatTheyWaitOn) {
  // Items 2 and 3 wait for 0, item 3 also for 1.
  std::vector<std::vector<uint32_t>> groups = {{2, 3}, {3}, {}, {}};
  // A missing wait could pass once by lucky timing, hence the repeats.
  for (int repeat = 0; repeat < 50; ++repeat) {
    timeline t(4);
    compiler::share_out_ordered(4, 4, groups, [&](uint64_t i) { t.run(i); });
    for (auto& r : t.runs) ASSERT_EQ(r.load(), 1u);
    EXPECT_GT(t.began[2].load(), t.ended[0].load());
    EXPECT_GT(t.began[3].load(), t.ended[0].load());
    EXPECT_GT(t.began[3].load(), t.ended[1].load());
  }
}

TEST_F(Crew, OrderedItemsWithFanInOnManyThreads) {
  const uint32_t count = 300;
  std::vector<std::vector<uint32_t>> groups(count);
  uint32_t seed = 12345;
  for (uint32_t i = 0; i < count; ++i) {
    for (int k = 0; k < 4; ++k) {
      seed = seed * 1103515245 + 12345;
      // The target lies 1 to 20 places after i, so waits only point forward and cannot form a
      // cycle.
      uint32_t later = i + 1 + (seed >> 8) % 20;
      if (later < count) groups[i].push_back(later);
    }
  }
  groups[0].push_back(count - 1);  // a long edge and a duplicate wait
  groups[0].push_back(count - 1);
  timeline t(count);
  compiler::share_out_ordered(count, 8, groups, [&](uint64_t i) { t.run(i); });
  for (uint32_t i = 0; i < count; ++i) {
    ASSERT_EQ(t.runs[i].load(), 1u) << i;
    // groups[i] lists the items that wait for i, so each of them must begin after i has ended.
    for (uint32_t d : groups[i]) ASSERT_GT(t.began[d].load(), t.ended[i].load()) << i << " -> " << d;
  }
}

TEST_F(Crew, OrderedWithEmptyGroupsRunsEveryItemOnce) {
  std::vector<std::vector<uint32_t>> groups(1000);
  timeline t(1000);
  compiler::share_out_ordered(1000, 8, groups, [&](uint64_t i) { t.run(i); });
  for (auto& r : t.runs) ASSERT_EQ(r.load(), 1u);
}

TEST_F(Crew, UnsoundGroupsRunInIndexOrderInsteadOfHanging) {
  using groups_t = std::vector<std::vector<uint32_t>>;
  // Sound groups come one per item and name only existing items with a higher index. Each row
  // breaks this in one way.
  for (const groups_t& groups : {
           groups_t{{1}, {0}, {}, {}},        // a cycle
           groups_t{{}, {}, {2}, {}},         // an item waiting for itself
           groups_t{{}, {}, {}, {1}},         // waiting for a later item
           groups_t{{9}, {}, {}, {}},         // an item that does not exist
           groups_t{{1}, {2}, {}},            // a group missing
       }) {
    std::thread::id caller = std::this_thread::get_id();
    std::vector<uint64_t> order;
    compiler::share_out_ordered(4, 8, groups, [&](uint64_t i) {
      EXPECT_EQ(std::this_thread::get_id(), caller);
      order.push_back(i);
    });
    EXPECT_EQ(order, (std::vector<uint64_t>{0, 1, 2, 3}));
  }
  EXPECT_EQ(starts_asked.load(), 0);
}

TEST(CrewGroups, SoundnessOfFlatGroups) {
  // Group i runs from starts[i] up to starts[i + 1], so 4 groups need 5 starts. Here group 0 is
  // {2, 3}, group 1 is {3}, and the last two are empty.
  std::vector<uint32_t> starts = {0, 2, 3, 3, 3};
  std::vector<uint32_t> items = {2, 3, 3};
  EXPECT_TRUE(compiler::groups_are_sound(4, {starts, items}));
  // Group 1 would run from 2 back to 1.
  std::vector<uint32_t> falling = {0, 2, 1, 3, 3};
  EXPECT_FALSE(compiler::groups_are_sound(4, {falling, items}));
  std::vector<uint32_t> past_end = {0, 2, 3, 3, 4};
  EXPECT_FALSE(compiler::groups_are_sound(4, {past_end, items}));
  // Four starts leave group 3 without an end.
  EXPECT_FALSE(compiler::groups_are_sound(4, {std::span<const uint32_t>(starts).first(4), items}));
}

}  // namespace
