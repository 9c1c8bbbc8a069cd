// Whole-program walks of the bodies: what they gather comes back in
// function order, the same whether the bodies were walked on one thread or
// shared out in runs over the crew.
#include <gtest/gtest.h>

#include "bytecode_fixture.h"

namespace {

namespace ci = compiler::intermediate;
using ci::op;

// Enough functions and instructions that the walk is shared out: function
// k calls k % 5 of the later functions after `padding` constants.
struct large_program : test_program::lowered {
  static constexpr uint32_t count = 300;
  static constexpr uint32_t padding = 400;
  uint32_t none = signature({}, empty);

  large_program() {
    for (uint32_t k = 0; k < count; ++k) {
      ci::builder b;
      for (uint32_t i = 0; i < padding; ++i) b.word(uint64_t(k) * padding + i);
      for (uint32_t c = 0; c < k % 5; ++c) b.effect(op::call, {}, callee(k, c));
      b.ret({});
      add(b, none, "f" + std::to_string(k));
    }
  }
  static uint32_t callee(uint32_t k, uint32_t c) { return (k + 1 + 7 * c) % count; }

  compiler::body_lists calls(uint32_t threads) {
    lw.options.threads = threads;
    return lw.gather_bodies([&](uint32_t f, std::vector<uint32_t>& into) {
      const ci::code& body = p.functions[f].body;
      for (ci::code_walk w = ci::code_walk::over(body); w.more(); w.next())
        if (body.insts[w.at].kind == op::call) into.push_back(body.insts[w.at].aux);
    });
  }
};

TEST(Gathering, ListsComeBackInFunctionOrderAtEveryThreadCount) {
  large_program t;
  const compiler::body_lists one = t.calls(1);
  ASSERT_EQ(one.starts.size(), large_program::count + 1);
  for (uint32_t k = 0; k < large_program::count; ++k) {
    std::vector<uint32_t> expected;
    for (uint32_t c = 0; c < k % 5; ++c) expected.push_back(large_program::callee(k, c));
    std::span<const uint32_t> got = one.of(k);
    EXPECT_EQ(std::vector<uint32_t>(got.begin(), got.end()), expected) << "function " << k;
  }
  for (uint32_t threads : {2u, 8u}) {
    const compiler::body_lists shared = t.calls(threads);
    EXPECT_EQ(shared.starts, one.starts) << threads << " threads";
    EXPECT_EQ(shared.items, one.items) << threads << " threads";
  }
}

TEST(Gathering, WhatMainReachesStaysAtEveryThreadCount) {
  // Function 1 is main; what it reaches, worked out here from the calls.
  std::vector<bool> reached(large_program::count, false);
  std::vector<uint32_t> todo{1};
  reached[1] = true;
  while (!todo.empty()) {
    const uint32_t k = todo.back();
    todo.pop_back();
    for (uint32_t c = 0; c < k % 5; ++c) {
      const uint32_t g = large_program::callee(k, c);
      if (!reached[g]) todo.push_back(g);
      reached[g] = true;
    }
  }
  std::string expected;
  for (uint32_t k = 0; k < large_program::count; ++k)
    if (reached[k]) expected += "f" + std::to_string(k) + " ";
  ASSERT_NE(expected, "f1 ");
  for (uint32_t threads : {1u, 8u}) {
    large_program t;
    t.p.main = 1;
    t.lw.options.threads = threads;
    t.lw.drop_unreached_functions();
    std::string kept;
    for (const compiler::function& f : t.p.functions)
      if (f.lowered) kept += f.name + " ";
    EXPECT_EQ(kept, expected) << threads << " threads";
  }
}

}  // namespace
