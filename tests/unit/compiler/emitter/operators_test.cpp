// Binary operators: the comparison chosen for each pair of operand types,
// the overflow tests appended to checked integer arithmetic, wrapping, and
// pointer arithmetic.
#include "fixture.h"

namespace compiler::emitter_test {
namespace {

// The body of `f(a: A, b: B): R { return E; }` without its block header.
std::string body_of(std::string_view params, std::string_view result, std::string_view expression,
                    lowering options = {}, std::string_view before = {}) {
  std::string text = std::string(before) + "def f(" + std::string(params) + "): " + std::string(result) + " { return " +
                     std::string(expression) + "; }\ndef main(): void {}\n";
  return clean_body_of_f(text, options);
}

TEST(Operators, ComparisonsByOperandTypes) {
  struct row {
    const char* params;
    const char* expression;
    const char* code;
  } rows[] = {
      // Mixed signs compare as mathematical integers, signed operand first
      // for equality; a literal never makes a comparison mixed.
      {"i: i32, u: u32", "i < u", "  v2 = ltsu v0, v1\n  ret v2\n"},
      {"i: i32, u: u32", "u < i", "  v2 = ltus v1, v0\n  ret v2\n"},
      {"i: i32, u: u32", "i < 5", "  v2 = iconst 5\n  v3 = lts v0, v2\n  ret v3\n"},
      {"x: u32, y: i32", "x == y", "  v2 = eqsu v1, v0\n  ret v2\n"},
      {"x: u32, y: i32", "x != y", "  v2 = eqsu v1, v0\n  v3 = lnot v2\n  ret v3\n"},
      {"i: i64, u: u64", "i >= u", "  v2 = leus v1, v0\n  ret v2\n"},
      {"i: i64, u: u64", "u > i", "  v2 = ltsu v0, v1\n  ret v2\n"},
      // `>` and `>=` swap their operands.
      {"a: i64, b: i64", "a > b", "  v2 = lts v1, v0\n  ret v2\n"},
      {"a: u64, b: u64", "a >= b", "  v2 = leu v1, v0\n  ret v2\n"},
      {"a: f64, b: f64", "a > b", "  v2 = flt v1, v0\n  ret v2\n"},
      {"a: f64, b: f64", "a != b", "  v2 = fne v0, v1\n  ret v2\n"},
      {"a: bool, b: bool", "a == b", "  v2 = eq v0, v1\n  ret v2\n"},
      {"a: &i64, b: i64", "a == b", "  v2 = load.i64 v0\n  v3 = eq v2, v1\n  ret v3\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.expression);
    EXPECT_EQ(body_of(r.params, "bool", r.expression), r.code) << r.params;
  }
}

TEST(Operators, MixedSignsAtTheirBoundaries) {
  // Narrow values travel extended by their own signedness, and the mixed
  // comparison takes the signed word as signed whichever side it is on, so
  // -1 < 0u, u32 max > -1 and i64 min < u64 max all hold mathematically.
  lowered p(
      "def f(): bool {\n"
      "  val a: i32 = -1;\n"
      "  val b: u32 = 0;\n"
      "  val c: u32 = 4294967295;\n"
      "  val d: i64 = -9223372036854775808;\n"
      "  val e: u64 = 18446744073709551615;\n"
      "  return a < b && c > a && d < e && a != c;\n"
      "}\n"
      "def main(): void {}\n",
      lowering{.everything = true});
  ASSERT_EQ(p.notes(), "");
  std::string code = p.code("f");
  EXPECT_EQ(lines_from(code, "b0:", 7),
            "b0:\n"
            "  v0 = iconst -1\n"
            "  v1 = iconst 0\n"
            "  v2 = iconst 4294967295\n"
            "  v3 = iconst -9223372036854775808\n"
            "  v4 = iconst -1\n"
            "  v5 = ltsu v0, v1\n")
      << code;
  EXPECT_NE(code.find("v6 = ltsu v0, v2\n"), std::string::npos) << code;
  EXPECT_NE(code.find("v7 = ltsu v3, v4\n"), std::string::npos) << code;
  EXPECT_NE(code.find("v8 = eqsu v0, v2\n"), std::string::npos) << code;
  p.verify_all();
}

TEST(Operators, OverflowTestsOfCheckedArithmetic) {
  lowering checked_files{.overflow_files = 1};
  struct row {
    const char* params;
    const char* result;
    const char* expression;
    const char* code;
  } rows[] = {
      {"x: i8", "i8", "x + 1",
       "  v1 = iconst 1\n  v2 = add v0, v1\n  v3 = iconst 0\n  v4 = wrap v2, 8, signed\n  v5 = eq v4, v2\n"
       "  check v5, error\n  v6 = wrap v2, 8, signed\n  ret v6\n"},
      {"a: i64, b: i64", "i64", "a + b",
       "  v2 = add v0, v1\n  v3 = iconst 0\n  v4 = bxor v0, v2\n  v5 = bxor v1, v2\n  v6 = band v4, v5\n"
       "  v7 = les v3, v6\n  check v7, error\n  ret v2\n"},
      {"a: u64, b: u64", "u64", "a + b",
       "  v2 = add v0, v1\n  v3 = iconst 0\n  v4 = leu v0, v2\n  check v4, error\n  ret v2\n"},
      {"a: i64, b: i64", "i64", "a - b",
       "  v2 = sub v0, v1\n  v3 = iconst 0\n  v4 = bxor v0, v1\n  v5 = bxor v0, v2\n  v6 = band v4, v5\n"
       "  v7 = les v3, v6\n  check v7, error\n  ret v2\n"},
      {"a: u64, b: u64", "u64", "a - b",
       "  v2 = sub v0, v1\n  v3 = iconst 0\n  v4 = leu v1, v0\n  check v4, error\n  ret v2\n"},
      {"a: u64, b: u64", "u64", "a * b",
       "  v2 = mul v0, v1\n  v3 = iconst 0\n  v4 = eq v0, v3\n  v5 = add v0, v4\n  v6 = divu v2, v5\n"
       "  v7 = eq v6, v1\n  v8 = bor v4, v7\n  check v8, error\n  ret v2\n"},
      {"a: i64, b: i64", "i64", "a * b",
       "  v2 = mul v0, v1\n  v3 = iconst 0\n  v4 = eq v0, v3\n  v5 = iconst -1\n  v6 = eq v0, v5\n"
       "  v7 = add v0, v4\n  v8 = iconst 1\n  v9 = shl v6, v8\n  v10 = add v7, v9\n  v11 = divs v2, v10\n"
       "  v12 = eq v11, v1\n  v13 = iconst -9223372036854775808\n  v14 = ne v1, v13\n  v15 = band v6, v14\n"
       "  v16 = eq v6, v3\n  v17 = band v16, v12\n  v18 = bor v15, v17\n  v19 = bor v4, v18\n"
       "  check v19, error\n  ret v2\n"},
      // The one signed 64-bit division that overflows is refused before it.
      {"a: i64, b: i64", "i64", "a / b",
       "  v2 = iconst -9223372036854775808\n  v3 = ne v0, v2\n  v4 = iconst -1\n  v5 = ne v1, v4\n"
       "  v6 = bor v3, v5\n  check v6, error\n  v7 = divs v0, v1\n  v8 = iconst 0\n  ret v7\n"},
      {"a: u32, b: u32", "u32", "a % b", "  v2 = remu v0, v1\n  v3 = wrap v2, 32, unsigned\n  ret v3\n"},
      // `-x` is checked as 0 - x on signed types only.
      {"a: i32", "i32", "-a",
       "  v1 = neg v0\n  v2 = iconst 0\n  v3 = iconst 0\n  v4 = wrap v1, 32, signed\n  v5 = eq v4, v1\n"
       "  check v5, error\n  v6 = wrap v1, 32, signed\n  ret v6\n"},
      {"a: u32", "u32", "-a", "  v1 = neg v0\n  v2 = wrap v1, 32, unsigned\n  ret v2\n"},
      {"a: f32, b: f32", "f32", "a + b", "  v2 = fadd v0, v1\n  v3 = fsingle v2\n  ret v3\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.expression);
    EXPECT_EQ(body_of(r.params, r.result, r.expression, checked_files), r.code) << r.params;
  }
}

TEST(Operators, UncheckedArithmeticOnlyWraps) {
  const char* wrapped = "  v1 = iconst 1\n  v2 = add v0, v1\n  v3 = wrap v2, 8, signed\n  ret v3\n";
  // Overflow checks are off, the file is not among the given ones, or the
  // code is lowered for compile-time evaluation.
  EXPECT_EQ(body_of("x: i8", "i8", "x + 1"), wrapped);
  EXPECT_EQ(body_of("x: i8", "i8", "x + 1", lowering{.evaluating = true, .overflow_files = 1}), wrapped);
  lowered later({"def main(): void {}\n", "def f(x: i8): i8 { return x + 1; }\n"},
                lowering{.everything = true, .overflow_files = 1});
  std::string code = later.code("f");
  EXPECT_EQ(code.find("check"), std::string::npos) << code;
}

TEST(Operators, PointerArithmeticScalesByTheElement) {
  EXPECT_EQ(body_of("p: *i64, q: *i64", "i64", "p - q",
                    {}),
            "  v2 = sub v0, v1\n  v3 = iconst 8\n  v4 = divs v2, v3\n  ret v4\n");
  EXPECT_EQ(body_of("p: *u8, q: *u8", "i64", "p - q"), "  v2 = sub v0, v1\n  ret v2\n");
  EXPECT_EQ(body_of("p: *i64", "*i64", "p + 3"),
            "  v1 = iconst 3\n  v2 = iconst 8\n  v3 = mul v1, v2\n  v4 = add v0, v3\n  ret v4\n");
}

TEST(Operators, ShortCircuitValuesJoinInABlockParameter) {
  EXPECT_EQ(body_of("a: bool, b: bool", "bool", "a && b"),
            "  branch v0, b1, b2\n"
            "b1:\n"
            "  branch v1, b3, b2\n"
            "b2:\n"
            "  v2 = iconst 0\n"
            "  jump b4(v2)\n"
            "b3:\n"
            "  v3 = iconst 1\n"
            "  jump b4(v3)\n"
            "b4(v4: i64):\n"
            "  ret v4\n");
}

TEST(Operators, RecordsCompareThroughTheirMethods) {
  lowered p(
      "struct money { var cents: i64; }\n"
      "def money::compare(&this, other: &money): i64 { return this.cents - other.cents; }\n"
      "struct plain { var n: i64; }\n"
      "def less(a: money, b: money): bool { return a < b; }\n"
      "def main(): void {}\n",
      lowering{.everything = true});
  ASSERT_EQ(p.notes(), "");
  // The right operand first, then the receiver; `compare` gives a word
  // that is then compared with 0.
  EXPECT_EQ(p.code("less"),
            "b0(v0: i64, v1: i64):\n"
            "  v2 = call f2(v0, v1)\n"
            "  v3 = iconst 0\n"
            "  v4 = lts v2, v3\n"
            "  ret v4\n");
  p.verify_all();
}

TEST(Operators, CastsBetweenNumbers) {
  struct row {
    const char* params;
    const char* result;
    const char* expression;
    const char* code;
  } rows[] = {
      // Integers wrap to a narrower target and stay as they are otherwise.
      {"x: u16", "u8", "x as u8", "  v1 = wrap v0, 8, unsigned\n  ret v1\n"},
      {"x: i64", "u32", "x as u32", "  v1 = wrap v0, 32, unsigned\n  ret v1\n"},
      {"x: i32", "i64", "x as i64", "  ret v0\n"},
      {"x: u64", "i64", "x as i64", "  ret v0\n"},
      // Reals truncate into a word of the target's sign first.
      {"x: f64", "i32", "x as i32",
       "  v1 = ftoi v0\n  v2 = iconst 2147483647\n  v3 = lts v2, v1\n  v4 = select v3, v2, v1\n"
       "  v5 = iconst -2147483648\n  v6 = lts v4, v5\n  v7 = select v6, v5, v4\n  v8 = wrap v7, 32, signed\n"
       "  ret v8\n"},
      {"x: f64", "u8", "x as u8",
       "  v1 = ftou v0\n  v2 = iconst 255\n  v3 = ltu v2, v1\n  v4 = select v3, v2, v1\n"
       "  v5 = wrap v4, 8, unsigned\n  ret v5\n"},
      {"x: f64", "u64", "x as u64", "  v1 = ftou v0\n  ret v1\n"},
      {"x: i32", "f64", "x as f64", "  v1 = itof v0\n  ret v1\n"},
      {"x: u8", "f32", "x as f32", "  v1 = utof v0\n  v2 = fsingle v1\n  ret v2\n"},
      {"x: f32", "f64", "x as f64", "  ret v0\n"},
      {"x: f64", "f32", "x as f32", "  v1 = fsingle v0\n  ret v1\n"},
      // Into a boolean is a test for zero; out of one, a word of 0 or 1.
      {"x: i32", "bool", "x as bool", "  v1 = iconst 0\n  v2 = ne v0, v1\n  ret v2\n"},
      {"x: f64", "bool", "x as bool", "  v1 = fconst 0\n  v2 = fne v0, v1\n  ret v2\n"},
      {"x: bool", "u8", "x as u8", "  v1 = wrap v0, 8, unsigned\n  ret v1\n"},
      // A reference is read through first.
      {"x: &i32", "u8", "x as u8", "  v1 = load.i32 v0\n  v2 = wrap v1, 8, unsigned\n  ret v2\n"},
      // An address passes unchanged.
      {"x: &i64", "*i64", "x as *i64", "  ret v0\n"},
      {"x: *i64", "u64", "x as u64", "  ret v0\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.expression);
    EXPECT_EQ(body_of(r.params, r.result, r.expression), r.code) << r.params;
  }
}

TEST(Operators, AnAddressHasNoNumberWhileCompiling) {
  lowering evaluating{.evaluating = true};
  EXPECT_EQ(body_of("x: *i64", "u64", "x as u64", evaluating), "  trap not_constant\n");
  // Between addresses nothing is made a number.
  EXPECT_EQ(body_of("x: &i64", "*i64", "x as *i64", evaluating), "  ret v0\n");
}

TEST(Operators, CastsIntoEnumsTestMembership) {
  const char* enums =
      "enum E { a = 1, b = 2, c = 3, d = 10 }\n"
      "enum N: i8 { lo = -3, mid = -2, hi = 4 }\n";
  struct row {
    const char* params;
    const char* result;
    const char* expression;
    const char* code;
  } rows[] = {
      // Consecutive members make one range test; the value is converted
      // after the test.
      {"x: i32", "E", "x as E",
       "  v1 = iconst 0\n  v2 = iconst 1\n  v3 = sub v0, v2\n  v4 = iconst 2\n  v5 = leu v3, v4\n"
       "  v6 = bor v1, v5\n  v7 = iconst 10\n  v8 = sub v0, v7\n  v9 = iconst 0\n  v10 = leu v8, v9\n"
       "  v11 = bor v6, v10\n  check v11, not_member\n  v12 = wrap v0, 32, signed\n  ret v12\n"},
      // From a signed source, negative members sort before the others.
      {"x: i64", "N", "x as N",
       "  v1 = iconst 0\n  v2 = iconst -3\n  v3 = sub v0, v2\n  v4 = iconst 1\n  v5 = leu v3, v4\n"
       "  v6 = bor v1, v5\n  v7 = iconst 4\n  v8 = sub v0, v7\n  v9 = iconst 0\n  v10 = leu v8, v9\n"
       "  v11 = bor v6, v10\n  check v11, not_member\n  v12 = wrap v0, 8, signed\n  ret v12\n"},
      // An unsigned source can never hold a negative member.
      {"x: u16", "N", "x as N",
       "  v1 = iconst 0\n  v2 = iconst 4\n  v3 = sub v0, v2\n  v4 = iconst 0\n  v5 = leu v3, v4\n"
       "  v6 = bor v1, v5\n  check v6, not_member\n  v7 = wrap v0, 8, signed\n  ret v7\n"},
      // Another enum is tested by its value.
      {"x: N", "E", "x as E",
       "  v1 = iconst 0\n  v2 = iconst 1\n  v3 = sub v0, v2\n  v4 = iconst 2\n  v5 = leu v3, v4\n"
       "  v6 = bor v1, v5\n  v7 = iconst 10\n  v8 = sub v0, v7\n  v9 = iconst 0\n  v10 = leu v8, v9\n"
       "  v11 = bor v6, v10\n  check v11, not_member\n  v12 = wrap v0, 32, signed\n  ret v12\n"},
      // Out of an enum is a plain integer conversion.
      {"x: N", "u8", "x as u8", "  v1 = wrap v0, 8, unsigned\n  ret v1\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.expression);
    EXPECT_EQ(body_of(r.params, r.result, r.expression, {}, enums), r.code) << r.params;
  }
  // Without checks the value is only converted.
  lowered p(std::string(enums) + "def f(x: i32): E { return x as E; }\ndef main(): void {}\n",
            lowering{.everything = true}, false);
  p.c->checks_off = true;
  p.lw->compile();
  EXPECT_EQ(p.problems(), "");
  EXPECT_EQ(p.code("f"), "b0(v0: i64):\n  v1 = wrap v0, 32, signed\n  ret v1\n");
}

}  // namespace
}  // namespace compiler::emitter_test
