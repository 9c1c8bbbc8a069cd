// Lambdas as values: which outer locals they capture, the environment cell
// that holds those locals' addresses, and their bodies reading through it.
#include "fixture.h"

namespace compiler::emitter_test {
namespace {

std::string program(std::string_view rest) {
  return "def apply(f: def(i32): i32, x: i32): i32 { return f(x); }\n" + std::string(rest);
}

// A function value holds its function's index + 1.
std::string value_of(const lowered& p, std::string_view name) {
  const auto& all = p.lw->program.functions;
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i].name == name) return std::to_string(i + 1);
  return "none";
}

uint32_t count_named(const lowered& p, std::string_view name) {
  uint32_t n = 0;
  for (const function& f : p.lw->program.functions) n += f.name == name && f.lowered ? 1 : 0;
  return n;
}

TEST(Lambdas, EachCapturedLocalHasOneSlotAtEightTimesItsOrder) {
  lowered p(program("def two(): i32 {\n"
                    "  var a: i32 = 1; var b: i32 = 2;\n"
                    "  val f := def(x: i32): i32 => b + a + b + b + x;\n"
                    "  return apply(f, 0);\n"
                    "}\n"),
            lowering{.everything = true});
  ASSERT_EQ(p.notes(), "");
  EXPECT_EQ(p.problems(), "");
  std::string code = p.code("two");
  // `b` is used first, so it takes slot 0; `a` slot 1.
  EXPECT_EQ(code,
            "c0: 8, 8\n"
            "c1: 8, 8\n"
            "c2: 16, 8\n"
            "b0:\n"
            "  v0 = cell c0\n"
            "  v1 = iconst 1\n"
            "  store.i32 v0, v1\n"
            "  v2 = cell c1\n"
            "  v3 = iconst 2\n"
            "  store.i32 v2, v3\n"
            "  v4 = iconst " + value_of(p, "<lambda>") + "\n"
            "  v5 = cell c2\n"
            "  store.i64 v5, v2\n"
            "  store.i64 v5+8, v0\n"
            "  v6 = iconst 0\n"
            "  v7 = call f1(v4, v5, v6)\n"
            "  ret v7\n");
  std::string body = p.code("<lambda>");
  EXPECT_EQ(lines_from(body, "b0(", 3), "b0(v0: i64, v1: i64):\n  v2 = load.i64 v1\n  v3 = load.i64 v1+8\n")
      << body;
  EXPECT_EQ(p.run("two", {}).value, 7u);
  p.verify_all();
}

TEST(Lambdas, WhatCapturesNothingIsNoClosure) {
  // Its own parameters and locals, also one that shadows an outer local,
  // are no captures.
  lowered p(program("def none(): i32 {\n"
                    "  val k: i32 = 5;\n"
                    "  val f := def(x: i32): i32 { val k: i32 = 2; return x * k; };\n"
                    "  return apply(f, 3);\n"
                    "}\n"),
            lowering{.everything = true});
  ASSERT_EQ(p.notes(), "");
  EXPECT_EQ(p.problems(), "");
  std::string code = p.code("none");
  EXPECT_EQ(code.find("cell"), std::string::npos) << code;
  EXPECT_EQ(lines_from(code, "b0:", 4), "b0:\n  v0 = iconst 5\n  v1 = iconst " + value_of(p, "<lambda>") + "\n  v2 = iconst 0\n") << code;
  const function* f = p.find("<lambda>");
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(f->closure);
  EXPECT_TRUE(f->taken);
  EXPECT_EQ(p.run("none", {}).value, 6u);
  p.verify_all();
}

TEST(Lambdas, ClosuresShareTheLocalsTheyCapture) {
  // A later store to the local is seen by the closure; a function declared
  // in a block captures itself to recurse; an inner lambda reaches an outer
  // local through the middle one's environment.
  lowered p(program("def shared(): i32 {\n"
                    "  var k: i32 = 5;\n"
                    "  val f := def(x: i32): i32 => x + k;\n"
                    "  k = 6;\n"
                    "  return apply(f, 1);\n"
                    "}\n"
                    "def recursive(): i32 {\n"
                    "  def fact(n: i32): i32 { if n <= 1 { return 1; } return n * fact(n - 1); }\n"
                    "  return fact(5);\n"
                    "}\n"
                    "def nested(): i32 {\n"
                    "  val base: i32 = 10;\n"
                    "  val g := def(x: i32): i32 => apply(def(y: i32): i32 => y + base, x);\n"
                    "  return g(4);\n"
                    "}\n"),
            lowering{.everything = true});
  ASSERT_EQ(p.notes(), "");
  EXPECT_EQ(p.problems(), "");
  EXPECT_EQ(p.run("shared", {}).value, 7u);
  EXPECT_EQ(p.run("recursive", {}).value, 120u);
  EXPECT_EQ(p.run("nested", {}).value, 14u);
  p.verify_all();
}

TEST(Lambdas, EachInstanceOfAGenericBodyMakesItsOwnLambda) {
  lowered p(program("def same<T>(x: T): def(T): T { return def(y: T): T => y; }\n"
                    "def both(): i32 { val a := same::<i32>(1); val b := same::<i64>(2); return a(3); }\n"),
            lowering{.everything = true});
  ASSERT_EQ(p.notes(), "");
  EXPECT_EQ(p.problems(), "");
  EXPECT_EQ(count_named(p, "<lambda>"), 2u);
  EXPECT_EQ(p.run("both", {}).value, 3u);
  p.verify_all();
}

}  // namespace
}  // namespace compiler::emitter_test
