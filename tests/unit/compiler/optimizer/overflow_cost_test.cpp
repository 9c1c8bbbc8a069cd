// The steps of overflow tests count for nothing in inlining's sizes: native
// code answers a test with one jump on the processor's flag. A checked
// function costs what it costs unchecked and one for each check, and a
// small checked function is inlined where it would be unchecked.
#include <gtest/gtest.h>

#include <string>

#include "../emitter/fixture.h"

namespace {

using compiler::emitter_test::lowered;
namespace ci = compiler::intermediate;

constexpr const char* program = R"(
def sum3(a: i64, b: i64, c: i64): i64 { return a + b + c; }
def square_gap(a: i64, b: i64): i64 { return (a + b) * (a - b); }
def triangle(i: i64, j: i64): f64 { return 1.0 / ((i + j) * (i + j + 1) + i + 1) as f64; }
def main(): void {
  var s: f64 = 0.0;
  for i in 0..100 {
    for j in 0..100 { s += triangle(i, j) + triangle(j, i) + (sum3(i, j, 1) + square_gap(j, i)) as f64; }
  }
  exit((s as i64 % 256) as u8);
}
)";

uint32_t function_named(const lowered& p, const std::string& name) {
  for (uint32_t f = 0; f < p.lw->program.functions.size(); ++f)
    if (p.lw->program.functions[f].name == name) return f;
  ADD_FAILURE() << "no function " << name;
  return 0;
}

uint32_t overflow_checks(const ci::code& c) {
  uint32_t n = 0;
  for (ci::code_walk w = ci::code_walk::over(c); w.more(); w.next())
    n += c.insts[w.at].kind == ci::op::check && c.insts[w.at].aux == uint32_t(machine::halt::overflow) ? 1 : 0;
  return n;
}

TEST(OverflowCost, ATestCostsItsCheckAlone) {
  const compiler::lowering each{.everything = true, .level = 2};
  compiler::lowering checked = each;
  checked.overflow_files = 1;
  lowered with(program, checked), without(program, each);
  with.lw->optimize();
  without.lw->optimize();
  for (const char* name : {"sum3", "square_gap", "triangle"}) {
    const uint32_t f = function_named(with, name), g = function_named(without, name);
    const uint32_t checks = overflow_checks(with.lw->program.functions[f].body);
    EXPECT_GT(checks, 0u) << name;
    EXPECT_EQ(with.lw->inline_facts(f).cost, without.lw->inline_facts(g).cost + checks) << name;
    // Only a body without checks may skip looking for their steps.
    EXPECT_FALSE(with.lw->inline_facts(f).all_costed) << name;
    EXPECT_TRUE(without.lw->inline_facts(g).all_costed) << name;
  }
}

TEST(OverflowCost, SmallCheckedFunctionsAreInlined) {
  lowered p(program, compiler::lowering{.overflow_files = 1, .level = 2});
  p.lw->optimize();
  const ci::code& body = p.lw->program.functions[function_named(p, "main")].body;
  uint32_t calls = 0;
  for (ci::code_walk w = ci::code_walk::over(body); w.more(); w.next()) calls += body.insts[w.at].kind == ci::op::call;
  EXPECT_EQ(calls, 0u);
  EXPECT_GT(overflow_checks(body), 0u);
}

}  // namespace
