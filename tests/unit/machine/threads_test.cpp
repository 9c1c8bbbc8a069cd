// Machine threads: strands started by the program take turns with the main
// one, and the first halt of any strand stops the whole program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <new>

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

// Main returns while a compiled strand spins: the strand's code is stopped,
// and what main returned stays the program's result.
TEST(Threads, AStrandStoppedInCompiledCodeLeavesMainsResults) {
  raw_program r;
  r.p.globals = 8;
  const uint32_t spin = r.add({word(bc::global), 0, 0, word(bc::konst), 1, 7, 0, word(bc::store_64), 0, 0, 1,
                               word(bc::jump), 11},
                              2, 1, 0, "spin");
  add_main(r, wait_for_seven);
  machine::interpreter m = r.machine();
  ASSERT_EQ(m.run({}), halt::none);
  EXPECT_NE(m.jit_table[spin], 0u);
  EXPECT_EQ(m.results[0], 1u);
  EXPECT_EQ(m.results[1], 7u);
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
  uint64_t live = 0;
  m.pages.each_block([&](uint64_t, uint64_t) { live += 1; });
  ASSERT_EQ(live, 1u);
  std::string out;
  m.report_leaks(out);
  EXPECT_EQ(out, "");
  m.close();
}

// Main counts its steps in global 0 until global 8 is set. The strand, at
// its first turn, notes the count and waits for it to change: the turn
// changes after 4,096 of its own steps, main's after 4,096 more of main's,
// and the strand stores the difference. The strand may be slow to queue
// for the turn again, and main keeps it while nobody waits, so the
// difference is a whole number of main's turns.
TEST(Threads, TurnsChangeEvery4096Steps) {
  raw_program r;
  r.p.globals = 16;
  uint32_t measure = r.add({word(bc::global), 1, 0, word(bc::load_i64), 2, 1, 0, word(bc::load_i64), 3, 1, 0, word(bc::jump_eq), 3, 2, 7,
         word(bc::sub), 3, 3, 2, word(bc::global), 4, 8, word(bc::store_64), 4, 0, 3, word(bc::ret), 0},
        5, 1, 0, "measure");
  uint32_t main = add_main(r, {word(bc::global), 3, 0, word(bc::global), 4, 8, word(bc::load_i64), 5, 3, 0, word(bc::add_k), 5, 5, 1,
               word(bc::store_64), 3, 0, 5, word(bc::load_i64), 5, 4, 0, word(bc::jump_eq_k), 5, 0, 19,
               word(bc::ret), 1, 5});
  // Interpreted and as machine code: a compiled loop's batches of steps
  // end where the interpreter's turns do.
  for (bool compiled : {false, true}) {
    SCOPED_TRACE(compiled ? "compiled" : "interpreted");
    machine::interpreting options;
    options.interpret = !compiled;
    machine::interpreter m = r.machine(options);
    ASSERT_EQ(m.run({}), halt::none);
    EXPECT_GE(m.results[0], 4096u);
    EXPECT_EQ(m.results[0] % 4096, 0u) << m.results[0];
    if (compiled) {
      EXPECT_NE(m.jit_table[main], 0u);
      EXPECT_NE(m.jit_table[measure], 0u);
    }
    m.close();
  }
}

// Turns change inside a compiled loop whose words go round through a cell
// that no register holds: the scratch register carrying the word is read
// again after each turn, and the words come out as interpreted.
TEST(Threads, WordsRotatedThroughACellSurviveTurnChanges) {
  raw_program r;
  r.add({word(bc::konst), 1, 30000, 0, word(bc::jump_eq_k), 1, 0, 13, word(bc::add_k_jump), 1, 1, 0xFFFFFFFFu, 4,
         word(bc::ret), 0},
        2, 1, 0, "worker");
  // Three steps a turn of the loop, so that the turns end at each of them.
  const uint32_t rotate = r.add({word(bc::jump_eq_k), 0, 0, 31,          // 0
                                 word(bc::add), 1, 1, 2,                  // 4
                                 word(bc::bxor), 3, 3, 1,                 // 8
                                 word(bc::add_k), 0, 0, 0xFFFFFFFFu,      // 12
                                 word(bc::jump), 18,                      // 16
                                 word(bc::move), 4, 1,                    // 18
                                 word(bc::move), 1, 2,                    // 21
                                 word(bc::move), 2, 3,                    // 24
                                 word(bc::move_jump), 3, 4, 0,            // 27
                                 word(bc::ret), 3, 1, 2, 3},              // 31
                                5, 4, 0, "rotate");
  r.p.main = r.add({word(bc::konst), 0, 1, 0, word(bc::konst), 1, 0, 0, word(bc::start), 2, 0, 1, 1,     // 0
                    word(bc::konst), 3, 20000, 0, word(bc::konst), 4, 3, 0, word(bc::konst), 5, 5, 0,   // 13
                    word(bc::konst), 6, 7, 0,                                                           // 25
                    word(bc::call), rotate, 4, 3, 4, 5, 6, 3, 3, 4, 5,                                  // 29
                    word(bc::ret), 3, 3, 4, 5},                                                         // 40
                   7, 0, 0, "main");
  uint64_t expected[3] = {0, 0, 0};
  for (bool compiled : {false, true}) {
    SCOPED_TRACE(compiled ? "compiled" : "interpreted");
    machine::interpreting options;
    options.interpret = !compiled;
    machine::interpreter m = r.machine(options);
    ASSERT_EQ(m.run({}), halt::none);
    if (compiled) {
      EXPECT_NE(m.jit_table[rotate], 0u);
      EXPECT_EQ(std::vector<uint64_t>(m.results, m.results + 3), std::vector<uint64_t>(expected, expected + 3));
    } else {
      std::copy(m.results, m.results + 3, expected);
    }
    m.close();
  }
}

