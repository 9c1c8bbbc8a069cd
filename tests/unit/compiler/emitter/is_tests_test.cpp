// Tests of union fields with `is` and their bindings, and fallbacks with
// `else`: the code each form lowers to and what it gives on the machine.
#include "fixture.h"

namespace compiler::emitter_test {
namespace {

using machine::halt;

const char* unions =
    "union u { var n: i64; var r: f64; var b: bool; }\n"
    "struct file: owning { var fd: i64; }\n"
    "def file::close(&mut this): void { this.fd = 0; }\n"
    "union held { var n: i64; var f: file; }\n";

std::string body_of(std::string_view text) {
  lowered p(std::string(unions) + std::string(text) + "def main(): void {}\n", lowering{.everything = true});
  EXPECT_EQ(p.notes(), "") << text;
  EXPECT_EQ(p.problems(), "") << text;
  p.verify_all();
  std::string code = p.code("f");
  size_t at = code.find("b0");
  at = code.find('\n', at);
  return at == std::string::npos ? code : code.substr(at + 1);
}

TEST(IsTests, TagTestsAndTheirBindings) {
  struct row {
    const char* text;
    const char* code;
  } rows[] = {
      // Without a binding, or binding `_`, one tag test and no blocks.
      {"def f(x: &u): bool { return x is r; }", "  v1 = load.i64 v0\n  v2 = iconst 1\n  v3 = eq v1, v2\n  ret v3\n"},
      {"def f(x: &u): bool { return x is n(_); }", "  v1 = load.i64 v0\n  v2 = iconst 0\n  v3 = eq v1, v2\n  ret v3\n"},
      // The negated form compares the test with 0.
      {"def f(x: &u): bool { return x is not b; }",
       "  v1 = load.i64 v0\n  v2 = iconst 2\n  v3 = eq v1, v2\n  v4 = iconst 0\n  v5 = eq v3, v4\n  ret v5\n"},
      // A binding by value is read only where the union holds the field.
      {"def f(x: &u): i64 { if x is n(v) { return v; } return 0; }",
       "  v1 = iconst 0\n  v2 = load.i64 v0\n  v3 = iconst 0\n  v4 = eq v2, v3\n  branch v4, b1, b2(v1)\nb1:\n"
       "  v5 = load.i64 v0+8\n  jump b2(v5)\nb2(v6: i64):\n  branch v4, b4, b3\nb3:\n  v7 = iconst 0\n  ret v7\n"
       "b4:\n  ret v6\n"},
      // By reference the name refers into the union and nothing is cleared.
      {"def f(x: &held): i64 { if x is f(&h) { return h.fd; } return 0; }",
       "  v1 = iconst 0\n  v2 = load.i64 v0\n  v3 = iconst 1\n  v4 = eq v2, v3\n  branch v4, b1, b2(v1)\nb1:\n"
       "  v5 = iconst 8\n  v6 = add v0, v5\n  jump b2(v6)\nb2(v7: i64):\n  branch v4, b4, b3\nb3:\n"
       "  v8 = iconst 0\n  ret v8\nb4:\n  v9 = load.i64 v7\n  ret v9\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(body_of(r.text), r.code);
  }
  // A closing field bound by value moves out: the union's field is cleared
  // on the path where the test held, and only there.
  std::string moved = body_of(
      "def make(): held { var y: held; y.n = 3; return y; }\n"
      "def f(): i64 { if make() is f(h) { return h.fd; } return 0; }\n");
  EXPECT_EQ(lines_from(moved, "branch v5, b1, b2", 9),
            "  branch v5, b1, b2\nb1:\n  v6 = cell c2\n  v7 = iconst 8\n  v8 = add v1, v7\n  copy v6, v8, 8\n"
            "  copy v0, v6, 8\n  v9 = iconst 8\n  v10 = add v1, v9\n")
      << moved;
  EXPECT_EQ(lines_from(moved, "v10 = add v1, v9", 3), "  v10 = add v1, v9\n  clear v10, 8\n  jump b2\n") << moved;
}

TEST(IsTests, BindingsRunOnTheMachine) {
  lowered p(std::string(unions) +
                "def pick(k: i64): u { var x: u; if k == 1 { x.r = 2.5; } else if k == 2 { x.b = true; } else { x.n = k; } "
                "return x; }\n"
                "def f(k: i64): i64 {\n"
                "  val x: u = pick(k);\n"
                "  if x is n(v) { return v; }\n"
                "  if x is not b { return 100; }\n"
                "  return 200;\n"
                "}\n"
                "def main(): void {}\n",
            lowering{.everything = true});
  ASSERT_EQ(p.notes(), "");
  EXPECT_EQ(p.problems(), "");
  EXPECT_EQ(p.run("f", {7}).value, 7u);
  EXPECT_EQ(p.run("f", {1}).value, 100u);
  EXPECT_EQ(p.run("f", {2}).value, 200u);
}

TEST(IsTests, ATestTheCheckerDecidedIsNotLoweredHere) {
  // A decided test lowers as its constant; asked of this Part directly it
  // is named and false.
  lowered p("def f(x: i64): bool { return x is i64; }\ndef main(): void {}\n", lowering{.everything = true});
  ASSERT_EQ(p.notes(), "");
  EXPECT_EQ(p.problems(), "");
  EXPECT_EQ(p.run("f", {3}).value, 1u);
  uint32_t f = p.decl("f");
  emitter e = emitter::new_(*p.lw, p.lw->function_of(f, 0));
  e.q().use_table(p.lw->body_table(f, 0));
  uint32_t test = 0;
  for (uint32_t n = 1; n < p.f.trees[0].node_count() && test == 0; ++n)
    if (p.f.trees[0].node_kinds[n] == nk::is_test) test = n;
  ASSERT_NE(test, 0u);
  operand v = e.is_test(test);
  EXPECT_EQ(p.lw->problems.back(), "a.quorel:1:32: The test is not decided.");
  EXPECT_EQ(v.count, 1u);
  EXPECT_EQ(e.build.code.print().find("iconst 0"), e.build.code.print().rfind("iconst 0"));
}

TEST(Fallbacks, PayloadsOrTheFallbackValue) {
  lowered p(std::string(unions) +
                "def boom(): i64 { abort(); return 0; }\n"
                "def some(m: maybe<i64>): i64 { return m else boom(); }\n"
                "def value(r: result<i64, i32>): i64 { return r else 5; }\n"
                "def wrap(k: i64): maybe<i64> { var m: maybe<i64>; if k != 0 { m = k; } return m; }\n"
                "def f(k: i64): i64 { return wrap(k) else 7; }\n"
                "def open(k: i64): file { var h: file; h.fd = k; return h; }\n"
                "def make(k: i64): maybe<file> { var m: maybe<file>; if k != 0 { m = open(k); } return m; }\n"
                "def g(k: i64): i64 { val h: file = make(k) else open(9); return h.fd; }\n"
                "def main(): void {}\n",
            lowering{.everything = true});
  ASSERT_EQ(p.notes(), "");
  EXPECT_EQ(p.problems(), "");
  p.verify_all();
  EXPECT_EQ(p.run("f", {3}).value, 3u);
  EXPECT_EQ(p.run("f", {0}).value, 7u);
  // The fallback's code runs only where the payload is missing.
  std::string code = p.code("some");
  EXPECT_EQ(code,
            "b0(v0: i64):\n  v1 = load.i64 v0\n  v2 = iconst 1\n  v3 = eq v1, v2\n  branch v3, b2, b1\nb1:\n"
            "  v4 = call f3()\n  jump b3(v4)\nb2:\n  v5 = load.i64 v0+8\n  jump b3(v5)\nb3(v6: i64):\n  ret v6\n");
  // A `result` gives its `value`, the first field.
  EXPECT_EQ(lines_from(p.code("value"), "v2 = iconst", 2), "  v2 = iconst 0\n  v3 = eq v1, v2\n");
  // A closing payload moves into the result, which lives in a cell, and the
  // fallback's record is adopted by it.
  EXPECT_EQ(p.run("g", {4}).value, 4u);
  EXPECT_EQ(p.run("g", {0}).value, 9u);
  std::string moved = p.code("g");
  EXPECT_NE(moved.find("clear"), std::string::npos) << moved;
}

TEST(Fallbacks, ABlockThatGivesNothingLeavesZeroAndTheErrorIsNamed) {
  // The checker does not check a block standing in for the value yet; typed
  // here by hand, the block gives nothing and the result is zero, not the
  // cell's last contents.
  lowered p(
      "def f(k: i64): i64 { var r: result<i64, i32>; if k != 0 { r.value = k; } else { r.error = 3; } "
      "return r else (e) {}; }\n"
      "def main(): void {}\n",
      lowering{.everything = true}, false);
  analyzer::syntax& tree = p.f.trees[0];
  uint32_t node = 0;
  for (uint32_t n = 1; n < tree.node_count() && node == 0; ++n)
    if (tree.node_kinds[n] == nk::fallback) node = n;
  ASSERT_NE(node, 0u);
  p.c->use_table(p.c->units[0].table);
  p.c->set_type(node, bt::int64);
  uint32_t name = p.c->record(node, ri::fallback::binding);
  ASSERT_NE(name, 0u);
  p.c->set_type(name, bt::int32);
  p.lw->compile();
  EXPECT_EQ(p.problems(), "");
  p.verify_all();
  EXPECT_EQ(p.run("f", {5}).value, 5u);
  EXPECT_EQ(p.run("f", {0}).value, 0u);
  // The error is copied into the name, which is not closed: the union keeps
  // owning it.
  std::string code = p.code("f");
  EXPECT_NE(code.find("load.i32"), std::string::npos) << code;
}

}  // namespace
}  // namespace compiler::emitter_test
