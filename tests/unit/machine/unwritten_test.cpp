// Unwritten-byte bitmaps and the run lists of mapped memory, on their own
// tables: the marks are shown as a string of the range's bytes, 'u' for an
// unwritten byte and '.' for a written one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/unwritten.h"

namespace {

using machine::unwritten_marks;

// An address on a page boundary, far from anything real: the marks are
// only bits, so no memory is touched.
constexpr uint64_t base = uint64_t(0x10000) << 12;

std::string shown(unwritten_marks& m, uint64_t from, uint64_t n) {
  std::string out;
  for (uint64_t k = 0; k < n; ++k) out += m.unwritten_in(from + k, 1) ? 'u' : '.';
  return out;
}

TEST(Unwritten, MarksByByte) {
  unwritten_marks m;
  EXPECT_FALSE(m.tracked());
  EXPECT_FALSE(m.unwritten_in(base, 4096));
  m.forget(base + 1, 1);
  EXPECT_TRUE(m.tracked());
  EXPECT_EQ(shown(m, base, 4), ".u..");
  m.wrote(base + 1, 1);
  EXPECT_EQ(shown(m, base, 4), "....");
  // A whole aligned word of 64 bytes takes the word-by-word path and marks
  // exactly that word.
  m.forget(base + 64, 64);
  EXPECT_EQ((*m.pages.find(base >> 12))[1], ~uint64_t(0));
  EXPECT_EQ((*m.pages.find(base >> 12))[0], 0u);
  EXPECT_EQ((*m.pages.find(base >> 12))[2], 0u);
  EXPECT_TRUE(m.unwritten_in(base + 60, 8));
  EXPECT_FALSE(m.unwritten_in(base + 128, 3000));
  // A write across the word's end clears only what it covers.
  m.wrote(base + 100, 40);
  EXPECT_EQ(shown(m, base + 96, 8), "uuuu....");
}

TEST(Unwritten, RangesAcrossPages) {
  unwritten_marks m;
  m.forget(base + 4090, 12);
  ASSERT_EQ(m.pages.size(), 2u) << "the second page's bitmap is made when needed";
  EXPECT_EQ(shown(m, base + 4088, 16), "..uuuuuuuuuuuu..");
  EXPECT_TRUE(m.unwritten_in(base + 4096, 1));
  m.wrote(base + 4000, 200);
  EXPECT_FALSE(m.unwritten_in(base + 4000, 200));
  EXPECT_EQ(m.pages.size(), 2u) << "cleared bitmaps stay";
}

TEST(Unwritten, CopiesCarryTheMarksAsAMove) {
  struct row {
    const char* name;
    uint64_t to, from, n;
    std::vector<uint64_t> unwritten;  // offsets marked before the copy
    std::string want;                 // bytes 0 to 15 afterwards
  } rows[] = {
      {"overlapping forwards", 4, 0, 8, {1}, ".u...u.........."},
      {"overlapping backwards", 0, 4, 8, {5}, ".u.............."},
      {"nothing unwritten marks the target written", 8, 0, 8, {}, "................"},
      {"written over", 0, 8, 4, {0, 1, 2, 3, 12}, "................"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    unwritten_marks m;
    m.forget(base + 4096 * 8, 1);  // tracked, elsewhere
    for (uint64_t k : r.unwritten) m.forget(base + k, 1);
    m.copy(base + r.to, base + r.from, r.n);
    std::string want = r.want;
    // The bytes of the source that no copy overwrote keep their marks.
    for (uint64_t k : r.unwritten)
      if (k - r.to >= r.n) want[k] = 'u';
    EXPECT_EQ(shown(m, base, 16), want);
  }
}

TEST(Unwritten, WordMasks) {
  EXPECT_EQ(machine::word_mask(0, 64, 0), ~uint64_t(0));
  EXPECT_EQ(machine::word_mask(3, 64, 0), ~uint64_t(7));
  EXPECT_EQ(machine::word_mask(64, 70, 1), uint64_t(0x3F));
  EXPECT_EQ(machine::word_mask(66, 200, 1), ~uint64_t(3));
}

// Runs printed as "start+size" in order.
std::string runs_text(const std::vector<uint64_t>& runs) {
  std::string out;
  for (size_t k = 0; k + 1 < runs.size(); k += 2) {
    if (!out.empty()) out += ' ';
    out += std::to_string(runs[k]);
    out += '+';
    out += std::to_string(runs[k + 1]);
  }
  return out;
}

TEST(Runs, InsertFindAndDrop) {
  std::vector<uint64_t> runs;
  EXPECT_EQ(machine::find_run(runs, 5), 0u);
  machine::insert_run(runs, 8192, 4096);
  machine::insert_run(runs, 4096, 100);
  machine::insert_run(runs, 8192, 10);  // after the run of the same start
  machine::insert_run(runs, 20000, 8);
  EXPECT_EQ(runs_text(runs), "4096+100 8192+4096 8192+10 20000+8");
  EXPECT_EQ(machine::find_run(runs, 4095), 4u) << "none";
  EXPECT_EQ(machine::find_run(runs, 4096), 0u);
  EXPECT_EQ(machine::find_run(runs, 9000), 2u);
  EXPECT_TRUE(machine::run_holds(runs, 0, 4195));
  EXPECT_FALSE(machine::run_holds(runs, 0, 4196));
  // Only runs wholly inside the range go.
  machine::drop_runs(runs, 8192, 4096);
  EXPECT_EQ(runs_text(runs), "4096+100 20000+8");
  machine::drop_runs(runs, 4100, 1000);
  EXPECT_EQ(runs_text(runs), "4096+100 20000+8");
}

TEST(Runs, CutKeepsWhatLiesOutside) {
  struct row {
    const char* name;
    std::vector<uint64_t> runs;
    uint64_t start, size;
    const char* left;
  } rows[] = {
      {"the middle of a run", {4096, 12288}, 8192, 4096, "4096+4096 12288+4096"},
      {"its first page", {4096, 8192}, 4096, 4096, "8192+4096"},
      {"its last page", {4096, 8192}, 8192, 4096, "4096+4096"},
      {"the whole run", {4096, 8192}, 4096, 8192, ""},
      {"a range over two runs", {4096, 8192, 16384, 8192}, 8192, 12288, "4096+4096 20480+4096"},
      {"a range beside the run", {8192, 4096}, 4096, 4096, "8192+4096"},
      {"a tail goes in by its new start", {4096, 16384, 18000, 100}, 4096, 12288, "16384+4096 18000+100"},
      {"a range to the top of the address space", {4096, 8192}, 8192, ~uint64_t(0) - 8192, "4096+4096"},
  };
  for (row& c : rows) {
    machine::cut_runs(c.runs, c.start, c.size);
    EXPECT_EQ(runs_text(c.runs), c.left) << c.name;
  }
}

}  // namespace
