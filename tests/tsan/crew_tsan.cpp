// The crew and the arenas under ThreadSanitizer: plain writes by tasks must
// be ordered before every read that the crew promises.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "compiler/scratch.h"
#include "compiler/tracking.h"
#include "compiler/workers.h"

namespace {

TEST(CrewThreads, ShareOutResultsAndArenasAcrossManyCrews) {
  for (int round = 0; round < 20; ++round) {
    const uint64_t count = 200 + round;
    std::vector<uint64_t> results(count, 0);
    compiler::share_out(count, 8, [&](uint64_t i) {
      if (i % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(20));  // let the crew overlap
      compiler::scratch mark = compiler::mark_scratch();
      compiler::arena* own = compiler::own_arena();
      auto* temp = own->alloc_array<uint64_t>(64 + i % 7000);
      for (uint64_t k = 0; k < 64; ++k) temp[k] = i + k;
      uint64_t sum = 0;
      for (uint64_t k = 0; k < 64; ++k) sum += temp[k];
      compiler::worklist w(32, own);
      w.push_new(uint32_t(i % 32));
      results[i] = sum + w.pop();
      compiler::release_scratch(mark);
    });
    for (uint64_t i = 0; i < count; ++i) ASSERT_EQ(results[i], 64 * i + 2016 + i % 32);
  }
}

TEST(CrewThreads, OrderedItemsSeeWhatTheirPrerequisitesWrote) {
  const uint32_t count = 400;
  std::vector<std::vector<uint32_t>> groups(count);
  std::vector<std::vector<uint32_t>> waits_for(count);
  for (uint32_t i = 0; i < count; ++i) {
    for (uint32_t step : {1u, 3u, 17u}) {
      if (i + step < count) {
        groups[i].push_back(i + step);
        waits_for[i + step].push_back(i);
      }
    }
  }
  for (int round = 0; round < 5; ++round) {
    std::vector<uint64_t> value(count, 0);  // plain memory on purpose
    compiler::share_out_ordered(count, 8, groups, [&](uint64_t i) {
      if (i % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(20));
      uint64_t v = 1;
      for (uint32_t before : waits_for[i]) v += value[before] % 1000003;
      value[i] = v;
    });
    std::vector<uint64_t> expected(count, 0);
    for (uint32_t i = 0; i < count; ++i) {
      uint64_t v = 1;
      for (uint32_t before : waits_for[i]) v += expected[before] % 1000003;
      expected[i] = v;
    }
    ASSERT_EQ(value, expected);
  }
}

TEST(CrewThreads, MembersMovingBetweenSpareArenas) {
  ASSERT_TRUE(compiler::gather_crew(2, 4));
  std::vector<void*> seen(4, nullptr);
  std::vector<std::thread> members;
  for (uint32_t m = 0; m < 2; ++m) {
    members.emplace_back([m, &seen] {
      compiler::join_crew(m);
      seen[m] = compiler::own_arena();
      std::memset(compiler::own_arena()->alloc(300000, 64), 1, 300000);
      compiler::take_scratch_from(m, m + 2);
      seen[m + 2] = compiler::own_arena();
      std::memset(compiler::own_arena()->alloc(1000, 8), 2, 1000);
    });
  }
  for (auto& t : members) t.join();
  compiler::dismiss_crew();
  for (uint32_t a = 0; a < 4; ++a) EXPECT_EQ(seen[a], compiler::crew_arena(a));
}

TEST(CrewThreads, NestedSharingRunsInline) {
  std::vector<std::atomic<uint32_t>> runs(32 * 32);
  compiler::share_out(32, 8, [&](uint64_t outer) {
    compiler::share_out_ordered(32, 8, std::vector<std::vector<uint32_t>>(32), [&](uint64_t inner) {
      if (inner == 0) std::this_thread::sleep_for(std::chrono::microseconds(20));
      runs[outer * 32 + inner].fetch_add(1, std::memory_order_relaxed);
    });
  });
  for (auto& r : runs) ASSERT_EQ(r.load(), 1u);
}

}  // namespace
