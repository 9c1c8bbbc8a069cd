// Early exits in whole built functions: where the entry tests parameters
// and returns a value made of parameters and constants alone, that test
// and that return come before the frame is built, reading the parameters
// where they arrive; what may stop the program, read memory or needs the
// frame keeps the frame first.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "built_listing.h"
#include "compiler/optimizer/optimizer.h"

namespace {

using compiler::emitter_test::lowered;

// Three recursive functions whose entries test their parameters.
constexpr const char* recursive = R"(
def fib(n: i64): i64 {
  if n < 2 { return n; }
  return fib(n - 1) + fib(n - 2);
}
def ack(m: i64, n: i64): i64 {
  if m == 0 { return n + 1; }
  if n == 0 { return ack(m - 1, 1); }
  return ack(m - 1, ack(m, n - 1));
}
def tak(x: i64, y: i64, z: i64): i64 {
  if y >= x { return z; }
  return tak(tak(x - 1, y, z), tak(y - 1, z, x), tak(z - 1, x, y));
}
)";

// The instructions of each function of the names up to and with its first
// `push %rbp`, jump targets masked, selected at level 1, which inlines
// nothing.
std::map<std::string, std::string> openings(const std::string& text, const std::vector<std::string>& names,
                                            uint32_t level = 1) {
  lowered p(text, compiler::lowering{.level = level});
  p.lw->optimize();
  std::map<std::string, std::string> out = built_listing::listings(p, names);
  for (auto& [name, listing] : out) {
    std::string kept;
    size_t at = 0;
    while (at < listing.size()) {
      const size_t end = listing.find('\n', at);
      std::string line = listing.substr(at, end - at);
      at = end == std::string::npos ? listing.size() : end + 1;
      if (line[0] == 'j') line = line.substr(0, line.find(' '));
      kept += line + "\n";
      if (line == "push %rbp") break;
    }
    listing = kept;
  }
  return out;
}

TEST(EarlyExits, TheTestAndTheReturnComeBeforeTheFrame) {
  if (objdump_oracle::find_objdump().empty()) GTEST_SKIP() << "no objdump";
  const std::map<std::string, std::string> code = openings(std::string(recursive) + R"(
def masked(depth: i64, seed: u64): u64 {
  if depth == 0 { return seed & 255; }
  return masked(depth - 1, seed ^ (seed << 7)) + masked(depth - 1, seed >> 9);
}
def rest(depth: i64, seed: u64): u64 {
  if depth == 0 { return seed % 251; }
  return rest(depth - 1, seed ^ (seed >> 7)) * rest(depth - 1, seed + 3);
}
var seen: i64 = 0;
def visit(n: i64): void {
  if n == 0 { return; }
  seen += n;
  visit(n - 1);
  visit(n - 1);
}
def main(): void {
  visit(3);
  exit((fib(9) + ack(2, 2) + tak(6, 3, 1) + masked(4, 9) as i64 + rest(3, 5) as i64 + seen) as u8);
}
)",
                                                           {"fib", "ack", "tak", "masked", "rest", "visit"});
  ASSERT_EQ(code.size(), 6u);
  const std::map<std::string, std::string> want = {
      {"fib", "cmp $0x2,%rdi\njge\nmov %rdi,%rax\nret\npush %rbp\n"},
      {"ack", "test %rdi,%rdi\njne\nlea 0x1(%rsi),%rax\nret\npush %rbp\n"},
      {"tak", "cmp %rsi,%rdi\njg\nmov %r8,%rax\nret\npush %rbp\n"},
      {"masked", "test %rdi,%rdi\njne\nmov %rsi,%rax\nand $0xff,%rax\nret\npush %rbp\n"},
      {"visit", "test %rdi,%rdi\njne\nret\npush %rbp\n"},
  };
  for (const auto& [name, listing] : want) EXPECT_EQ(code.at(name), listing) << name;
  // The division by a constant multiplies; nothing divides.
  const std::string& rest = code.at("rest");
  EXPECT_EQ(rest.substr(0, rest.find("jne") + 4), "test %rdi,%rdi\njne\n") << rest;
  EXPECT_NE(rest.find("mul"), std::string::npos) << rest;
  EXPECT_EQ(rest.find("div"), std::string::npos) << rest;
  EXPECT_NE(rest.find("ret\npush %rbp\n"), std::string::npos) << rest;
}

TEST(EarlyExits, WhatMayStopReadOrNeedTheFrameKeepsTheFrameFirst) {
  if (objdump_oracle::find_objdump().empty()) GTEST_SKIP() << "no objdump";
  const std::map<std::string, std::string> code = openings(R"(
def share(total: i64, parts: i64): i64 {
  val each := total / parts;
  if parts > 100 { return total; }
  return each + share(total - 1, parts + 1);
}
def first(p: *i64, n: i64): i64 {
  if n == 0 { return p[0]; }
  return first(p, n - 1) + 1;
}
def seventh(a: i64, b: i64, c: i64, d: i64, e: i64, f: i64, g: i64): i64 {
  if a == 0 { return g; }
  return seventh(a - 1, b, c, d, e, f, g + 1) + 1;
}
def called(n: i64): i64 {
  if n == 0 { return seventh(1, 2, 3, 4, 5, 6, 7); }
  return called(n - 1) * 2;
}
def main(): void {
  var x: i64 = 4;
  exit((share(10, 99) + first(&x, 2) + called(2)) as u8);
}
)",
                                                           {"share", "first", "seventh", "called"});
  ASSERT_EQ(code.size(), 4u);
  for (const auto& [name, listing] : code) EXPECT_EQ(listing.substr(0, 10), "push %rbp\n") << name << ":\n" << listing;
}

