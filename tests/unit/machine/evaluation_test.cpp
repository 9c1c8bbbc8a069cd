// Compile-time evaluation on the machine: a whole check with the evaluator,
// what evaluated values keep of the memory they point to, and the guard that
// keeps an evaluation inside the memory the machine gave it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../analyzer/checker/fixture.h"
#include "machine/compile_time.h"
#include "machine_fixture.h"

namespace {

using analyzer::checker_test::decl_named;
using analyzer::fixture::take_notes;
using compiler::kept_address;

struct evaluated_check : analyzer::fixture::program {
  analyzer::checker c;
  compiler::outcomes out;
  explicit evaluated_check(std::string_view text, bool evaluate = true) {
    toolchain_core(QUOREL_EXE);
    file("a.quorel", text);
    c = make();
    out = machine::check_evaluating(c, evaluate);
  }
  std::string messages() { return take_notes(notes); }
  const compiler::evaluated& value(std::string_view name) {
    static const compiler::evaluated none;
    auto found = out.values.find(decl_named(c, name));
    return found == out.values.end() ? none : found->second;
  }
};

TEST(CompileTime, WithoutEvaluatingNothingIsMadeAndTheHookGoesAfter) {
  evaluated_check off("def three(): i32 { return 3; }\nconst n: i32 = three();\n", false);
  EXPECT_TRUE(off.out.values.empty());
  EXPECT_FALSE(off.c.evaluator);

  analyzer::fixture::program p;
  p.toolchain_core(QUOREL_EXE);
  p.file("a.quorel", "def main(): void {}\n");
  analyzer::checker c = p.make();
  c.evaluator = {[](void*, const analyzer::evaluation_ask&, analyzer::evaluation_answer&) {}, nullptr};
  machine::check_evaluating(c, true);
  EXPECT_FALSE(c.evaluator) << "a hook set before the check is not put back";
}

TEST(CompileTime, AConstantReadEverywhereIsEvaluatedOnce) {
  evaluated_check p(
      "def three(): i32 { return 3; }\n"
      "const n: i32 = three();\n"
      "struct pair { var a: i32; var b: i32; }\n"
      "def make(): pair { var r: pair; r.a = n; r.b = n * 2; return r; }\n"
      "const q: pair = make();\n"
      "var cells: u8[n];\n"
      "def main(): void { var more: u8[n + 1]; }\n");
  EXPECT_EQ(p.messages(), "");
  // One value per constant, under its declaration, and nothing else.
  EXPECT_EQ(p.out.values.size(), 2u);
  ASSERT_EQ(p.value("n").bytes.size(), 4u);
  EXPECT_EQ(p.value("n").bytes[0], 3u);
  const compiler::evaluated& q = p.value("q");
  EXPECT_EQ(q.bytes, (std::vector<uint8_t>{3, 0, 0, 0, 6, 0, 0, 0}));
  EXPECT_TRUE(q.addresses.empty()) << "a record of numbers keeps no memory";
  EXPECT_TRUE(q.blocks.empty());
}

TEST(CompileTime, ValuesKeepTheMemoryTheyPointTo) {
  evaluated_check p(
      "def name(): string { return \"quorel\"; }\n"
      "const label: string = name();\n"
      "def middle(): *u8 { val b: *mut u8 = raw_allocate(16, 8); return (b + 4) as *u8; }\n"
      "const inside: *u8 = middle();\n"
      "def past(): *u8 { val b: *mut u8 = raw_allocate(16, 8); return (b + 16) as *u8; }\n"
      "const after: *u8 = past();\n"
      "struct two { var a: *u8; var b: *u8; }\n"
      "def both(): two { val b: *mut u8 = raw_allocate(8, 8); var r: two; r.a = b as *u8; r.b = (b + 1) as *u8; "
      "return r; }\n"
      "const shared: two = both();\n");
  EXPECT_EQ(p.messages(), "") << "kept blocks are no leak";

  // A text's bytes are a datum, kept without the zero byte that ends it.
  const compiler::evaluated& label = p.value("label");
  ASSERT_EQ(label.blocks.size(), 1u);
  EXPECT_EQ(std::string(label.blocks[0].bytes.begin(), label.blocks[0].bytes.end()), "quorel");
  ASSERT_EQ(label.addresses.size(), 1u);
  EXPECT_EQ(label.addresses[0].block, 0u);
  EXPECT_EQ(label.addresses[0].addend, 0u);

  // A pointer into a heap block keeps the whole block; one past its end
  // still belongs to it.
  for (auto [name, addend] : {std::pair{"inside", 4u}, std::pair{"after", 16u}}) {
    const compiler::evaluated& v = p.value(name);
    ASSERT_EQ(v.blocks.size(), 1u) << name;
    EXPECT_EQ(v.blocks[0].bytes.size(), 16u) << name;
    ASSERT_EQ(v.addresses.size(), 1u) << name;
    EXPECT_EQ(v.addresses[0].addend, addend) << name;
  }

  // Two fields into one block: one block, two addresses.
  const compiler::evaluated& shared = p.value("shared");
  ASSERT_EQ(shared.blocks.size(), 1u);
  ASSERT_EQ(shared.addresses.size(), 2u);
  EXPECT_EQ(shared.addresses[0].block, 0u);
  EXPECT_EQ(shared.addresses[1].block, 0u);
  EXPECT_EQ(shared.addresses[1].at, 8u);
  EXPECT_EQ(shared.addresses[1].addend, 1u);
}

TEST(CompileTime, EvaluationsReachOnlyTheMemoryTheMachineGave) {
  using namespace test_machine;
  raw_program r;
  // f(address) = the word at the address.
  uint32_t f = r.add({word(bc::load_i64), 2, 0, 0, word(bc::ret), 1, 2}, 4, 2);
  uint32_t g = r.add({word(bc::store_64), 0, 0, 1, word(bc::ret), 0}, 4, 2);
  std::vector<uint64_t> host(4, 7);
  const uint64_t outside = reinterpret_cast<uint64_t>(host.data());
  machine::interpreting options;
  options.evaluating = true;
  machine::interpreter m = r.machine(options);
  const uint64_t block = m.allocate(16, true);
  uint64_t words[2] = {block, 5};
  EXPECT_EQ(m.invoke(g, words), halt::none);
  EXPECT_EQ(m.invoke(f, words), halt::none);
  EXPECT_EQ(m.results[0], 5u);
  words[0] = block + 12;
  EXPECT_EQ(m.invoke(f, words), halt::not_constant) << "past the block's end";
  words[0] = outside;
  EXPECT_EQ(m.invoke(f, words), halt::not_constant);
  EXPECT_EQ(m.invoke(g, words), halt::not_constant);
  EXPECT_EQ(host[0], 7u);
  m.close();

  // A run of the program is not guarded.
  machine::interpreter plain = r.machine();
  words[0] = outside;
  EXPECT_EQ(plain.invoke(f, words), halt::none);
  EXPECT_EQ(plain.results[0], 7u);
  plain.close();
}

}  // namespace
