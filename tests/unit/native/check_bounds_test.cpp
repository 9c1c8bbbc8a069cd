// Checks that the bounds of their operands show cannot fail are left out of
// built code: sums and products of loop counters with constant bounds, and
// indexes counted below their array's length, and narrow sums of bounded
// values. One step past a bound, or a bound known only at run time, and the
// check stays.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "../compiler/emitter/fixture.h"
#include "../objdump_oracle.h"
#include "built_listing.h"

namespace {

using compiler::emitter_test::lowered;

constexpr const char* program = R"(
def rows(xs: *mut i64): i64 {
  var t: i64 = 0;
  for i in 0..1000 {
    for j in 0..1000 { t = t ^ xs[i * 1000 + j]; }
  }
  return t;
}
def triangles(): i64 {
  var t: i64 = 0;
  for i in 0..3000 {
    for j in 0..3000 { t = t ^ ((i + j) * (i + j + 1) / 2 + i + 1); }
  }
  return t;
}
def to_the_top(): i64 {
  var t: i64 = 0;
  for i in 0..5 { t = t ^ (9223372036854775803 + i); }
  return t;
}
def past_the_top(): i64 {
  var t: i64 = 0;
  for i in 0..5 { t = t ^ (9223372036854775804 + i); }
  return t;
}
def runs_to(n: i64): i64 {
  var t: i64 = 0;
  for i in 0..n { t = t ^ (i * 3); }
  return t;
}
def doubling(): i64 {
  var t: i64 = 0;
  var i: i64 = 1;
  while i < 1000 {
    t = t ^ (i + 5);
    i = i * 2;
  }
  return t;
}
def indexed(): i64 {
  var xs: i64[10];
  for i in 0..10 { xs[i] = i; }
  var t: i64 = 0;
  for i in 0..10 { t = t ^ xs[i]; }
  return t;
}
def one_past(): i64 {
  var xs: i64[10];
  for i in 0..10 { xs[i] = i; }
  var t: i64 = 0;
  for i in 0..11 { t = t ^ xs[i]; }
  return t;
}
def narrow(xs: *mut i32): i32 {
  var t: i32 = 0;
  for i in 0..1000 { t = t ^ (xs[i] % 100 + 7); }
  return t;
}
def narrow_whole(xs: *mut i32): i32 {
  var t: i32 = 0;
  for i in 0..1000 { t = t ^ (xs[i] + 7); }
  return t;
}
def main(): void {}
)";

TEST(CheckBounds, ChecksThatCannotFailAreLeftOut) {
  if (objdump_oracle::find_objdump().empty()) GTEST_SKIP() << "no objdump";
  struct expected {
    const char* name;
    const char* test;  // the jump to the check's trap
    bool kept;
  };
  const std::vector<expected> cases = {
      {"rows", "jo ", false},         {"triangles", "jo ", false}, {"to_the_top", "jo ", false},
      {"past_the_top", "jo ", true},  {"runs_to", "jo ", true},    {"doubling", "jo ", true},
      {"indexed", "jae ", false},     {"one_past", "jae ", true},  {"narrow", "jne ", false},
      {"narrow_whole", "jne ", true},
  };
  std::vector<std::string> names;
  for (const expected& e : cases) names.push_back(e.name);
  for (uint32_t level : {1u, 2u}) {
    lowered p(program, compiler::lowering{.everything = true, .overflow_files = 1, .level = level});
    p.lw->optimize();
    const std::map<std::string, std::string> code = built_listing::listings(p, names);
    ASSERT_EQ(code.size(), cases.size());
    for (const expected& e : cases) {
      const std::string& listing = code.at(e.name);
      const bool found = listing.rfind(e.test, 0) == 0 || listing.find(std::string("\n") + e.test) != std::string::npos;
      EXPECT_EQ(found, e.kept) << e.name << " at -O" << level << ":\n" << listing;
    }
  }
}

}  // namespace
