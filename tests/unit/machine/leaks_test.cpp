// The leak report of a run with checks: which blocks nothing reaches, and
// how they are grouped by the place they were allocated.
#include <gtest/gtest.h>

#include <cstring>

#include "machine_fixture.h"

namespace {

using test_machine::bc;
using test_machine::halt;
using test_machine::raw_program;
using test_machine::word;

void put(uint64_t at, uint64_t offset, uint64_t value) {
  std::memcpy(reinterpret_cast<void*>(at + offset), &value, 8);
}

machine::interpreter checked(raw_program& r) { return r.machine(test_machine::checked()); }

TEST(Leaks, OnlyBlocksNothingReaches) {
  raw_program r;
  r.add({word(bc::ret), 0}, 1);
  r.p.globals = 16;
  machine::interpreter m = checked(r);
  // A global points into the middle of one block, which holds the next.
  uint64_t first = m.allocate(32, true), second = m.allocate(8, true);
  put(reinterpret_cast<uint64_t>(m.globals), 8, first + 16);
  put(first, 24, second);
  // A lost block that holds another: both are lost.
  uint64_t lost = m.allocate(16, true), inner = m.allocate(0, true);
  put(lost, 0, inner);
  // One past the end of a block does not reach it.
  uint64_t past = m.allocate(8, true);
  put(second, 0, past + 8);
  // An evaluated value's block is never reported.
  m.kept[m.allocate(64, true)] = true;
  // The exit's kept stack words reach a block.
  uint64_t framed = m.allocate(4, true);
  m.ended = {1, framed, 3};

  std::string out;
  m.report_leaks(out);
  EXPECT_EQ(out,
            "quorel: 3 blocks the program allocated, 24 bytes, were never released, and nothing it keeps reaches "
            "them:\n"
            "  3 blocks, 24 bytes, allocated at an unknown place\n");
  m.close();
}

TEST(Leaks, PlacesInByteOrderAndTheSingular) {
  raw_program r;
  uint32_t f = r.add({word(bc::ret), 0}, 1, 0, 0, "zeta");
  uint32_t g = r.add({word(bc::ret), 0}, 1, 0, 0, "alpha");
  machine::interpreter m = checked(r);
  std::string none;
  m.report_leaks(none);
  EXPECT_EQ(none, "");

  m.pages.note(m.allocate(24, false), uint64_t(f) << 32);
  m.pages.note(m.allocate(24, false), uint64_t(f) << 32);
  m.pages.note(m.allocate(10, false), uint64_t(g) << 32);
  std::string out;
  m.report_leaks(out);
  EXPECT_EQ(out,
            "quorel: 3 blocks the program allocated, 58 bytes, were never released, and nothing it keeps reaches "
            "them:\n"
            "  1 block, 10 bytes, allocated at alpha (:0:0)\n"
            "  2 blocks, 48 bytes, allocated at zeta (:0:0)\n");

  raw_program one;
  one.add({word(bc::ret), 0}, 1);
  machine::interpreter n = checked(one);
  n.allocate(5, false);
  std::string single;
  n.report_leaks(single);
  EXPECT_EQ(single,
            "quorel: 1 block the program allocated, 5 bytes, were never released, and nothing it keeps reaches them:\n"
            "  1 block, 5 bytes, allocated at an unknown place\n");
  m.close();
  n.close();
}

TEST(Leaks, AllocationsNoteTheirSiteAndReleasesForgetIt) {
  raw_program r;
  uint32_t f = r.add({word(bc::konst), 0, 8, 0, word(bc::allocate), 1, 0, 1, word(bc::allocate), 2, 0, 1,
                      word(bc::release), 2, word(bc::ret), 1, 1},
                     3);
  machine::interpreter m = checked(r);
  ASSERT_EQ(m.invoke(f, {}), halt::none);
  EXPECT_EQ(m.site_of(m.results[0]), uint64_t(f) << 32 | 4);
  ASSERT_FALSE(m.released.empty());
  EXPECT_EQ(m.site_of(m.released.back()), std::nullopt) << "a released block's site goes with it";

  // Without checks nothing is noted.
  machine::interpreter plain = r.machine();
  ASSERT_EQ(plain.invoke(f, {}), halt::none);
  EXPECT_EQ(plain.site_of(plain.results[0]), std::nullopt);
  m.close();
  plain.close();
}

TEST(Leaks, ExitKeepsTheLiveFrames) {
  raw_program r;
  uint32_t f = r.add({word(bc::konst), 0, 8, 0, word(bc::allocate), 1, 0, 1, word(bc::konst), 0, 0, 0,
                      word(bc::exit), 0},
                     3);
  machine::interpreter m = checked(r);
  ASSERT_EQ(m.invoke(f, {}), halt::exited);
  uint64_t block = 0, count = 0;
  m.pages.each_block([&](uint64_t start, uint64_t) { block = start, count += 1; });
  ASSERT_EQ(count, 1u);
  EXPECT_NE(std::find(m.ended.begin(), m.ended.end(), block), m.ended.end());
  std::string out;
  m.report_leaks(out);
  EXPECT_EQ(out, "");
  m.close();
}

}  // namespace
