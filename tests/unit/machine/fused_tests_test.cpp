// The overflow tests the emitter writes are the ones the interpreter runs
// in one go: lowered from source and assembled, each is found where its
// checked operation stands, and the interpreter's checked copy holds the
// fused word there.
#include "../compiler/emitter/fixture.h"
#include "compiler/bytecode.h"
#include "machine/opcodes.h"

namespace {

using machine::bc;
using machine::fused;
using machine::word;

// `f(a, b)` of the type, returning the expression, lowered checked at the
// level with every function kept.
struct checked_f {
  compiler::emitter_test::lowered program;
  uint32_t function = 0;

  checked_f(std::string_view type, std::string_view expression, uint32_t level)
      : program("def f(a: " + std::string(type) + ", b: " + std::string(type) + "): " + std::string(type) +
                    " { return " + std::string(expression) + "; }\ndef main(): void {}\n",
                compiler::lowering{.everything = true, .checks = true, .overflow_files = 1, .level = level}) {
    program.lw->assemble_all();
    const std::vector<compiler::function>& all = program.lw->program.functions;
    while (function < all.size() && !(all[function].name == "f" && all[function].lowered)) ++function;
  }
  const machine::bytecode& code() const { return program.lw->program.functions[function].compiled(); }
  // The word of the first instruction of the opcode, or the code's size.
  uint64_t first(bc opcode) const {
    const std::vector<uint32_t>& c = code().code;
    uint64_t p = 0;
    while (p < c.size() && c[p] != word(opcode)) p += machine::op_width(c, p);
    return p;
  }
};

// The word at `p` of the copy the interpreter runs with its checks on.
uint32_t copied_word(checked_f& f, uint64_t p) {
  machine::interpreting options;
  options.checks = true;
  options.interpret = true;
  machine::interpreter m = machine::interpreter::new_(*f.program.lw, options);
  const uint32_t w = m.runnable(f.function)[p];
  m.close();
  return w;
}

// Swaps the two instructions of four words at `x` and `y`.
std::vector<uint32_t> swapped(std::vector<uint32_t> code, uint64_t x, uint64_t y) {
  std::swap_ranges(code.begin() + x, code.begin() + x + 4, code.begin() + y);
  return code;
}

// The next instruction from `p` on that is no constant.
uint64_t past_constants(const std::vector<uint32_t>& code, uint64_t p) {
  while (p < code.size() && code[p] == word(bc::konst)) p += 4;
  return p;
}

TEST(FusedTests, LoweredOverflowTestsAreFound) {
  struct row {
    const char* expression;
    bc at;
    fused found;
    bool lean;  // run on the values at hand, its cells left unwritten
  } rows[] = {
      {"a + b", bc::add, fused::sum_tested, true},
      {"a - b", bc::sub, fused::difference_tested, true},
      {"a + 5", bc::add_k, fused::sum_k_tested, true},
      // A difference by a constant is an `add_k` whose test is a
      // difference's: found, and run on what its cells hold.
      {"a - 5", bc::add_k, fused::sum_k_tested, false},
      {"a * b", bc::mul, fused::product_tested, false},
  };
  for (uint32_t level : {0u, 2u})
    for (const row& r : rows) {
      SCOPED_TRACE(std::string(r.expression) + " at -O" + std::to_string(level));
      checked_f f("i64", r.expression, level);
      const std::vector<uint32_t>& code = f.code().code;
      const uint64_t p = f.first(r.at);
      ASSERT_LT(p, code.size()) << machine::print(f.code());
      if (r.found == fused::product_tested) {
        EXPECT_TRUE(machine::product_test_at(code, p).has_value()) << machine::print(f.code());
        EXPECT_EQ(copied_word(f, p) & 0xff, word(fused::product_tested));
        continue;
      }
      const uint32_t found = machine::sum_test_at(code, p, f.code().cells);
      EXPECT_EQ(found & 0xff, word(r.found)) << machine::print(f.code());
      EXPECT_EQ(found >> 8 != 0, r.lean) << machine::print(f.code());
      EXPECT_EQ(copied_word(f, p), found);
    }
}

// Were the emitter to write a test's steps in another order, the
// interpreter would no longer find it.
TEST(FusedTests, AnotherOrderIsNotFound) {
  checked_f product("i64", "a * b", 0);
  const std::vector<uint32_t>& code = product.code().code;
  const uint64_t p = product.first(bc::mul);
  ASSERT_TRUE(machine::product_test_at(code, p).has_value()) << machine::print(product.code());
  // Its first two steps, two `eq`s of a, and the two of its `eq`s of c1.
  const uint64_t first = past_constants(code, p + 4), second = past_constants(code, first + 4);
  EXPECT_FALSE(machine::product_test_at(swapped(code, first, second), p));

  checked_f sum("i64", "a + b", 0);
  const std::vector<uint32_t>& summed = sum.code().code;
  const uint64_t s = sum.first(bc::add);
  ASSERT_NE(machine::sum_test_at(summed, s, sum.code().cells), 0u) << machine::print(sum.code());
  const uint64_t x1 = past_constants(summed, s + 4);
  EXPECT_EQ(machine::sum_test_at(swapped(summed, x1, x1 + 4), s, sum.code().cells), 0u);
}

// Narrower and unsigned arithmetic is tested otherwise, and nothing is
// found at it.
TEST(FusedTests, OtherWidthsHaveNoFusedTest) {
  for (const char* type : {"i8", "i16", "i32", "u8", "u16", "u32", "u64"})
    for (auto [expression, at] : {std::pair{"a + b", bc::add}, {"a - b", bc::sub}, {"a * b", bc::mul}}) {
      SCOPED_TRACE(std::string(type) + " " + expression);
      checked_f f(type, expression, 0);
      const std::vector<uint32_t>& code = f.code().code;
      const uint64_t p = f.first(at);
      ASSERT_LT(p, code.size()) << machine::print(f.code());
      EXPECT_FALSE(machine::product_test_at(code, p).has_value());
      EXPECT_EQ(machine::sum_test_at(code, p, f.code().cells), 0u);
      EXPECT_EQ(copied_word(f, p), code[p]);
    }
}

}  // namespace
