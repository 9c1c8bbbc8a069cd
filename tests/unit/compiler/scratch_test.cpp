/*
 * Checks the arena that hands out memory by moving a cursor through a chain of blocks, the marks
 * that rewind it, and the lists built on top of it. Rewinding keeps the blocks, so many tests ask
 * for the same sizes again and expect the same addresses. Later tests cover which arena a thread
 * gets: a member of the gathered crew has one of the crew's, any other thread the default one. The
 * crew is shared by the whole process and only one can exist, so every test that gathers a crew
 * also dismisses it.
 */
#include "compiler/scratch.h"

#include "compiler/intermediate/code.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <utility>
#include <thread>
#include <vector>

using compiler::arena;
using compiler::block_size;
using compiler::scratch;

namespace {

uintptr_t address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

TEST(Scratch, AllocationsAreAlignedAndDisjoint) {
  arena a;
  char* previous_end = nullptr;
  // Three bytes at a time leave the cursor misaligned for each following alignment above 1, so the
  // allocator has to pad.
  for (size_t align : {1, 2, 8, 16, 64, 4096}) {
    char* p = static_cast<char*>(a.alloc(3, align));
    EXPECT_EQ(address(p) % align, 0u) << align;
    if (previous_end) {
      EXPECT_GE(p, previous_end);
    }
    previous_end = p + 3;
  }
  // With a single block all the pointers lie in the same memory, which gives the comparison with
  // previous_end its meaning.
  EXPECT_EQ(a.block_count(), 1u);
}

TEST(Scratch, FreshMarkRewindsToTheFirstBlock) {
  arena a;
  scratch fresh = a.mark();
  // The mark is taken before the arena has any block, so it names none. Rewinding to it must lead
  // to the first block made since, not back to an arena without blocks.
  EXPECT_EQ(fresh.first, 0u);
  void* first = a.alloc(100, 8);
  for (int i = 0; i < 5; ++i) a.alloc(block_size / 2, 8);  // spills into later blocks
  // Five halves come to two and a half blocks, and the first block has already given away 100
  // bytes, so at least three are needed.
  ASSERT_GE(a.block_count(), 3u);
  EXPECT_NE(a.current, a.first);
  a.rewind(fresh);
  EXPECT_EQ(a.current, a.first);
  EXPECT_EQ(a.alloc(100, 8), first);
  // The later blocks stay in the chain and are reused, not added again.
  size_t blocks = a.block_count();
  for (int i = 0; i < 5; ++i) a.alloc(block_size / 2, 8);
  EXPECT_EQ(a.block_count(), blocks);
}

TEST(Scratch, MarkInTheMiddleGivesBackOnlyWhatCameAfter) {
  arena a;
  int* kept = static_cast<int*>(a.alloc(sizeof(int), alignof(int)));
  *kept = 42;
  // Everything before the mark, here the int, must survive the rewind; everything after it may be
  // handed out again.
  scratch m = a.mark();
  void* after = a.alloc(1000, 16);
  a.alloc(block_size, 16);  // oversize: a block of its own
  a.rewind(m);
  EXPECT_EQ(*kept, 42);
  // Getting the same address shows that both the current block and the cursor went back, as the
  // oversize request had moved the arena on to another block.
  EXPECT_EQ(a.alloc(1000, 16), after);
}

TEST(Scratch, OversizeBlockHasRoomOfRequestPlusAlignmentAndIsReused) {
  arena a;
  // Makes an ordinary first block, so that the big request has to add a second one.
  a.alloc(64, 8);
  scratch m = a.mark();
  const size_t big = block_size + 1000;
  void* p = a.alloc(big, 32);
  ASSERT_EQ(a.block_count(), 2u);
  // The room includes the whole alignment, which covers the worst padding of 31 bytes wherever the
  // block happens to start.
  EXPECT_EQ(a.first->next->room, big + 32);
  EXPECT_EQ(a.current, a.first->next);
  a.rewind(m);
  EXPECT_EQ(a.current, a.first);
  EXPECT_EQ(a.alloc(big, 32), p);  // does not fit the first block: reuses the big one
  EXPECT_EQ(a.block_count(), 2u);
}

TEST(Scratch, GiveBackAndResizeWorkOnlyOnTheMostRecentAllocation) {
  arena a;
  char* x = static_cast<char*>(a.alloc(16, 8));
  char* y = static_cast<char*>(a.alloc(16, 8));
  // x ends where y begins and not at the cursor. Moving the cursor back to x would free y as well.
  a.give_back(x, 16);  // not the latest: stays
  EXPECT_EQ(a.cursor, y + 16);
  a.give_back(y, 16);
  EXPECT_EQ(a.cursor, y);

  char* z = static_cast<char*>(a.alloc(8, 8));
  for (int i = 0; i < 8; ++i) z[i] = char('a' + i);
  // z ends at the cursor, so growing from 8 to 64 bytes only moves the cursor and the contents
  // stay where they are.
  EXPECT_EQ(a.resize(z, 8, 64, 8), z);  // grows in place
  EXPECT_EQ(a.cursor, z + 64);
  // One byte behind z is enough to make it no longer the latest allocation, so the next resize has
  // to move it.
  a.alloc(1, 1);
  char* moved = static_cast<char*>(a.resize(z, 64, 128, 8));  // no longer the latest
  EXPECT_NE(moved, z);
  // Only the eight bytes written above are compared; the rest of the old 64 were never set.
  EXPECT_EQ(std::string(moved, 8), "abcdefgh");
}

TEST(Scratch, RoomThatOverflowsIsOutOfMemory) {
  // n + a wraps; header + room wraps; representable but impossible to get.
  for (size_t n : {SIZE_MAX - 8, SIZE_MAX - 40, SIZE_MAX / 2}) {
    // Runs in a child process, since running out of memory ends the process with code 1. For the
    // first size, SIZE_MAX - 8 + 16 wraps round to 7, which unchecked would pass for a tiny block.
    EXPECT_EXIT(
        {
          arena a;
          a.alloc(n, 16);
        },
        testing::ExitedWithCode(1), "out of memory")
        << n;
  }
  // Here the element count times the element size overflows already: SIZE_MAX / 4 elements of 8
  // bytes are about twice the address space.
  EXPECT_EXIT(
      {
        arena a;
        a.alloc_array<uint64_t>(SIZE_MAX / 4);
      },
      testing::ExitedWithCode(1), "out of memory");
}

TEST(Scratch, AllocatorServesStandardContainers) {
  arena a;
  scratch m = a.mark();
  // Declared after the arena, so the vector is destroyed while the arena it points to still
  // exists.
  std::vector<uint32_t, compiler::scratch_allocator<uint32_t>> v{compiler::scratch_allocator<uint32_t>(&a)};
  for (uint32_t i = 0; i < 100000; ++i) v.push_back(i);
  uint64_t sum = 0;
  for (uint32_t x : v) sum += x;
  EXPECT_EQ(sum, uint64_t(99999) * 100000 / 2);
  // The elements alone take 400000 bytes, and the storage outgrown on the way adds to that.
  EXPECT_GT(a.block_count(), 1u);
  // From here on the vector's storage may be handed out again, so its elements must not be read
  // any more.
  a.rewind(m);
}

TEST(Scratch, ThreadsOutsideACrewGetTheDefaultArena) {
  EXPECT_EQ(compiler::crew_members(), 0u);
  EXPECT_EQ(compiler::own_arena(), compiler::default_arena());
  arena* seen = nullptr;
  std::thread t([&] { seen = compiler::own_arena(); });
  t.join();
  EXPECT_EQ(seen, compiler::default_arena());
}

TEST(Scratch, MarksOfTheDefaultArenaRewind) {
  // The default arena is shared and may already be in use, so the test compares two addresses
  // after one mark and assumes nothing about where they lie.
  scratch m = compiler::mark_scratch();
  void* p = compiler::own_arena()->alloc(40, 8);
  compiler::release_scratch(m);
  EXPECT_EQ(compiler::own_arena()->alloc(40, 8), p);
  // The same mark serves a second time, to give back the allocation of the line above.
  compiler::release_scratch(m);
}

TEST(Scratch, CrewMembersGetTheirArenasAndOthersTheDefault) {
  // Two members but three arenas: the third belongs to no member at first and is there to be taken
  // over.
  ASSERT_TRUE(compiler::gather_crew(2, 3));
  EXPECT_FALSE(compiler::gather_crew(1, 1));  // one crew at a time
  EXPECT_EQ(compiler::crew_members(), 2u);
  ASSERT_GE(compiler::crew_arena_count(), 3u);
  arena* zero = compiler::crew_arena(0);
  arena* one = compiler::crew_arena(1);
  arena* spare = compiler::crew_arena(2);

  arena* as_member = nullptr;
  arena* after_take = nullptr;
  arena* stranger = nullptr;
  uint64_t recorded = 0;
  std::thread member([&] {
    compiler::join_crew(1);
    as_member = compiler::own_arena();
    as_member->alloc(5000, 8);
    recorded = compiler::member_id(1);
    // Member 1 changes over to arena 2, and own_arena on the same thread must follow at once.
    compiler::take_scratch_from(1, 2);
    after_take = compiler::own_arena();
    after_take->alloc(7000, 8);
  });
  // Joining before the checks makes the plain variables written by the thread visible here without
  // further locking.
  member.join();
  std::thread other([&] { stranger = compiler::own_arena(); });
  other.join();
  EXPECT_EQ(as_member, one);
  EXPECT_EQ(after_take, spare);
  EXPECT_NE(recorded, 0u);
  EXPECT_EQ(stranger, compiler::default_arena());
  EXPECT_EQ(compiler::own_arena(), compiler::default_arena());  // the gatherer is no member

  compiler::dismiss_crew();
  EXPECT_EQ(compiler::crew_members(), 0u);
  // Dismissing rewinds the arenas but keeps their blocks, so first is still set. Arena zero is
  // left out because nothing here allocated from it, and it may have no block to inspect.
  for (arena* a : {one, spare}) {
    ASSERT_NE(a->first, nullptr);
    EXPECT_EQ(a->current, a->first);
    EXPECT_EQ(a->cursor, a->first->start());
  }

  // A smaller crew later reuses the first arenas of the list and adds none.
  uint32_t count = compiler::crew_arena_count();
  ASSERT_TRUE(compiler::gather_crew(1, 1));
  EXPECT_EQ(compiler::crew_arena_count(), count);
  arena* again = nullptr;
  std::thread next([&] {
    compiler::join_crew(0);
    again = compiler::own_arena();
  });
  next.join();
  // Arenas are tied to the place in the list and not to a thread or a crew, so member 0 of the new
  // crew gets the arena that was number 0 before.
  EXPECT_EQ(again, zero);
  compiler::dismiss_crew();
}

TEST(Scratch, MemberOfADismissedCrewFallsBackToTheDefaultArena) {
  ASSERT_TRUE(compiler::gather_crew(1, 1));
  arena* during = nullptr;
  arena* after = nullptr;
  // Keeps the two threads in step: the member sets 1 once it has asked for its arena, and this
  // thread sets 2 once the crew has been replaced. The member therefore asks again while a crew
  // with a member 0 exists, which it did not join.
  std::atomic<int> step{0};
  std::thread member([&] {
    compiler::join_crew(0);
    during = compiler::own_arena();
    step = 1;
    while (step.load() != 2) std::this_thread::yield();
    after = compiler::own_arena();
  });
  while (step.load() != 1) std::this_thread::yield();
  compiler::dismiss_crew();
  ASSERT_TRUE(compiler::gather_crew(1, 1));  // a new crew: the old record no longer counts
  step = 2;
  member.join();
  compiler::dismiss_crew();
  // Arenas outlive the crew, so the list can still be asked after the dismissal.
  EXPECT_EQ(during, compiler::crew_arena(0));
  EXPECT_EQ(after, compiler::default_arena());
}

// Refilling a list that held other values, with zero and other fills, of
// plain values and of records with member defaults.
TEST(Scratch, FilledListsHoldTheFillAlone) {
  namespace ci = compiler::intermediate;
  // Comes before the lists, so they are destroyed before the scope ends.
  ci::scratch_scope scope;
  auto bytes = ci::scratch_list<uint8_t>(5, 7);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), std::vector<uint8_t>(5, 7));
  // The first round grows the list from 5 to 9. The last one must put zeros over the 0xFF of the
  // round before, which memory that merely started out as zero would not show.
  for (uint8_t fill : {uint8_t(0), uint8_t(0xFF), uint8_t(0)}) {
    ci::fill_list(bytes, 9, fill);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), std::vector<uint8_t>(9, fill));
  }
  ci::fill_list(bytes, 0, 3);
  EXPECT_TRUE(bytes.empty());

  // Fills whose bytes are all alike and fills whose bytes differ, growing
  // and shrinking the list.
  auto words = ci::scratch_list<uint32_t>(3, 0xFFFFFFFFu);
  EXPECT_EQ(std::vector<uint32_t>(words.begin(), words.end()), std::vector<uint32_t>(3, 0xFFFFFFFFu));
  // 0x100 has a lowest byte of zero, so a test of that byte alone would take it for a zero fill.
  for (auto [count, fill] : {std::pair<size_t, uint32_t>{4, 0}, {37, 0x01020304u}, {5, 0x7F7F7F7Fu}, {40, 0x100u}}) {
    ci::fill_list(words, count, fill);
    EXPECT_EQ(std::vector<uint32_t>(words.begin(), words.end()), std::vector<uint32_t>(count, fill));
  }
  auto reals = ci::scratch_list<double>(6, 1.5);
  // Negative zero compares equal to zero but has its sign bit set. Filling with zero bytes would
  // lose the sign, which is why signbit is checked too.
  ci::fill_list(reals, 7, -0.0);
  ASSERT_EQ(reals.size(), 7u);
  for (double d : reals) EXPECT_TRUE(d == 0.0 && std::signbit(d));
  using pair = std::pair<uint32_t, uint32_t>;
  auto pairs = ci::scratch_list<pair>(2, pair{1, 2});
  // The first half is zero and the second is not, so the whole record has to be looked at before
  // it is filled as zero.
  ci::fill_list(pairs, 3, pair{0, 5});
  EXPECT_EQ(std::vector<pair>(pairs.begin(), pairs.end()), std::vector<pair>(3, pair{0, 5}));

  // Both defaults differ from zero, so records that were only zeroed or left unwritten would be
  // noticed.
  struct defaulted {
    uint8_t reg = 0xFF;
    uint32_t next = 7;
  };
  auto records = ci::scratch_list<defaulted>(2);
  ci::fill_list(records, 3, defaulted{});
  ASSERT_EQ(records.size(), 3u);
  for (const defaulted& d : records) {
    EXPECT_EQ(d.reg, 0xFF);
    EXPECT_EQ(d.next, 7u);
  }
}

