#include <gtest/gtest.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "machine_fixture.h"

namespace {

using namespace test_machine;

// A function that returns its first argument.
std::vector<uint32_t> identity() { return {word(bc::ret), 1, 0}; }

TEST(Machine, SetUp) {
  raw_program r;
  r.add(identity(), 2, 1);
  r.p.globals = 1024;
  machine::interpreter plain = r.machine();
  EXPECT_EQ(plain.stack_end - plain.stack, 1024 * 1024);
  EXPECT_EQ(plain.top, plain.stack);
  EXPECT_EQ(plain.globals_room, 1032u);
  EXPECT_EQ(plain.budget, uint64_t(1) << 24);
  EXPECT_TRUE(plain.jit_on);
  ASSERT_EQ(plain.routines.size(), 1u);
  EXPECT_EQ(plain.routines[0].plain, 1u);
  machine::interpreting options;
  options.evaluating = true;
  EXPECT_EQ(r.machine(options).globals_room, uint64_t(64) * 1024 * 1024);
}

TEST(Machine, ConstantData) {
  raw_program r;
  r.add(identity(), 2, 1);
  compiler::datum empty, first, later;
  first.bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  first.relocations.push_back({8, 2, 3});  // the address of the later datum, plus 3
  later.bytes = {42};
  r.p.data = {empty, first, later};
  machine::interpreter m = r.machine();
  ASSERT_EQ(m.data.size(), 3u);
  EXPECT_NE(m.data[0], m.data[1]);
  for (int k = 0; k < 16; ++k) EXPECT_EQ(m.data[0][k], 0);
  uint64_t address;
  std::memcpy(&address, m.data[1] + 8, 8);
  EXPECT_EQ(address, reinterpret_cast<uint64_t>(m.data[2]) + 3);
  EXPECT_EQ(m.data[1][0], 1);
  EXPECT_EQ(m.data[2][0], 42);
  EXPECT_EQ(m.data[2][1], 0);
}

TEST(Machine, FramesMustFitTheStack) {
  machine::interpreting small;
  small.stack = 64;
  {
    raw_program r;
    uint32_t f = r.add(identity(), 10, 1);  // 80 bytes
    machine::interpreter m = r.machine(small);
    uint64_t one[1] = {1};
    EXPECT_EQ(m.invoke(f, one), halt::stack_overflow);
    EXPECT_TRUE(m.trace.empty());
  }
  {
    raw_program r;
    uint32_t f = r.add(identity(), 2, 1);
    r.p.functions[f].assembled_code().frame = 8 * 1024 * 1024 + 16;
    machine::interpreter m = r.machine();
    EXPECT_EQ(m.invoke(f, {}), halt::stack_overflow);
  }
  // A callee whose frame ends exactly at the end of the stack runs; a stack
  // any smaller cannot hold it.
  for (uint64_t size : {64u, 63u}) {
    raw_program r;
    uint32_t callee = r.add({word(bc::konst), 1, 5, 0, word(bc::ret), 1, 1}, 4);
    uint32_t caller = r.add({word(bc::call), callee, 0, 1, 2, word(bc::ret), 1, 2}, 4);
    machine::interpreting options;
    options.stack = size;
    machine::interpreter m = r.machine(options);
    halt h = m.invoke(caller, {});
    if (size == 64) {
      EXPECT_EQ(h, halt::none);
      EXPECT_EQ(m.results[0], 5u);
    } else {
      EXPECT_EQ(h, halt::stack_overflow);
      EXPECT_EQ(m.trace.size(), 1u);
    }
    EXPECT_EQ(m.calls.used, 0u);
    EXPECT_EQ(m.top, m.stack);
  }
}

TEST(Machine, CallsPassArgumentsAndResults) {
  raw_program r;
  // sum(a, b) returns a + b and a - b.
  uint32_t sum = r.add({word(bc::add), 2, 0, 1, word(bc::sub), 3, 0, 1, word(bc::ret), 2, 2, 3}, 5, 2);
  // main(x) calls sum(x, 10) twice, the second time from its results.
  uint32_t main = r.add({word(bc::konst), 1, 10, 0,                          // 0
                         word(bc::call), sum, 2, 0, 1, 2, 2, 3,              // 4
                         word(bc::call), sum, 2, 2, 3, 2, 4, 5,              // 12
                         word(bc::ret), 3, 4, 5, 0},
                        7, 1);
  machine::interpreter m = r.machine();
  uint64_t x[1] = {7};
  m.results[2] = 77;
  ASSERT_EQ(m.invoke(main, x), halt::none);
  // (17, -3), then (14, 20).
  EXPECT_EQ(m.results[0], 14u);
  EXPECT_EQ(m.results[1], 20u);
  EXPECT_EQ(m.results[2], 7u);
  EXPECT_EQ(m.calls.used, 0u);
  EXPECT_EQ(m.top, m.stack);

  // Two words at the outermost return leave the third result as it was.
  m.results[2] = 77;
  ASSERT_EQ(m.invoke(sum, std::vector<uint64_t>{5, 3}), halt::none);
  EXPECT_EQ(m.results[0], 8u);
  EXPECT_EQ(m.results[1], 2u);
  EXPECT_EQ(m.results[2], 77u);
}

TEST(Machine, MoreThanThreeWordsDoNotFitTheOutermostReturn) {
  raw_program r;
  uint32_t f = r.add({word(bc::ret), 4, 0, 0, 0, 0}, 2, 1);
  machine::interpreter m = r.machine();
  m.results[0] = m.results[1] = m.results[2] = 9;
  EXPECT_EQ(m.invoke(f, std::vector<uint64_t>{1}), halt::unsupported);
  EXPECT_EQ(m.results[0], 9u);
}

TEST(Machine, ReturnWordsBeyondTheCallersResultCellsAreDropped) {
  raw_program r;
  // The callee returns three words where the caller takes one; the words
  // after the call's one result cell are code, not cells.
  uint32_t callee = r.add({word(bc::konst), 0, 4, 0, word(bc::ret), 3, 0, 0, 0}, 2);
  uint32_t caller = r.add({word(bc::call), callee, 0, 1, 1, word(bc::ret), 1, 1}, 2);
  machine::interpreter m = r.machine();
  ASSERT_EQ(m.invoke(caller, {}), halt::none);
  EXPECT_EQ(m.results[0], 4u);
}

TEST(Machine, CallsThroughValuesAndTraits) {
  raw_program r;
  // A closure adding its environment word to its argument.
  uint32_t closure = r.add({word(bc::add), 2, 0, 1, word(bc::ret), 1, 2}, 4, 1);
  r.p.functions[closure].closure = true;
  // A method whose receiver takes two words: the receiver and its owner word.
  uint32_t method = r.add({word(bc::sub), 3, 0, 1, word(bc::ret), 1, 3}, 5, 0);
  r.p.functions[method].assembled_code().params = {{false, 2, 0, 0}, {false, 1, 16, 0}};
  compiler::vtable v;
  v.functions = {compiler::no_id, method};
  v.owners = {0, 3};
  r.p.vtables.push_back(v);
  uint32_t by_value = r.add({word(bc::call_value), 0, 3, 0, 1, 2, 1, 3, word(bc::ret), 1, 3}, 5, 3);
  uint32_t by_trait = r.add({word(bc::call_trait), 0, 1, 3, 0, 1, 2, 1, 3, word(bc::ret), 1, 3}, 5, 3);
  uint32_t empty_slot = r.add({word(bc::call_trait), 0, 0, 2, 0, 1, 0, word(bc::ret), 0}, 5, 3);
  machine::interpreter m = r.machine();
  // Function value closure + 1, environment 30, argument 12.
  ASSERT_EQ(m.invoke(by_value, std::vector<uint64_t>{closure + 1, 30, 12}), halt::none);
  EXPECT_EQ(m.results[0], 42u);
  EXPECT_EQ(m.invoke(by_value, std::vector<uint64_t>{0, 30, 12}), halt::null_reference);
  EXPECT_EQ(m.invoke(by_value, std::vector<uint64_t>{m.routines.size() + 1, 30, 12}), halt::null_reference);
  // Receiver 50 in vtable 0, slot 1: the method gets 50 and the owner word 3.
  ASSERT_EQ(m.invoke(by_trait, std::vector<uint64_t>{50, 0, 12}), halt::none);
  EXPECT_EQ(m.results[0], 47u);
  EXPECT_EQ(m.invoke(by_trait, std::vector<uint64_t>{50, 1, 12}), halt::null_reference);
  EXPECT_EQ(m.invoke(empty_slot, std::vector<uint64_t>{50, 0, 12}), halt::null_reference);
}

TEST(Machine, CalleesWithoutBytecodeDoNotRun) {
  raw_program r;
  uint32_t empty = r.add({}, 2);
  uint32_t caller = r.add({word(bc::call), empty, 0, 0, word(bc::ret), 0}, 2);
  uint32_t beyond = r.add({word(bc::call), 99, 0, 0, word(bc::ret), 0}, 2);
  machine::interpreter m = r.machine();
  EXPECT_EQ(m.invoke(caller, {}), halt::unsupported);
  EXPECT_EQ(m.invoke(empty, {}), halt::unsupported);
  EXPECT_EQ(m.invoke(beyond, {}), halt::null_reference);
}

TEST(Machine, NoStepIsCountedBeforeTheCalleeIsFound) {
  raw_program r;
  uint32_t f = r.add({word(bc::call_value), 0, 2, 0, 1, 0, word(bc::ret), 0}, 2, 2);
  uint32_t g = r.add({word(bc::jump), 2, word(bc::call), f, 2, 0, 1, 0, word(bc::ret), 0}, 2, 2);
  machine::interpreting options;
  options.steps = 100;
  machine::interpreter m = r.machine(options);
  m.budget = 100;
  EXPECT_EQ(m.invoke(f, std::vector<uint64_t>{0, 0}), halt::null_reference);
  EXPECT_EQ(m.budget, 100u);
  // A jump and a call count one step each.
  EXPECT_EQ(m.invoke(g, std::vector<uint64_t>{0, 0}), halt::null_reference);
  EXPECT_EQ(m.budget, 98u);
}

TEST(Machine, MemoryParametersAndResults) {
  raw_program r;
  // The callee gets 16 bytes copied to frame byte 0 and returns them
  // through memory, swapped.
  uint32_t callee = r.add({word(bc::cell), 2, 0,                                       // 0
                           word(bc::load_i64), 3, 2, 0, word(bc::load_i64), 4, 2, 8,    // 3
                           word(bc::store_64), 2, 0, 4, word(bc::store_64), 2, 8, 3,    // 11
                           word(bc::ret_memory), 2},
                          6);
  machine::bytecode& b = r.p.functions[callee].assembled_code();
  b.params = {{true, 0, 0, 16}};
  b.returned = 16;
  // The caller passes its argument's address and the result's.
  uint32_t caller = r.add({word(bc::call), callee, 2, 0, 1, 0, word(bc::ret), 0}, 2, 2);
  machine::interpreter m = r.machine();
  uint64_t in[2] = {1, 2}, out[2] = {0, 0};
  ASSERT_EQ(m.invoke(caller, std::vector<uint64_t>{reinterpret_cast<uint64_t>(in), reinterpret_cast<uint64_t>(out)}),
            halt::none);
  EXPECT_EQ(out[0], 2u);
  EXPECT_EQ(out[1], 1u);
  EXPECT_EQ(in[0], 1u);
  // A destination below the null limit halts rather than write there.
  EXPECT_EQ(m.invoke(caller, std::vector<uint64_t>{reinterpret_cast<uint64_t>(in), 64}), halt::null_reference);
}

TEST(Machine, CellsFromCellsToZeroedAreClearedAtEntry) {
  raw_program r;
  // The callee reads its memory cell, then dirties it.
  uint32_t callee = r.add({word(bc::cell), 0, 16, word(bc::load_i64), 1, 0, 0, word(bc::store_64), 0, 0, 0,
                           word(bc::ret), 1, 1},
                          2, 0, 16);
  r.p.functions[callee].assembled_code().zeroed = 32;
  uint32_t caller = r.add({word(bc::call), callee, 0, 1, 0, word(bc::call), callee, 0, 1, 1, word(bc::add), 0, 0, 1,
                           word(bc::ret), 1, 0},
                          2);
  machine::interpreter m = r.machine();
  ASSERT_EQ(m.invoke(caller, {}), halt::none);
  EXPECT_EQ(m.results[0], 0u);
}

TEST(Machine, EndlessRecursionOverflowsTheMachineStack) {
  raw_program r;
  uint32_t f = r.add({word(bc::call), 0, 0, 0, word(bc::ret), 0}, 4, 0, 0, "down");
  machine::interpreter m = r.machine();
  EXPECT_EQ(m.invoke(f, {}), halt::stack_overflow);
  // Every record of the 8 MiB of 32-byte frames is in the trace.
  EXPECT_EQ(m.trace.size(), 8u * 1024 * 1024 / 32);
  EXPECT_EQ(m.trace.front().function, "down");
  EXPECT_EQ(m.calls.used, 0u);
  EXPECT_GE(m.calls.capacity(), 8u * 1024 * 1024 / 32);
}

TEST(Machine, CallStackGrowth) {
  machine::call_stack s;
  s.append({});
  EXPECT_EQ(s.capacity(), 64u);
  for (int k = 1; k < 65; ++k) s.append({uint32_t(k)});
  EXPECT_EQ(s.capacity(), 128u);
  EXPECT_EQ(s.data[64].function, 64u);
}

TEST(Machine, StepLimits) {
  raw_program r;
  uint32_t loop = r.add({word(bc::konst), 0, 0, 0, word(bc::add_k_jump), 0, 0, 1, 4}, 2);
  r.p.main = loop;
  {
    machine::interpreting options;
    options.evaluating = true;
    machine::interpreter m = r.machine(options);
    EXPECT_EQ(m.invoke(loop, std::vector<uint64_t>{0}), halt::evaluation_limit);
    EXPECT_EQ(m.stack[0], uint64_t(1) << 24);
  }
  // Interpreted and compiled alike; the compiled loop's counter, held in a
  // register, is back in its cell when the machine stops.
  for (bool interpret : {true, false}) {
    machine::interpreting options;
    options.steps = 1000;
    options.interpret = interpret;
    machine::interpreter m = r.machine(options);
    EXPECT_EQ(m.run({}), halt::step_limit);
    EXPECT_EQ(m.stack[0], 1000u);
    EXPECT_EQ(m.jit_on, !interpret);
  }
}

TEST(Machine, RunsAProgram) {
  raw_program r;
  // The globals initializer stores 5 at global byte 8; main adds the
  // argument count, the first argument's length and that global.
  uint32_t init = r.add({word(bc::global), 0, 0, word(bc::store_k32), 0, 8, 5, word(bc::ret), 0}, 2);
  uint32_t main = r.add({word(bc::load_i64), 2, 0, 8, word(bc::add), 2, 2, 1, word(bc::global), 3, 0,
                         word(bc::load_i32), 3, 3, 8, word(bc::add), 2, 2, 3, word(bc::ret), 1, 2},
                        5);
  r.p.functions[main].assembled_code().params = {{false, 2, 0, 0}};
  r.p.init = init;
  r.p.main = main;
  r.p.globals = 16;
  r.p.preset = {7};
  machine::interpreter m = r.machine();
  std::string_view arguments[2] = {"abc", "de"};
  ASSERT_EQ(m.run(arguments), halt::none);
  EXPECT_EQ(m.results[0], 2u + 3u + 5u);
  EXPECT_EQ(m.globals[0], 7);

  // With no arguments, main gets 0 and 0: it reads through address 0.
  EXPECT_EQ(m.run({}), halt::null_reference);
}

TEST(Machine, RunsEndTheirWay) {
  raw_program r;
  uint32_t main = r.add({word(bc::konst), 0, 3, 0, word(bc::exit), 0}, 2);
  r.p.main = main;
  machine::interpreter m = r.machine();
  EXPECT_EQ(m.run({}), halt::exited);
  EXPECT_EQ(m.status, 3);
  EXPECT_EQ(m.calls.used, 0u);
  EXPECT_TRUE(m.trace.empty());

  raw_program none;
  none.add(identity(), 2);
  machine::interpreter without = none.machine();
  without.trace.push_back({"old", "", 0, 0});
  EXPECT_EQ(without.run({}), halt::no_main);
  EXPECT_TRUE(without.trace.empty());

  // A halt of the globals initializer ends the run before main.
  raw_program failing;
  failing.p.init = failing.add({word(bc::abort)}, 2);
  failing.p.main = failing.add({word(bc::konst), 0, 3, 0, word(bc::exit), 0}, 2);
  machine::interpreter f = failing.machine();
  EXPECT_EQ(f.run({}), halt::aborted);
  EXPECT_EQ(f.status, 0);
}

TEST(Machine, FaultTexts) {
  static const char first[] = "first";
  static const char second[] = "second";
  raw_program r;
  uint32_t f = r.add({word(bc::fault), 0, 1}, 2, 2);
  machine::interpreter m = r.machine();
  EXPECT_EQ(m.invoke(f, std::vector<uint64_t>{reinterpret_cast<uint64_t>(first), 5}), halt::faulted);
  EXPECT_EQ(m.invoke(f, std::vector<uint64_t>{reinterpret_cast<uint64_t>(second), 6}), halt::faulted);
  EXPECT_EQ(m.fault_text, "first");
  EXPECT_EQ(m.why_text(halt::faulted), "first");
  m.fault_text.clear();
  EXPECT_EQ(m.invoke(f, std::vector<uint64_t>{0, 6}), halt::faulted);
  EXPECT_EQ(m.why_text(halt::faulted), "Program faulted.");
}

TEST(Machine, Retraits) {
  raw_program r;
  uint32_t f = r.add({word(bc::retrait), 1, 0, 0, word(bc::ret), 1, 1}, 2, 1);
  compiler::retrait t;
  t.vtables = {4, 9};
  r.p.retraits.push_back(t);
  machine::interpreter m = r.machine();
  ASSERT_EQ(m.invoke(f, std::vector<uint64_t>{1}), halt::none);
  EXPECT_EQ(m.results[0], 9u);
  EXPECT_EQ(m.invoke(f, std::vector<uint64_t>{2}), halt::null_reference);
}

}  // namespace
