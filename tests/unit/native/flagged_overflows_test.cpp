// Checked 64-bit arithmetic in whole built functions: at every optimization
// level the overflow test, however the optimizer left it, is answered by
// the processor's overflow flag, with no division left in the code; and a
// test with any of its constants changed is no longer taken for one.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "../compiler/emitter/fixture.h"
#include "../objdump_oracle.h"
#include "built_listing.h"
#include "compiler/optimizer/optimizer.h"
#include "native/native/driver.h"
#include "native/native/overflows.h"

namespace {

using compiler::emitter_test::lowered;
using native::flagged_kind;

compiler::lowering checked_at(uint32_t level) {
  return compiler::lowering{.keep_locals = level == 0, .overflow_files = 1, .level = level};
}

// The disassembly of each function of the names, one instruction a line.
std::map<std::string, std::string> built(lowered& p, const std::vector<std::string>& names) {
  return built_listing::listings(p, names);
}

// Whether a line of the listing starts with the text.
bool has_line(const std::string& listing, const std::string& start) {
  return listing.rfind(start, 0) == 0 || listing.find("\n" + start) != std::string::npos;
}

// What the overflow checks of the function are recognised as, in order.
std::vector<flagged_kind> kinds_in(const compiler::intermediate::code& c) {
  std::vector<flagged_kind> kinds;
  for (uint32_t i = 1; i < c.insts.size(); ++i)
    if (c.insts[i].kind == compiler::intermediate::op::check && c.insts[i].aux == 29)
      kinds.push_back(native::flagged_operation(c, i).kind);
  return kinds;
}

const compiler::function& named(lowered& p, const std::string& name) {
  for (const compiler::function& f : p.lw->program.functions)
    if (f.name == name) return f;
  ADD_FAILURE() << "no function " << name;
  return p.lw->program.functions.front();
}

// Operands known only at run time; in loops, so that the optimizer hoists
// the parts of a test that the loop does not change, and with operands made
// of sums, so that it reads those in their place.
constexpr const char* program = R"(
def product(a: i64, b: i64): i64 { return a * b; }
def unsigned_product(a: u64, b: u64): u64 { return a * b; }
def sum(a: i64, b: i64): i64 { return a + b; }
def difference(a: i64, b: i64): i64 { return a - b; }
def by_constant(a: i64): i64 { return a * 600 + 31 * a; }
def triangle(i: i64, j: i64): i64 { return (i + j) * (i + j + 1); }
def rows(xs: *mut i64, n: i64, b: i64): i64 {
  var t: i64 = 0;
  for i in 0..n {
    for j in 0..n { t = t ^ (xs[i * n + j] * b); }
  }
  return t;
}
def main(): void {}
)";

const std::vector<std::string> names = {"product", "unsigned_product", "sum", "difference",
                                         "by_constant", "triangle", "rows"};

TEST(FlaggedOverflows, EveryLevelTestsTheFlagAndDividesNowhere) {
  if (objdump_oracle::find_objdump().empty()) GTEST_SKIP() << "no objdump";
  for (uint32_t level : {0u, 1u, 2u}) {
    compiler::lowering options = checked_at(level);
    options.everything = true;
    lowered p(program, options);
    p.lw->optimize();
    for (const std::string& name : names) {
      for (flagged_kind kind : kinds_in(named(p, name).body))
        EXPECT_NE(kind, flagged_kind::none) << name << " at -O" << level;
    }
    const std::map<std::string, std::string> code = built(p, names);
    ASSERT_EQ(code.size(), names.size());
    for (const auto& [name, listing] : code) {
      EXPECT_TRUE(has_line(listing, "jo "))  << name << " at -O" << level << ":\n" << listing;
      EXPECT_EQ(listing.find("div"), std::string::npos) << name << " at -O" << level << ":\n" << listing;
    }
    EXPECT_TRUE(has_line(code.at("product"), "imul ")) << code.at("product");
    EXPECT_TRUE(has_line(code.at("unsigned_product"), "mul ")) << code.at("unsigned_product");
  }
}

TEST(FlaggedOverflows, EachKindIsTheOperationTested) {
  lowered p(program, [] {
    compiler::lowering o = checked_at(1);
    o.everything = true;
    return o;
  }());
  p.lw->optimize();
  using k = flagged_kind;
  const std::map<std::string, std::vector<k>> expected = {
      {"product", {k::signed_product}},
      {"unsigned_product", {k::unsigned_product}},
      {"sum", {k::signed_sum}},
      {"difference", {k::signed_difference}},
      {"by_constant", {k::signed_product, k::signed_product, k::signed_sum}},
      {"triangle", {k::signed_sum, k::signed_sum, k::signed_product}},
  };
  for (const auto& [name, kinds] : expected) EXPECT_EQ(kinds_in(named(p, name).body), kinds) << name;
}

// Each constant a test compares with changed by one: the condition is then
// another function of the operands, and the check stays as it stands. (The
// product's shift count is left alone: by 2 in place of 1 its divisor is
// still never 0 and the test still right.)
TEST(FlaggedOverflows, AChangedTestIsNotTakenForOne) {
  compiler::lowering options = checked_at(0);
  options.everything = true;
  lowered p(program, options);
  p.lw->optimize();
  for (const char* name : {"product", "unsigned_product", "sum", "difference"}) {
    const compiler::intermediate::code& body = named(p, name).body;
    uint32_t check = 0;
    for (uint32_t i = 1; i < body.insts.size(); ++i)
      if (body.insts[i].kind == compiler::intermediate::op::check && body.insts[i].aux == 29) check = i;
    ASSERT_NE(check, 0u) << name;
    ASSERT_NE(native::flagged_operation(body, check).kind, flagged_kind::none) << name;
    uint32_t changed = 0;
    std::vector<uint8_t> compared(body.origins.size(), 0);
    for (uint32_t i = 1; i < check; ++i) {
      using compiler::intermediate::op;
      const op kind = body.insts[i].kind;
      if (kind != op::eq && kind != op::ne && kind != op::les && kind != op::leu) continue;
      for (uint32_t v : body.args_of(i)) compared[v] = 1;
    }
    for (uint32_t i = 1; i < check; ++i) {
      if (body.insts[i].kind != compiler::intermediate::op::iconst || !compared[body.insts[i].result]) continue;
      for (int64_t by : {1, -1}) {
        compiler::intermediate::code copy = body;
        copy.insts[i].imm += uint64_t(by);
        EXPECT_EQ(native::flagged_operation(copy, check).kind, flagged_kind::none)
            << name << ": constant " << int64_t(body.insts[i].imm) << " changed by " << by;
        ++changed;
      }
    }
    EXPECT_GT(changed, 0u) << name;
  }
}

}  // namespace