// Unoptimized code keeps its one frame shape.
TEST(EarlyExits, NoneAtLevelZero) {
  if (objdump_oracle::find_objdump().empty()) GTEST_SKIP() << "no objdump";
  const std::map<std::string, std::string> code = openings(R"(
def fib(n: i64): i64 {
  if n < 2 { return n; }
  return fib(n - 1) + fib(n - 2);
}
def main(): void { exit(fib(5) as u8); }
)",
                                                           {"fib"}, 0);
  ASSERT_EQ(code.size(), 1u);
  EXPECT_EQ(code.at("fib").substr(0, 10), "push %rbp\n") << code.at("fib");
}

}  // namespace

// What comes before each call in the function, up to the instruction
// after the previous call or the function's start; jump targets masked.
std::vector<std::string> before_calls(const std::string& listing) {
  std::vector<std::string> out;
  std::string run;
  size_t at = 0;
  while (at < listing.size()) {
    const size_t end = listing.find('\n', at);
    std::string line = listing.substr(at, end - at);
    at = end == std::string::npos ? listing.size() : end + 1;
    if (line.rfind("call", 0) == 0) {
      out.push_back(run);
      run.clear();
      continue;
    }
    if (line[0] == 'j') line = line.substr(0, line.find(' '));
    run += line + "\n";
  }
  return out;
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// At -O2 a call of a function with an early exit makes the exit's test
// itself and, where it holds, jumps to the exit's value made out of line
// instead of calling; a call of a function whose exit returns nothing
// jumps past the call.
TEST(EarlyExits, CallSitesTestTheCalleesExitAtLevelTwo) {
  if (objdump_oracle::find_objdump().empty()) GTEST_SKIP() << "no objdump";
  const std::string text = std::string(recursive) + R"(
var seen: i64 = 0;
def visit(n: i64): void {
  if n == 0 { return; }
  seen += n;
  visit(n - 1);
  visit(n - 2);
}
def pick(n: i64): i64 {
  if n > 100 { exit(fib(n - 90) as u8); }
  return fib(n) + 1;
}
def main(): void {
  visit(3);
  exit((fib(9) + ack(2, 2) + tak(6, 3, 1) + seen + pick(7)) as u8);
}
)";
  const std::vector<std::string> names = {"fib", "ack", "tak", "visit", "pick"};
  const std::map<std::string, std::string> tests = {
      {"fib", "cmp $0x2,%rdi\njl\n"},
      {"ack", "test %rdi,%rdi\nje\n"},
      {"tak", "cmp %rsi,%rdi\njle\n"},
      {"visit", "test %rdi,%rdi\nje\n"},
  };
  // The value, out of line, and the jump back to the call's result.
  const std::map<std::string, std::string> values = {
      {"fib", "mov %rdi,%rax\njmp\n"},
      {"ack", "lea 0x1(%rsi),%rax\njmp\n"},
      {"tak", "mov %r8,%rax\njmp\n"},
  };
  for (uint32_t level : {1u, 2u}) {
    lowered p(text, compiler::lowering{.level = level});
    p.lw->optimize();
    const std::map<std::string, std::string> code = built_listing::listings(p, names);
    ASSERT_EQ(code.size(), names.size());
    for (const auto& [name, test] : tests) {
      const std::vector<std::string> calls = before_calls(code.at(name));
      ASSERT_FALSE(calls.empty()) << name << ":\n" << code.at(name);
      for (const std::string& before : calls)
        EXPECT_EQ(ends_with(before, test), level == 2) << name << " at level " << level << ":\n" << code.at(name);
      if (values.count(name) != 0) {
        EXPECT_EQ(before_calls(code.at(name) + "call\n").back().find(values.at(name)) != std::string::npos, level == 2)
            << name << " at level " << level << ":\n" << code.at(name);
      }
    }
    // The call on the way to exit calls plainly, as do those of exit and
    // of the trap after it; fib's code inlined into pick tests first.
    if (level == 2) {
      const std::vector<std::string> calls = before_calls(code.at("pick"));
      const size_t tested = size_t(std::count_if(calls.begin(), calls.end(), [&](const std::string& before) {
        return ends_with(before, tests.at("fib"));
      }));
      EXPECT_GE(tested, 1u) << code.at("pick");
      EXPECT_EQ(calls.size() - tested, 3u) << code.at("pick");
    }
  }
}
