// The program's own memory: size classes, slots reused latest first, large
// blocks in mappings of their own with nothing to touch past either end,
// and the catch that turns a fault on such memory into an answer; the
// stacks, globals and data between guard pages.
#include <gtest/gtest.h>

#include <cstring>

#include "machine/program_heap.h"
#include "platform/platform.h"

namespace {

using machine::guarded_memory;
using machine::program_heap;

// The rows sit on both sides of class boundaries: 128 fills its class exactly while 129 moves up
// to 160, and 1025 moves up to 1280, a quarter of 1024 further on.
TEST(ProgramHeap, SizeClasses) {
  struct row {
    uint64_t size, bytes;
  } rows[] = {{1, 16},     {16, 16},    {17, 32},    {128, 128},  {129, 160},
              {160, 160},  {161, 192},  {256, 256},  {257, 320},  {1000, 1024},
              {1025, 1280}, {262143, 262144}, {262144, 262144}};
  for (const row& c : rows) EXPECT_EQ(program_heap::class_bytes(program_heap::class_of(c.size)), c.bytes) << c.size;
  // The last class belongs to the largest small size, so the table of classes has no entry that
  // small blocks cannot reach.
  EXPECT_EQ(program_heap::class_of(program_heap::largest_small), program_heap::class_count - 1);
  // Every size lands in the smallest class that holds it.
  for (uint64_t n = 1; n <= program_heap::largest_small; ++n) {
    const uint32_t c = program_heap::class_of(n);
    ASSERT_GE(program_heap::class_bytes(c), n) << n;
    // Class 0 has no smaller neighbour, and c - 1 on an unsigned 0 would wrap round to a huge
    // index.
    if (c != 0) {
      ASSERT_LT(program_heap::class_bytes(c - 1), n) << n;
    }
  }
}

TEST(ProgramHeap, SlotsAreCutInOrderAndReusedLatestFirst) {
  program_heap h;
  // Sizes 17 to 32 share the 32-byte class, so the two blocks of 24 lie 32 apart.
  const uint64_t a = h.take(24, false), b = h.take(24, false), c = h.take(0, false);
  ASSERT_NE(a, 0u);
  EXPECT_EQ(a % 16, 0u);
  EXPECT_EQ(b, a + 32) << "cut side by side";
  EXPECT_EQ(c, b + 32) << "a block of 0 bytes still has a slot of its own";
  // Dirty both slots first. Memory fresh from the system reads as zero, so without this the check
  // for a cleared slot could pass with no clearing done.
  std::memset(reinterpret_cast<void*>(a), 0x5A, 24);
  std::memset(reinterpret_cast<void*>(b), 0x5A, 24);
  // The size is given back along with the address. After these two calls b is the latest released
  // and a the one before, so the next two takes from the class must return b, then a.
  h.give(a, 24);
  h.give(b, 24);
  EXPECT_EQ(h.take(20, false), b) << "the latest released first, from the same class";
  const uint64_t again = h.take(24, true);
  EXPECT_EQ(again, a);
  const auto* bytes = reinterpret_cast<const uint8_t*>(again);
  for (int k = 0; k < 24; ++k) ASSERT_EQ(bytes[k], 0) << "a reused slot asked zeroed is cleared";
  // A block of 40 does not fit the 32-byte class, so no released slot serves it. Its address also
  // shows that the block of 0 bytes used up 16 bytes and that different classes are cut from the
  // same run of room.
  EXPECT_EQ(h.take(40, true), c + 16) << "fresh room, untouched, reads as zero";
  h.close();
}

// The body reads or writes one byte at an address; the catch tells whether
// the system refused.
struct access {
  uint64_t address;
  bool write;
};

void touch(void* context) {
  const auto& a = *static_cast<access*>(context);
  // The volatile access keeps the compiler from dropping a read whose value nobody uses; without
  // it the read could vanish and no fault would come.
  volatile uint8_t* p = reinterpret_cast<volatile uint8_t*>(a.address);
  if (a.write) {
    *p = 1;
  } else {
    static_cast<void>(*p);
  }
}

// True means that the access was refused, and only then do the callers look at the details in
// `fault`. The access record lives in this frame, which outlasts the body that reads it.
bool faults(uint64_t address, bool write, platform::memory_fault& fault) {
  access a{address, write};
  return !platform::run_catching_faults(touch, &a, fault);
}

TEST(ProgramHeap, LargeBlocksHaveNothingToTouchPastThem) {
  program_heap h;
  const uint64_t page = platform::page_size();
  const uint64_t n = program_heap::largest_small + 100;
  // Rounds up to whole pages: with pages of 4096 bytes, a block of 5000 gives (5000 + 4095) / 4096
  // = 2.
  const uint64_t pages = (n + page - 1) / page;
  const uint64_t b = h.take(n, false);
  ASSERT_NE(b, 0u);
  EXPECT_EQ(b % page, 0u);
  platform::memory_fault f;
  EXPECT_FALSE(faults(b, true, f));
  EXPECT_FALSE(faults(b + n - 1, true, f));
  EXPECT_FALSE(faults(b + pages * page - 1, true, f)) << "the rest of the last page is the block's";
  // ASSERT rather than EXPECT, because the address in f says something about this access only if
  // it faulted.
  ASSERT_TRUE(faults(b + pages * page, true, f)) << "a write past the block's pages";
  EXPECT_EQ(f.address, b + pages * page);
  ASSERT_TRUE(faults(b - 1, false, f)) << "a read before its start";
  EXPECT_EQ(f.address, b - 1);
  h.give(b, n);
  ASSERT_TRUE(faults(b, false, f)) << "its pages went back when it was released";
  EXPECT_EQ(f.address, b);
  h.close();
}

TEST(ProgramHeap, SlotsEndInAGuardPage) {
  program_heap h;
  const uint64_t first = h.take(program_heap::largest_small, false);
  ASSERT_NE(first, 0u);
  // Cut every slot of the first mapping; the last one ends at its guard.
  uint64_t last = first;
  // Counting starts at 1 because `first` is already one of the slots. The heap must be new here:
  // the expected address of the last slot holds only if `first` opens the mapping.
  for (uint64_t k = 1; k < program_heap::segment_bytes / program_heap::largest_small; ++k)
    last = h.take(program_heap::largest_small, false);
  EXPECT_EQ(last, first + program_heap::segment_bytes - program_heap::largest_small);
  platform::memory_fault f;
  EXPECT_FALSE(faults(last + program_heap::largest_small - 1, true, f));
  EXPECT_TRUE(faults(last + program_heap::largest_small, true, f));
  EXPECT_TRUE(faults(first - 1, true, f));
  const uint64_t next = h.take(program_heap::largest_small, false);
  EXPECT_NE(next, 0u) << "a new mapping once the first is cut";
  h.close();
}

TEST(GuardedMemory, IsZeroedWholePagesBetweenGuards) {
  const uint64_t page = platform::page_size();
  // Eight bytes over one page round up to two pages, and the usable length is reported as the
  // rounded one.
  guarded_memory m = guarded_memory::take(page + 8);
  ASSERT_NE(m.at, nullptr);
  EXPECT_EQ(m.bytes, 2 * page);
  const uint64_t at = reinterpret_cast<uint64_t>(m.at);
  EXPECT_EQ(at % page, 0u);
  EXPECT_EQ(*static_cast<const uint8_t*>(m.at), 0);
  platform::memory_fault f;
  EXPECT_FALSE(faults(at, true, f));
  EXPECT_FALSE(faults(at + m.bytes - 1, true, f));
  ASSERT_TRUE(faults(at + m.bytes, true, f)) << "a write past the end";
  EXPECT_EQ(f.address, at + m.bytes);
  ASSERT_TRUE(faults(at - 1, true, f)) << "a write before the start";
  // The move hands the pages over and empties m, leaving one owner to release them. The numeric
  // address saved in `at` is what still allows a probe afterwards.
  guarded_memory moved = std::move(m);
  EXPECT_EQ(m.at, nullptr);
  moved.release();
  EXPECT_TRUE(faults(at, false, f)) << "released, its pages are gone";
  EXPECT_EQ(guarded_memory::take(uint64_t(1) << 60).at, nullptr) << "a size no address space holds";
}

// A fault in a catch inside another is the inner one's; the outer one
// goes on and catches its own.
void nested(void* context) {
  auto* inner = static_cast<platform::memory_fault*>(context);
  access a{0x1000, false};
  EXPECT_FALSE(platform::run_catching_faults(touch, &a, *inner));
  // The inner catch is finished by now, so this fault belongs to the outer one, which abandons the
  // body here; the line after it must not run.
  touch(&a);
  ADD_FAILURE() << "the outer catch did not end the body";
}

TEST(FaultCatch, Nests) {
  platform::memory_fault inner, outer;
  EXPECT_FALSE(platform::run_catching_faults(nested, &inner, outer));
  EXPECT_EQ(inner.address, 0x1000u);
  EXPECT_EQ(outer.address, 0x1000u);
  EXPECT_NE(outer.instruction, 0u);
  EXPECT_FALSE(platform::catch_faults(true)) << "no catch is left on the thread";
  access fine{reinterpret_cast<uint64_t>(&inner), false};
  EXPECT_TRUE(platform::run_catching_faults(touch, &fine, outer)) << "a body that does not fault";
}

}  // namespace
