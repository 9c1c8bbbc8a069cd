// The instructions of short inner loops in whole built functions: what goes
// round once the loop's addresses, constants and sums are placed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "built_listing.h"
#include "compiler/optimizer/optimizer.h"

namespace {

using compiler::emitter_test::lowered;

// The instructions from the target of the function's last backward jump to
// that jump, one a line.
std::vector<std::string> inner_loop(const std::string& text, const std::string& name) {
  lowered p(text, compiler::lowering{.level = 1});
  p.lw->optimize();
  std::vector<std::string> out;
  built_listing::each_built(p, [&](const std::string& named, uint64_t, const std::vector<uint8_t>& code) {
    if (named != name) return;
    const auto listing = objdump_oracle::disassemble(objdump_oracle::find_objdump(), code);
    uint64_t head = 0, back = 0;
    for (const auto& [at, instruction] : listing) {
      const size_t hex = instruction.find(" 0x");
      if (instruction[0] != 'j' || hex == std::string::npos) continue;
      const uint64_t target = std::strtoull(instruction.c_str() + hex + 3, nullptr, 16);
      if (target <= at) head = target, back = at;
    }
    for (const auto& [at, instruction] : listing)
      if (at >= head && at <= back && instruction.find("nop") == std::string::npos) out.push_back(instruction);
  });
  return out;
}

std::string lines(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& line : v) s += line + "\n";
  return s;
}

TEST(InnerLoops, AnElementReadAndWrittenBackIsAddressedInBothAccesses) {
  if (objdump_oracle::find_objdump().empty()) GTEST_SKIP() << "no objdump";
  const std::string source = R"(
def scaled_sum(c: &mut f64[64], b: &f64[64], x: f64): void {
  for j in 0..64 { c[j] += x * b[j]; }
}
def main(): void {
  var c: f64[64];
  var b: f64[64];
  scaled_sum(&mut c, &b, 2.0);
  exit(c[1] as u8);
}
)";
  const std::vector<std::string> loop = inner_loop(source, "scaled_sum");
  ASSERT_FALSE(loop.empty());
  // Load, copy of x, product with b's element, sum, store, step, compare
  // and jump: c's element is addressed in the load and the store alike, no
  // lea makes its address first.
  EXPECT_LE(loop.size(), 8u) << lines(loop);
  std::vector<std::string> loaded, stored;
  for (const std::string& line : loop) {
    EXPECT_EQ(line.find("lea"), std::string::npos) << lines(loop);
    if (line.rfind("movsd", 0) != 0) continue;
    const std::string operands = line.substr(line.find_first_not_of(' ', 5));
    if (operands[0] == '%') stored.push_back(operands.substr(operands.find(',') + 1));
    else loaded.push_back(operands.substr(0, operands.find(')') + 1));
  }
  ASSERT_EQ(stored.size(), 1u) << lines(loop);
  EXPECT_NE(std::find(loaded.begin(), loaded.end(), stored[0]), loaded.end()) << lines(loop);
}

}  // namespace