// A list sized unwritten has the count asked for, takes no more room than
// it, keeps its storage while that suffices, and holds what is then
// written in full.
TEST(Scratch, SizedListsTakeTheirCountAndKeepTheirStorage) {
  namespace ci = compiler::intermediate;
  ci::scratch_scope scope;
  auto words = ci::scratch_list<uint32_t>(4, 9);
  const uint32_t* const first = words.data();
  ci::size_list(words, 3);
  EXPECT_EQ(words.size(), 3u);
  EXPECT_EQ(words.data(), first);
  ci::size_list(words, 0);
  EXPECT_TRUE(words.empty());
  ci::size_list(words, 100);
  ASSERT_EQ(words.size(), 100u);
  // The capacity is exactly the count, without the spare room that growth by push_back usually
  // adds.
  EXPECT_EQ(words.capacity(), 100u);
  // Sizing does not set the elements, so all of them are written before any is read.
  for (uint32_t k = 0; k < 100; ++k) words[k] = k * 3;
  for (uint32_t k = 0; k < 100; ++k) EXPECT_EQ(words[k], k * 3);
  // Growing an empty list takes exactly its room from the arena.
  arena own(1024);
  ci::scratch_vector<uint8_t> bytes{compiler::scratch_allocator<uint8_t>(&own)};
  ci::size_list(bytes, 10);
  EXPECT_EQ(bytes.size(), 10u);
  // Bytes need no padding, so the cursor stands exactly 10 past the start; any spare capacity
  // would push it further.
  EXPECT_EQ(address(own.cursor) - address(bytes.data()), 10u);
}

}  // namespace