// With threads, a system call gives up the turn while it runs, even one the
// machine does not serve, so a program can yield with any call; clone, fork
// and vfork keep it. Main's calls are made by hand while a strand is
// started, and the ticket being served shows whether the turn went round.
TEST(Threads, SystemCallsGiveUpTheTurnButCloneKeepsIt) {
  raw_program r;
  r.add({word(bc::ret), 0}, 2, 1, 0, "done");
  add_main(r, {word(bc::ret), 0});
  machine::interpreter m = r.machine();
  ASSERT_EQ(m.begin(), halt::none);
  ASSERT_EQ(m.start_thread(1, 0, 0), 1u);
  struct row {
    uint64_t number;
    bool yields;
  } rows[] = {{56, false}, {57, false}, {58, false}, {24, true}, {39, true}, {1, true}};
  for (const row& c : rows) {
    SCOPED_TRACE(c.number);
    const uint32_t before = m.threads->serving.load();
    uint64_t result = 0;
    EXPECT_EQ(m.system_call(c.number, 3, 0, 0, result), halt::none);
    EXPECT_EQ(result, uint64_t(-38));
    EXPECT_EQ(m.threads->serving.load() != before, c.yields);
  }
  EXPECT_EQ(m.end_threads(halt::none), halt::none);
  EXPECT_EQ(m.threads, nullptr);
  m.close();
}

// A strand still inside a system call when the run ends outlives the
// machine: closing gives back nothing it may use, and when its call
// returns it waits for a turn through nothing the closing gave back. Its
// write goes to a full pipe put in place of the standard error.
TEST(Threads, AStrandLeftRunningTouchesNothingClosed) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_EQ(::fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
  char fill[4096] = {};
  uint64_t filled = 0;
  for (ssize_t n; (n = ::write(ends[1], fill, sizeof fill)) > 0;) filled += static_cast<uint64_t>(n);
  ASSERT_EQ(::fcntl(ends[1], F_SETFL, 0), 0);
  const int saved = ::dup(2);
  ASSERT_EQ(::dup2(ends[1], 2), 2);

  raw_program r;
  r.p.globals = 16;
  // The strand sets global 8, then writes global 0's first byte, 'q', to
  // descriptor 2; main returns once global 8 is set.
  r.add({word(bc::global), 1, 0, word(bc::store_k8), 1, 0, 'q', word(bc::konst), 2, 1, 0, word(bc::konst), 3, 2, 0,
         word(bc::store_k64), 1, 8, 1, 0, word(bc::syscall), 4, 2, 3, 1, 2, 2, 2, 2, word(bc::ret), 0},
        5, 1, 0, "writer");
  add_main(r, {word(bc::global), 3, 8, word(bc::load_i64), 4, 3, 0, word(bc::jump_eq_k), 4, 0, 16, word(bc::ret), 1,
               2});
  // The record lives in storage the test spoils after closing it.
  alignas(machine::interpreter) static unsigned char storage[sizeof(machine::interpreter)];
  auto* m = new (storage) machine::interpreter(r.machine());
  const halt h = m->run({});
  const bool left = m->threads != nullptr;
  m->close();
  m->~interpreter();
  std::memset(storage, 0xFF, sizeof storage);

  // Draining the pipe lets the write end.
  std::vector<char> drained(filled + 1);
  uint64_t got = 0;
  ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
  // The last byte comes once the strand's write ends; wait for it, but not
  // for ever.
  for (int tries = 0; got < filled + 1 && tries < 500; ++tries) {
    ssize_t n = ::read(ends[0], drained.data() + got, drained.size() - got);
    if (n > 0) {
      got += static_cast<uint64_t>(n);
    } else {
      platform::sleep_ms(10);
    }
  }
  platform::sleep_ms(50);
  ::dup2(saved, 2);
  ::close(saved);
  ::close(ends[0]);
  ::close(ends[1]);
  EXPECT_EQ(h, halt::none);
  EXPECT_TRUE(left) << "the strand was still inside its call";
  ASSERT_EQ(got, filled + 1);
  EXPECT_EQ(drained[filled], 'q') << "its bytes were still the program's when the call read them";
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
