// Loop heads in whole built functions: a block that loops back to itself
// and is short starts on a 64-byte boundary of the code, the NOPs before
// it filling the gap; a longer one is left where it falls.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "built_listing.h"
#include "compiler/optimizer/optimizer.h"

namespace {

using compiler::emitter_test::lowered;

// The absolute code offset of the target of each backward jump of the
// function, with the function's own instructions.
struct heads {
  std::vector<uint64_t> targets;
  std::string listing;
};

heads loop_heads(const std::string& text, const std::string& name) {
  lowered p(text, compiler::lowering{.level = 1});
  p.lw->optimize();
  heads out;
  built_listing::each_built(p, [&](const std::string& named, uint64_t start, const std::vector<uint8_t>& code) {
    if (named != name) return;
    for (const auto& [at, instruction] : objdump_oracle::disassemble(objdump_oracle::find_objdump(), code)) {
      out.listing += instruction + "\n";
      const size_t hex = instruction.find(" 0x");
      if (instruction[0] != 'j' || hex == std::string::npos) continue;
      const uint64_t target = std::strtoull(instruction.c_str() + hex + 3, nullptr, 16);
      if (target <= at) out.targets.push_back(start + target);
    }
  });
  return out;
}

TEST(LoopHeads, TightLoopsStartOnA64ByteBoundary) {
  if (objdump_oracle::find_objdump().empty()) GTEST_SKIP() << "no objdump";
  const std::string source = R"(
def total(v: &f64[100]): f64 {
  var s: f64 = 0.0;
  for i in 0..100 { s += v[i] * 0.5; }
  return s;
}
def long_body(v: &mut i64[100]): void {
  for i in 0..100 {
    v[i] = v[i] * 3 + 1; v[i] = v[i] * 5 + 2; v[i] = v[i] * 7 + 3; v[i] = v[i] * 9 + 4;
    v[i] = v[i] * 11 + 5; v[i] = v[i] * 13 + 6; v[i] = v[i] * 15 + 7; v[i] = v[i] * 17 + 8;
  }
}
def main(): void {
  var v: f64[100];
  var w: i64[100];
  long_body(&mut w);
  exit((total(&v) as i64 + w[3]) as u8);
}
)";
  const heads tight = loop_heads(source, "total");
  ASSERT_EQ(tight.targets.size(), 1u) << tight.listing;
  EXPECT_EQ(tight.targets[0] % 64, 0u) << tight.listing;
  EXPECT_NE(tight.listing.find("nop"), std::string::npos) << tight.listing;
  const heads loose = loop_heads(source, "long_body");
  ASSERT_EQ(loose.targets.size(), 1u) << loose.listing;
  EXPECT_EQ(loose.listing.find("nop"), std::string::npos) << loose.listing;
}

}  // namespace
