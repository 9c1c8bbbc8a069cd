// Constant arguments of generic instances rebuilt in a cleared temporary,
// part by part at the offsets of their layout.
#include "fixture.h"

namespace compiler::emitter_test {
namespace {

TEST(KnownObjects, RecordsAndArraysAreStoredPartByPart) {
  lowered p(
      "struct pair { var a: i64; var b: i64; }\n"
      "def summed<const P: pair>(): i64 { val q: pair = P; return q.a + q.b; }\n"
      "def third<const A: i64[3]>(): i64 { val q: i64[3] = A; return q[2]; }\n"
      "def go(): i64 { return summed::<pair { a = 1, b = 2 }>() * 10 + third::<[4, 5, 6]>(); }\n"
      "def main(): void {}\n",
      lowering{.everything = true});
  ASSERT_EQ(p.notes(), "");
  EXPECT_EQ(p.problems(), "");
  // The instance is looked up by a name that spells out its constant argument, so a change in how
  // such arguments are printed breaks this lookup as well as the code it checks.
  EXPECT_EQ(lines_from(p.code("summed<pair{ a = 1, b = 2 }>"), "clear", 5),
            "  clear v1, 16\n"
            "  v2 = iconst 1\n"
            "  store.i64 v1, v2\n"
            "  v3 = iconst 2\n"
            "  store.i64 v1+8, v3\n");
  // Element i is stored at 8 * i, so three `i64` elements clear 24 bytes and the last store goes
  // to offset 16.
  EXPECT_EQ(lines_from(p.code("third<[4, 5, 6]>"), "clear", 7),
            "  clear v1, 24\n"
            "  v2 = iconst 4\n"
            "  store.i64 v1, v2\n"
            "  v3 = iconst 5\n"
            "  store.i64 v1+8, v3\n"
            "  v4 = iconst 6\n"
            "  store.i64 v1+16, v4\n");
  // `summed` gives 1 + 2 = 3, times 10 is 30; `third` reads index 2, which is 6; together 36.
  EXPECT_EQ(p.run("go", {}).value, 36u);
  p.verify_all();
}

TEST(KnownObjects, ATaggedUnionWritesItsTagThenTheHeldField) {
  lowered p(
      "union num { var i: i64; var f: f64; }\n"
      "def held<const U: num>(): f64 { val q: num = U; return q.f; }\n"
      "def go(): f64 { return held::<num { f = 2.0 }>(); }\n"
      "def main(): void {}\n",
      lowering{.everything = true});
  ASSERT_EQ(p.notes(), "");
  // `f` is the second field, so the tag is 1. The tag fills the first 8 bytes and the value
  // follows at offset 8, which makes the 16 bytes cleared first.
  EXPECT_EQ(lines_from(p.code("held<num{ f = 2.0 }>"), "clear", 5),
            "  clear v1, 16\n"
            "  v2 = iconst 1\n"
            "  store.i64 v1, v2\n"
            "  v3 = fconst 2\n"
            "  store.f64 v1+8, v3\n");
  p.verify_all();
}

}  // namespace
}  // namespace compiler::emitter_test
