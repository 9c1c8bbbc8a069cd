// Programs in intermediate code, assembled and run the way `run` runs them.
#include <gtest/gtest.h>

#include <array>

#include "../compiler/bytecode_fixture.h"
#include "machine/machine.h"

namespace {

namespace ci = compiler::intermediate;
using ci::op;
using ci::vt;
using machine::halt;
using test_program::lowered;

constexpr vt one_word[1] = {vt::word};

// The callee travels as a function number beside the operands, so a call can be built before the
// function it names has been added.
uint32_t call(ci::builder& b, uint32_t function, std::initializer_list<uint32_t> args) {
  std::vector<uint32_t> operands(args);
  return b.value(op::call, operands, vt::word, function);
}

void ret(ci::builder& b, uint32_t v) { b.ret(std::array<uint32_t, 1>{v}); }

// fib(n) = n below 2, else fib(n - 1) + fib(n - 2); it is function `self`.
void add_fib(lowered& l, uint32_t self) {
  // The body calls itself by number before it has one, so the caller has to predict `self`; the
  // assertion at the end checks the guess. With 0, this must be the first function added.
  ci::builder b(one_word);
  uint32_t cursor = 0;
  uint32_t n = b.param(cursor);
  uint32_t small = b.new_block(), large = b.new_block();
  b.branch(b.binary(op::lts, n, b.word(2)), small, large);
  // Both blocks can be sealed at once, since the branch just built is the only way into either.
  b.seal(small);
  b.seal(large);
  b.switch_to(small);
  ret(b, n);
  b.switch_to(large);
  // For n = 2 the two calls are fib(1) = 1 and fib(0) = 0, which the branch above returns
  // unchanged, and their sum is 1.
  uint32_t a = call(b, self, {b.binary(op::sub, n, b.word(1))});
  uint32_t c = call(b, self, {b.binary(op::sub, n, b.word(2))});
  ret(b, b.binary(op::add, a, c));
  ASSERT_EQ(l.add_words(b, 1, "fib"), self);
}

// The sum of 0 up to n - 1.
uint32_t add_sum(lowered& l) {
  ci::builder b(one_word);
  uint32_t cursor = 0;
  uint32_t n = b.param(cursor);
  uint32_t i = b.variable(vt::word), s = b.variable(vt::word);
  b.assign(i, b.word(0));
  b.assign(s, b.word(0));
  uint32_t head = b.new_block(), body = b.new_block(), done = b.new_block();
  b.jump(head);
  b.switch_to(head);
  // The test comes before the first pass, so n = 0 goes straight to `done` with a sum of 0; n = 3
  // adds 0, 1 and 2.
  b.branch(b.binary(op::lts, b.read(i), n), body, done);
  b.seal(body);
  b.seal(done);
  b.switch_to(body);
  // The sum takes i before i is advanced; the other order would add 1 to n instead of 0 to n - 1.
  b.assign(s, b.binary(op::add, b.read(s), b.read(i)));
  b.assign(i, b.binary(op::add, b.read(i), b.word(1)));
  b.jump(head);
  // The loop head is entered from the start and from the end of the body, so it can be sealed only
  // after the jump back exists.
  b.seal(head);
  b.switch_to(done);
  ret(b, b.read(s));
  return l.add_words(b, 1, "sum");
}

// main() calls `callee` with `argument` and exits with its result.
uint32_t add_main(lowered& l, uint32_t callee, uint64_t argument) {
  ci::builder b;
  // A position holds the offset in its lower 32 bits, here 30, and a file number counted from 1
  // above them.
  b.pos = uint64_t(1) << 32 | 30;
  uint32_t v = call(b, callee, {b.word(argument)});
  b.effect(op::exit, std::array<uint32_t, 1>{v});
  // Control does not come back from exit, yet the block still needs an ending.
  b.unreachable();
  uint32_t main = l.add(b, l.signature({}, l.empty), "main");
  l.p.main = main;
  return main;
}

struct ran {
  halt stop;
  int32_t status;
  uint64_t result;
};

// The machine goes away on return, so the status and the first result are copied out with the
// halt.
ran run(lowered& l, uint32_t threads) {
  machine::interpreter m = l.machine({}, threads);
  halt h = m.run({});
  return {h, m.status, m.results[0]};
}

TEST(Programs, RecursiveFib) {
  lowered l;
  add_fib(l, 0);
  add_main(l, 0, 20);
  ran r = run(l, 1);
  EXPECT_EQ(r.stop, halt::exited);
  EXPECT_EQ(r.status, 6765);
}

TEST(Programs, CountingLoop) {
  lowered l;
  uint32_t sum = add_sum(l);
  machine::interpreter m = l.machine();
  ASSERT_EQ(m.invoke(sum, std::array<uint64_t, 1>{100000}), halt::none);
  // The sum is 4999950000, more than 32 bits can hold, so arithmetic cut to 32 bits would show
  // here.
  EXPECT_EQ(m.results[0], 100000ull * 99999 / 2);
}

TEST(Programs, ExitStatusIsTheSameAtEveryThreadCount) {
  for (uint32_t threads : {1u, 8u}) {
    lowered l;
    add_fib(l, 0);
    uint32_t sum = add_sum(l);
    add_main(l, sum, 10);
    // These copies are not called by main; they make the program larger without changing its
    // result, 0 + 1 + ... + 9 = 45.
    for (int k = 0; k < 20; ++k) add_sum(l);
    ran r = run(l, threads);
    EXPECT_EQ(r.stop, halt::exited) << threads;
    EXPECT_EQ(r.status, 45) << threads;
  }
}

TEST(Programs, EndlessRecursionIsAHaltNotACrash) {
  lowered l;
  // down(n) = down(n + 1) + 1, with no end.
  ci::builder b(one_word);
  uint32_t cursor = 0;
  uint32_t n = b.param(cursor);
  // The addition after the call keeps it from being the last step, so every level has to keep its
  // frame until the stack runs out.
  ret(b, b.binary(op::add, call(b, 0, {b.binary(op::add, n, b.word(1))}), b.word(1)));
  l.add_words(b, 1, "down");
  add_main(l, 0, 0);
  machine::interpreter m = l.machine();
  halt h = m.run({});
  EXPECT_EQ(h, halt::stack_overflow);
  ASSERT_GT(m.trace.size(), 100000u);
  EXPECT_EQ(m.trace.front().function, "down");
  EXPECT_EQ(m.trace.back().function, "main");
}

TEST(Programs, DivisionByZeroReportsItsCalls) {
  lowered l;
  // g(n) = 1 / n at offset 46 of the file; main calls g(0) at offset 23.
  ci::builder b(one_word);
  uint32_t cursor = 0;
  uint32_t n = b.param(cursor);
  b.pos = uint64_t(1) << 32 | 46;
  ret(b, b.binary(op::divs, b.word(1), n));
  uint32_t g = l.add_words(b, 1, "g");
  ci::builder m_body;
  // The position is set before the call is built, because it is the builder's current position
  // that the call takes on.
  m_body.pos = uint64_t(1) << 32 | 23;
  uint32_t v = call(m_body, g, {m_body.word(0)});
  ret(m_body, v);
  l.p.main = l.add(m_body, l.signature({}, l.word), "main");

  l.with_file("prog.quorel", "def main() {\n  let x = g(0)\n}\n\ndef g(n) {\n  1 / n\n}\n");
  machine::interpreter m = l.machine();
  halt h = m.run({});
  ASSERT_EQ(h, halt::division);
  std::string out;
  m.report(h, out);
  EXPECT_EQ(out,
            "quorel: runtime error: Division by zero.\n"
            "  at g (prog.quorel:6:5)\n"
            "  at main (prog.quorel:2:11)\n");
}

}  // namespace
