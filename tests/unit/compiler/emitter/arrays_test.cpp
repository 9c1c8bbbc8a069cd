// Array literals, constant ones as static data, and the hashing and
// equality of fixed arrays element by element.
#include <bit>
#include <cmath>

#include "fixture.h"

namespace compiler::emitter_test {
namespace {

// The body of `f` without its block header.
std::string body_of(lowered& p) {
  std::string code = p.code("f");
  size_t at = code.find("b0");
  at = code.find('\n', at);
  return at == std::string::npos ? code : code.substr(at + 1);
}

TEST(Arrays, ConstantSpansAreStaticData) {
  lowered p("def f(): i32 { val s: span<i32> = [7, 8, -9]; return s[2]; }\ndef main(): void {}\n",
            lowering{.everything = true});
  ASSERT_EQ(p.notes(), "");
  EXPECT_EQ(p.problems(), "");
  p.verify_all();
  EXPECT_EQ(p.run("f", {}).value, uint64_t(-9));
  // One datum of 3 × 4 + 1 bytes, aligned to 8, no relocation; the view is
  // its address and count.
  std::string code = body_of(p);
  size_t at = code.find("datum d");
  ASSERT_NE(at, std::string::npos) << code;
  uint32_t d = static_cast<uint32_t>(std::stoul(code.substr(at + 7)));
  const datum& data = p.lw->program.data[d];
  EXPECT_EQ(data.bytes, (std::vector<uint8_t>{7, 0, 0, 0, 8, 0, 0, 0, 0xF7, 0xFF, 0xFF, 0xFF, 0}));
  EXPECT_EQ(data.align, 8u);
  EXPECT_TRUE(data.relocations.empty());
  EXPECT_EQ(lines_from(code, "datum d", 4).substr(lines_from(code, "datum d", 4).find('\n') + 1),
            "  store.i64 v1, v2\n  v3 = iconst 3\n  store.i64 v1+8, v3\n");
}

TEST(Arrays, TextsAndNestedSpans) {
  lowered p(
      "def f(): u64 {\n"
      "  val t: span<strview> = [\"ab\", \"\"];\n"
      "  val n: span<span<u8>> = [[1, 2], []];\n"
      "  return t[0].length * 100 + n[0][1] as u64 * 10 + n[1].length;\n"
      "}\n"
      "def main(): void {}\n",
      lowering{.everything = true});
  ASSERT_EQ(p.notes(), "");
  EXPECT_EQ(p.problems(), "");
  p.verify_all();
  EXPECT_EQ(p.run("f", {}).value, 200u + 20 + 0);
  // Two texts, the second empty: 33 bytes, one relocation at 0 and the
  // first text's length at 8.
  bool texts = false, nested = false;
  for (const datum& d : p.lw->program.data) {
    if (d.bytes.size() == 33 && d.relocations.size() == 1 && d.relocations[0].at == 0 && d.bytes[8] == 2) texts = true;
    if (d.bytes.size() == 33 && d.relocations.size() == 1 && d.bytes[8] == 2 &&
        p.lw->program.data[d.relocations[0].target].bytes == std::vector<uint8_t>{1, 2, 0})
      nested = true;
  }
  EXPECT_TRUE(texts);
  EXPECT_TRUE(nested);
}

TEST(Arrays, LiteralsBuiltAtRunTime) {
  lowered p(
      "def f(n: i32): i32 { val v: span<i32> = [n, n + 1]; val a: i32[2] = [n, 3]; val e: span<i32> = []; "
      "return v[1] * 100 + a[1] * 10 + e.length as i32; }\n"
      "def main(): void {}\n",
      lowering{.everything = true});
  ASSERT_EQ(p.notes(), "");
  EXPECT_EQ(p.problems(), "");
  p.verify_all();
  EXPECT_EQ(p.run("f", {4}).value, 530u);
  // An element known only at run time, a fixed-size array and an empty
  // view make no data; the empty view is cleared, 16 bytes.
  EXPECT_TRUE(p.lw->program.data.empty() || body_of(p).find("datum") == std::string::npos);
  std::string code = body_of(p);
  EXPECT_NE(code.find("clear v"), std::string::npos) << code;
  EXPECT_NE(code.find(", 16\n"), std::string::npos) << code;
}

TEST(Elements, HashesAndEqualityOfArrays) {
  lowered p(
      "struct key { var k: i64; }\n"
      "def key::hash(&this): u64 { return (this.k * 2) as u64; }\n"
      "def key::equals(&this, other: &key): bool { return this.k == other.k; }\n"
      "def pair(): u64 { val a: u64[2] = [1, 2]; return a.hash(); }\n"
      "def empty(): u64 { val e: u64[0] = []; return e.hash(); }\n"
      "def rows(): u64 { val m: i32[3][2] = [[1, 2, 3], [4, 5, 6]]; return m.hash(); }\n"
      "def zeros(): bool { val z: f64[1] = [0.0]; val n: f64[1] = [-0.0]; return z.hash() == n.hash() && z.equals(n); }\n"
      "def nan(x: f64): bool { val a: f64[1] = [x]; return a.equals(a); }\n"
      "def keys(k: i64): u64 { var a: key[2]; a[0].k = 1; a[1].k = 2; var b: key[2]; b[0].k = 1; b[1].k = k; "
      "return a.hash() + (a.equals(b) ? 1 : 0) as u64; }\n"
      "def main(): void {}\n",
      lowering{.everything = true});
  ASSERT_EQ(p.notes(), "");
  EXPECT_EQ(p.problems(), "");
  p.verify_all();
  EXPECT_EQ(p.run("pair", {}).value, 0x445E3C107A321024u);
  EXPECT_EQ(p.run("empty", {}).value, 0u);
  // Each row's hash mixes into the outer hash like a number.
  auto mix = [](uint64_t h, uint64_t e) {
    uint64_t y = (h ^ e) * 0x9E3779B97F4A7C15ull;
    return y ^ (y >> 29);
  };
  auto row = [&](std::initializer_list<uint64_t> xs) {
    uint64_t h = xs.size();
    for (uint64_t x : xs) h = mix(h, x);
    return h;
  };
  EXPECT_EQ(p.run("rows", {}).value, mix(mix(2, row({1, 2, 3})), row({4, 5, 6})));
  EXPECT_EQ(p.run("zeros", {}).value, 1u);
  EXPECT_EQ(p.run("nan", {std::bit_cast<uint64_t>(std::nan(""))}).value, 0u);
  // The elements' own methods: hashes 2 and 4, equal only when b[1] is 2.
  uint64_t keyed = mix(mix(2, 2), 4);
  EXPECT_EQ(p.run("keys", {2}).value, keyed + 1);
  EXPECT_EQ(p.run("keys", {3}).value, keyed);
  // The equality loop leaves at the first unequal pair.
  std::string code = p.code("nan");
  EXPECT_NE(code.find("feq"), std::string::npos) << code;
}

}  // namespace
}  // namespace compiler::emitter_test
