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

}  // namespace
