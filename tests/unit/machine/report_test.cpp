/*
 * Checks what a stopped program tells its user: a sentence for the halt, then the frames that led
 * there, innermost first. Most tests write a few words of bytecode by hand and set the line marks
 * and inline sites themselves, so that the expected lines and columns can be worked out from
 * offsets in a short source text. A run or an invoke stops with a halt and leaves its trace in the
 * machine, and the report turns the two into text. Where running adds nothing, the tests ask for
 * single frames directly or format a made-up trace.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyzer/checker/checker.h"
#include "analyzer/names.h"
#include "analyzer/source.h"
#include "machine_fixture.h"

namespace {

using namespace test_machine;

// Packs a place the way line marks and inline sites hold it, with the file number plus one above
// the offset: at(0, 46) is 1 << 32 | 46. The widening comes before the shift, since shifting a
// 32-bit value by 32 is undefined.
uint64_t at(uint32_t file, uint32_t offset) { return uint64_t(file + 1) << 32 | offset; }

TEST(HaltTexts, DescribeAndHaltWords) {
  EXPECT_EQ(machine::describe(halt(10)), "Unknown machine error");
  EXPECT_EQ(machine::describe(halt(31)), "Unknown machine error");
  EXPECT_EQ(machine::describe(halt::none), "Unknown machine error");
  EXPECT_EQ(machine::describe(halt::out_of_memory), "Out of memory.");
  EXPECT_EQ(machine::describe(halt::division), "Division by zero.");
  // Halt words name only the codes that code may stop with.
  for (uint32_t w : {3u, 4u, 5u, 6u, 7u, 8u, 9u, 11u, 13u, 15u, 16u, 17u, 18u, 19u, 21u, 26u, 29u})
    EXPECT_EQ(machine::halt_of(w), halt(w)) << w;
  // A refused word becomes `unsupported`. Some of these, such as 0, 2 and 20, are accepted by
  // halt_numbered below, so the two conversions cannot stand in for each other.
  for (uint64_t w : {0ull, 1ull, 2ull, 10ull, 12ull, 14ull, 20ull, 22ull, 23ull, 24ull, 25ull, 27ull, 28ull, 30ull,
                     31ull, 1ull << 32})
    EXPECT_EQ(machine::halt_of(w), halt::unsupported) << w;
  // Machine code's statuses: 0 and every code from 2 to 30.
  for (uint64_t s = 0; s < 40; ++s) {
    // 10, 12 and 14 lie inside the range but are refused, as are 1 and everything from 31 up.
    bool kept = s == 0 || (s >= 2 && s <= 30 && s != 10 && s != 12 && s != 14);
    EXPECT_EQ(machine::halt_numbered(s), kept ? halt(s) : halt::unsupported) << s;
  }
}

struct traced : raw_program {
  traced() { with_file("prog.quorel", "def main() {\n  let x = g(0)\n}\n\ndef g(n) {\n  1 / n\n}\n"); }
};

TEST(RuntimeReport, DivisionByZeroThroughACall) {
  traced t;
  // g divides 1 by its argument; main calls g(0).
  uint32_t g = t.add({word(bc::konst), 1, 1, 0, word(bc::divs), 1, 1, 0, word(bc::ret), 1, 1}, 2, 1, 0, "g");
  t.p.functions[g].assembled_code().lines = {{0, at(0, 40), 0}, {4, at(0, 46), 0}};
  uint32_t main = t.add({word(bc::konst), 0, 0, 0, word(bc::call), g, 1, 0, 1, 0, word(bc::ret), 0}, 2, 0, 0, "main");
  t.p.functions[main].assembled_code().lines = {{0, at(0, 17), 0}, {4, at(0, 23), 0}};
  t.p.main = main;
  machine::interpreter m = t.machine();
  halt h = m.run({});
  ASSERT_EQ(h, halt::division);
  std::string out;
  m.report(h, out);
  EXPECT_EQ(out,
            "quorel: runtime error: Division by zero.\n"
            "  at g (prog.quorel:6:5)\n"
            "  at main (prog.quorel:2:11)\n");
}

TEST(RuntimeReport, InlinedFramesComeFirst) {
  traced t;
  uint32_t main = t.add({word(bc::unreachable)}, 2, 0, 0, "main");
  uint32_t f = t.add({word(bc::unreachable)}, 2, 0, 0, "f");
  uint32_t g = t.add({word(bc::unreachable)}, 2, 0, 0, "g");
  // g inlined into f (site 2), f inlined into main (site 1).
  machine::bytecode& b = t.p.functions[main].assembled_code();
  // A site holds the inlined function, the place of its call and the number of the site around it,
  // counted from 1, with 0 for the function itself. The mark names site 2, so g gets the mark's
  // offset 44 (6:3), f gets site 2's 42 (6:1) and main gets site 1's 17 (2:5).
  b.sites = {{f, at(0, 17), 0}, {g, at(0, 42), 1}};
  b.lines = {{0, at(0, 44), 2}};
  t.p.main = main;
  machine::interpreter m = t.machine();
  halt h = m.run({});
  std::string out;
  m.report(h, out);
  EXPECT_EQ(out,
            "quorel: runtime error: Function ended without returning a value.\n"
            "  at g (prog.quorel:6:3)\n"
            "  at f (prog.quorel:6:1)\n"
            "  at main (prog.quorel:2:5)\n");

  // A chain of 2,000 inline sites lists at most 1,024 of them.
  b.sites.clear();
  // Entry k is site k + 1 and names site k as the one around it, so the walk from site 2000 would
  // take 2,000 steps to reach main. The limit gives 1,024 frames, and main's own makes 1,025.
  for (uint32_t k = 0; k < 2000; ++k) b.sites.push_back({g, at(0, 1), k});
  b.lines = {{0, at(0, 1), 2000}};
  std::vector<machine::trace_frame> frames;
  m.frames_at(main, 0, frames);
  EXPECT_EQ(frames.size(), 1025u);
  EXPECT_EQ(frames.back().function, "main");
}

TEST(RuntimeReport, PlacesOutsideTheFiles) {
  traced t;
  uint32_t f = t.add({word(bc::abort)}, 2, 0, 0, "f");
  // The program has one file, number 0, so file 5 resolves to an empty path with line and column 0
  // instead of failing.
  t.p.functions[f].assembled_code().lines = {{0, at(5, 3), 0}};
  machine::interpreter m = t.machine();
  ASSERT_EQ(m.invoke(f, {}), halt::aborted);
  std::string out;
  m.report(halt::aborted, out);
  EXPECT_EQ(out, "quorel: runtime error: Program aborted.\n  at f (:0:0)\n");
  // Without a mark the function's own position is used.
  t.p.functions[f].assembled_code().lines.clear();
  // Here the file number is the plain index, without the one added in a packed position.
  t.p.functions[f].file = 0;
  t.p.functions[f].offset = 44;
  machine::trace_frame frame = m.frame_at(f, 0);
  EXPECT_EQ(frame.path, "prog.quorel");
  EXPECT_EQ(frame.line, 6u);
  EXPECT_EQ(frame.column, 3u);
  // Recording with nothing on the call stack keeps the old trace.
  m.record(0);
  EXPECT_EQ(m.trace.size(), 1u);
}

TEST(RuntimeReport, LongTracesShowTheirEnds) {
  // Frame k is "fK" at line K, so that each shown line tells which frame
  // it is.
  auto trace_of = [](size_t n) {
    std::vector<machine::trace_frame> t(n);
    for (size_t k = 0; k < n; ++k) t[k] = {"f" + std::to_string(k), "p.quorel", uint32_t(k), 1};
    return t;
  };
  auto line = [](size_t k) { return "  at f" + std::to_string(k) + " (p.quorel:" + std::to_string(k) + ":1)\n"; };
  struct row {
    size_t frames;
    size_t left_out;  // 0: every frame shown
  };
  // A cut trace keeps 16 frames at the front and 8 at the back, so 26 frames leave out 2. With 25
  // only one would go, and the line saying so would take its place, so all are shown.
  for (row r : {row{0, 0}, row{1, 0}, row{25, 0}, row{26, 2}, row{262145, 262121}}) {
    std::string want;
    if (r.left_out == 0) {
      for (size_t k = 0; k < r.frames; ++k) want += line(k);
    } else {
      for (size_t k = 0; k < 16; ++k) want += line(k);
      want += "  " + std::to_string(r.left_out) + " frames in between are left out.\n";
      // The subtraction is unsigned and relies on this branch having more than 24 frames.
      for (size_t k = r.frames - 8; k < r.frames; ++k) want += line(k);
    }
    std::string out;
    machine::append_trace(out, trace_of(r.frames));
    EXPECT_EQ(out, want) << r.frames;
  }
}

TEST(RuntimeReport, SiteFramesSkipTheLibraries) {
  traced t;
  uint32_t main = t.add({word(bc::abort)}, 2, 0, 0, "main");
  uint32_t copy = t.add({word(bc::abort)}, 2, 0, 0, "copy");
  // A declaration in module `std` for the library function.
  uint32_t std_module = t.checker.modules.count();
  // The module's number is the count taken before these pushes. The three lists run in parallel,
  // so each needs its entry for that number to be valid in all of them.
  t.checker.modules.names.push_back(analyzer::word::std);
  t.checker.modules.parents.push_back(0);
  t.checker.modules.named.push_back(true);
  uint32_t decl = t.checker.decls.add(0, analyzer::word::data, 0, 0, std_module);
  t.p.functions[copy].decl = decl;
  machine::bytecode& b = t.p.functions[main].assembled_code();
  b.sites = {{copy, at(0, 17), 0}};
  b.lines = {{0, at(0, 42), 1}};
  machine::interpreter m = t.machine();
  EXPECT_TRUE(m.in_libraries(copy));
  EXPECT_FALSE(m.in_libraries(main));
  machine::trace_frame frame = m.site_frame(main, 0);
  EXPECT_EQ(frame.function, "main");
  EXPECT_EQ(frame.line, 2u);
  EXPECT_EQ(frame.column, 5u);
}

}  // namespace
