// Divisions by constants in whole built functions: their code, read back
// with objdump, holds no divide instruction, while a divisor known only at
// run time is still divided.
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

namespace {

using compiler::emitter_test::lowered;

// The disassembly of each function of the names, one instruction a line,
// selected at optimization level 1, which inlines nothing.
std::map<std::string, std::string> built(const std::string& text, const std::vector<std::string>& names) {
  lowered p(text, compiler::lowering{.level = 1});
  p.lw->optimize();
  return built_listing::listings(p, names);
}

TEST(BuiltDivisions, ConstantDivisorsTakeNoDivideInstruction) {
  if (objdump_oracle::find_objdump().empty()) GTEST_SKIP() << "no objdump";
  const std::map<std::string, std::string> code = built(R"(
def half(x: i64): i64 { return x / 2; }
def seventh(x: i64): i64 { return x / 7; }
def left_by_seven(x: i32): i32 { return x % 7; }
def tenth(x: u64): u64 { return x / 10; }
def by(x: i64, y: i64): i64 { return x / y; }
def main(): void { exit((half(9) + seventh(50) + (left_by_seven(9) as i64) + (tenth(30) as i64) + by(8, 2)) as u8); }
)", {"half", "seventh", "left_by_seven", "tenth", "by"});
  ASSERT_EQ(code.size(), 5u);
  for (const char* name : {"half", "seventh", "left_by_seven", "tenth"}) {
    const std::string& listing = code.at(name);
    EXPECT_EQ(listing.find("div"), std::string::npos) << name << ":\n" << listing;
  }
  EXPECT_NE(code.at("half").find("sar $0x1,"), std::string::npos) << code.at("half");
  EXPECT_NE(code.at("seventh").find("imul %"), std::string::npos) << code.at("seventh");
  EXPECT_NE(code.at("tenth").find("mul %"), std::string::npos) << code.at("tenth");
  EXPECT_NE(code.at("by").find("idiv %rsi"), std::string::npos) << code.at("by");
}

TEST(BuiltDivisions, ANumberBelow2To32ShrinkingRoundALoopTakesOneProduct) {
  if (objdump_oracle::find_objdump().empty()) GTEST_SKIP() << "no objdump";
  // u stays below 2^32 however often it goes round, so its quotients are
  // one 64-bit product and a shift: no multiply-high, no 64-bit multiplier.
  const std::map<std::string, std::string> code = built(R"(
def digits(x: u64): u64 {
  var sum: u64 = 0;
  var u := x as u32;
  while u != 0 {
    sum += (u % 36) as u64;
    u /= 36;
  }
  return sum;
}
def wide(x: u64): u64 {
  var sum: u64 = 0;
  var u := x;
  while u != 0 {
    sum += u % 36;
    u /= 36;
  }
  return sum;
}
def main(): void { exit((digits(1000) + wide(1000)) as u8); }
)", {"digits", "wide"});
  ASSERT_EQ(code.size(), 2u);
  const std::string& narrow = code.at("digits");
  EXPECT_EQ(narrow.find("mul %"), std::string::npos) << narrow;
  EXPECT_EQ(narrow.find("movabs"), std::string::npos) << narrow;
  EXPECT_NE(narrow.find("imul $0x38e38e39,"), std::string::npos) << narrow;
  EXPECT_NE(code.at("wide").find("mul %"), std::string::npos) << code.at("wide");
}

TEST(BuiltDivisions, ALoopDividingDownToZeroComparesTheDividend) {
  if (objdump_oracle::find_objdump().empty()) GTEST_SKIP() << "no objdump";
  // u / 10 != 0 exactly when u >= 10: the branch reads u, not the product.
  // A signed quotient keeps its test against 0.
  const std::map<std::string, std::string> code = built(R"(
def count(x: u64): u64 {
  var n: u64 = 0;
  var u := x;
  while u != 0 {
    n += 1;
    u /= 10;
  }
  return n;
}
def signed_count(x: i64): i64 {
  var n: i64 = 0;
  var v := x;
  while v != 0 {
    n += 1;
    v /= 10;
  }
  return n;
}
def main(): void { exit((count(1000) + (signed_count(-1000) as u64)) as u8); }
)", {"count", "signed_count"});
  ASSERT_EQ(code.size(), 2u);
  const std::string& count = code.at("count");
  const size_t compare = count.find("cmp $0xa,");
  ASSERT_NE(compare, std::string::npos) << count;
  // The jump follows the compare at once, whichever way round it goes.
  const std::string next = count.substr(count.find('\n', compare) + 1, 4);
  EXPECT_TRUE(next == "jae " || next == "jb 0") << count;
  EXPECT_EQ(code.at("signed_count").find("cmp $0xa,"), std::string::npos) << code.at("signed_count");
}

// The lines of a listing that hold the text.
std::vector<std::string> lines_with(const std::string& listing, const std::string& part) {
  std::vector<std::string> out;
  size_t from = 0;
  while (from < listing.size()) {
    size_t end = listing.find('\n', from);
    if (end == std::string::npos) end = listing.size();
    std::string line = listing.substr(from, end - from);
    if (line.find(part) != std::string::npos) out.push_back(line);
    from = end + 1;
  }
  return out;
}

TEST(BuiltProducts, AProductBy3Or5Or9TimesAScaleIsAddedByTwoLeas) {
  if (objdump_oracle::find_objdump().empty()) GTEST_SKIP() << "no objdump";
  // b * 36 + d: lea makes 9 b, a scaled lea adds 4 times it to d. A factor
  // with a scale above 8, or a product read twice, stays a product.
  const std::map<std::string, std::string> code = built(R"(
def by_36(b: u64, d: u64): u64 { return b * 36 + d; }
def by_10(b: i64, d: i64): i64 { return d + b * 10; }
def by_48(b: u64, d: u64): u64 { return b * 48 + d; }
def twice(b: u64, d: u64): u64 {
  val p := b * 36;
  return p + d + p;
}
def main(): void { exit((by_36(1, 2) + (by_10(3, 4) as u64) + by_48(5, 6) + twice(7, 8)) as u8); }
)", {"by_36", "by_10", "by_48", "twice"});
  ASSERT_EQ(code.size(), 4u);
  const std::vector<std::string> expected[] = {
      {"lea (%rdi,%rdi,8),%rcx", "lea (%rsi,%rcx,4),"},
      {"lea (%rdi,%rdi,4),%rcx", "lea (%rsi,%rcx,2),"},
  };
  const char* names[] = {"by_36", "by_10"};
  for (int k = 0; k < 2; ++k) {
    const std::string& listing = code.at(names[k]);
    const std::vector<std::string> leas = lines_with(listing, "lea ");
    ASSERT_EQ(leas.size(), 2u) << listing;
    EXPECT_NE(leas[0].find(expected[k][0]), std::string::npos) << listing;
    EXPECT_NE(leas[1].find(expected[k][1]), std::string::npos) << listing;
    EXPECT_TRUE(lines_with(listing, "shl ").empty()) << listing;
  }
  EXPECT_FALSE(lines_with(code.at("by_48"), "shl ").empty()) << code.at("by_48");
  EXPECT_FALSE(lines_with(code.at("twice"), "shl ").empty()) << code.at("twice");
}

}  // namespace
