// Machine threads: strands started by the program take turns with the main
// one, and the first halt of any strand stops the whole program.
#include <gtest/gtest.h>

#include "machine_fixture.h"

namespace {

using test_machine::bc;
using test_machine::halt;
using test_machine::raw_program;
using test_machine::word;

// main: starts function 0 (function value 1), then runs `rest` from word
// 13 on, its cells 3 onwards free; the thread's number is in cell 2.
uint32_t add_main(raw_program& r, std::vector<uint32_t> rest) {
  std::vector<uint32_t> code = {word(bc::konst), 0, 1, 0, word(bc::konst), 1, 0, 0, word(bc::start), 2, 0, 1, 1};
  code.insert(code.end(), rest.begin(), rest.end());
  uint32_t main = r.add(code, 6, 0, 0, "main");
  r.p.main = main;
  return main;
}

// Waits at word 13 until the global word is 7, then returns the thread's
// number and the global.
const std::vector<uint32_t> wait_for_seven = {word(bc::global), 3, 0, word(bc::load_i64), 4, 3, 0,
                                              word(bc::jump_ne_k), 4, 7, 13, word(bc::ret), 2, 2, 4};
// Loops at word 13 for ever.
const std::vector<uint32_t> forever = {word(bc::jump), 13};

TEST(Threads, AStrandRunsWhileMainWaits) {
  raw_program r;
  r.p.globals = 8;
  r.add({word(bc::global), 0, 0, word(bc::konst), 1, 7, 0, word(bc::store_64), 0, 0, 1, word(bc::ret), 0}, 2, 1, 0,
        "set");
  add_main(r, wait_for_seven);
  machine::interpreter m = r.machine();
  ASSERT_EQ(m.run({}), halt::none);
  EXPECT_EQ(m.results[0], 1u);
  EXPECT_EQ(m.results[1], 7u);
  EXPECT_EQ(m.threads, nullptr) << "every strand ended and was freed";
  m.close();
}

TEST(Threads, TheFirstHaltStopsTheProgram) {
  struct row {
    const char* name;
    std::vector<uint32_t> strand;
    halt stop;
    int32_t status;
    const char* innermost;  // the trace's first function, "" for none
  } rows[] = {
      {"a strand exits", {word(bc::konst), 0, 5, 0, word(bc::exit), 0}, halt::exited, 5, ""},
      {"a strand divides by zero",
       {word(bc::konst), 0, 1, 0, word(bc::konst), 1, 0, 0, word(bc::divs), 0, 0, 1, word(bc::ret), 0},
       halt::division, 0, "worker"},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.name);
    raw_program r;
    r.add(c.strand, 2, 1, 0, "worker");
    add_main(r, forever);
    machine::interpreter m = r.machine();
    EXPECT_EQ(m.run({}), c.stop);
    EXPECT_EQ(m.status, c.status);
    if (*c.innermost == 0) {
      EXPECT_TRUE(m.trace.empty());
    } else {
      ASSERT_FALSE(m.trace.empty());
      EXPECT_EQ(m.trace.front().function, c.innermost);
    }
    m.close();
  }
}

TEST(Threads, AStrandEndsWhenMainReturns) {
  raw_program r;
  r.add({word(bc::jump), 0}, 2, 1, 0, "spin");
  add_main(r, {word(bc::ret), 1, 2});
  machine::interpreter m = r.machine();
  EXPECT_EQ(m.run({}), halt::none);
  EXPECT_EQ(m.results[0], 1u);
  EXPECT_EQ(m.threads, nullptr);
  m.close();
}

// With checks, what main's frames hold when a strand exits is no leak.
TEST(Threads, AnExitElsewhereKeepsTheFrames) {
  raw_program r;
  r.p.globals = 8;
  r.add({word(bc::global), 0, 0, word(bc::load_i64), 1, 0, 0, word(bc::jump_ne_k), 1, 7, 0, word(bc::konst), 0, 5, 0,
         word(bc::exit), 0},
        2, 1, 0, "worker");
  add_main(r, {word(bc::konst), 4, 8, 0, word(bc::allocate), 3, 4, 1, word(bc::global), 5, 0, word(bc::konst), 4, 7, 0,
               word(bc::store_64), 5, 0, 4, word(bc::jump), 32});
  machine::interpreting options;
  options.checks = true;
  machine::interpreter m = r.machine(options);
  ASSERT_EQ(m.run({}), halt::exited);
  EXPECT_EQ(m.status, 5);
  ASSERT_EQ(m.blocks.size(), 1u);
  std::string out;
  m.report_leaks(out);
  EXPECT_EQ(out, "");
  m.close();
}

TEST(Threads, StartNeedsAFunction) {
  raw_program r;
  uint32_t f = r.add({word(bc::konst), 0, 0, 0, word(bc::start), 1, 0, 0, 0, word(bc::ret), 0}, 2);
  machine::interpreter m = r.machine();
  EXPECT_EQ(m.invoke(f, {}), halt::null_reference);
  machine::interpreting evaluating;
  evaluating.evaluating = true;
  machine::interpreter e = r.machine(evaluating);
  EXPECT_EQ(e.invoke(f, {}), halt::not_constant);
}

}  // namespace
