// Compound assignments and increments: the arithmetic each one lowers to on
// numbers, pointers and reals, through references and through operator
// methods, with the overflow test of checked files.
#include "fixture.h"

namespace compiler::emitter_test {
namespace {

using machine::halt;

std::string body_of(std::string_view text, lowering options = {}) {
  return clean_body_of_f(std::string(text) + "def main(): void {}\n", options);
}

TEST(Assignments, CompoundOperatorsAndSteps) {
  struct row {
    const char* text;
    const char* code;
  } rows[] = {
      // The shift count keeps its own type; the result wraps to the place's.
      {"def f(x: i32, n: u8): i32 { var y: i32 = x; y <<= n; return y; }",
       "  v2 = shl v0, v1\n  v3 = wrap v2, 32, signed\n  ret v3\n"},
      // A pointer moves by whole elements, with no check and no wrap.
      {"def f(p: *i32): *i32 { var q: *i32 = p; q += 2; q++; return q; }",
       "  v1 = iconst 2\n  v2 = iconst 4\n  v3 = mul v1, v2\n  v4 = add v0, v3\n  v5 = iconst 4\n  v6 = add v4, v5\n"
       "  ret v6\n"},
      // An `f32` is rounded after each step.
      {"def f(x: f32): f32 { var g: f32 = x; g += 1.0; g--; return g; }",
       "  v1 = fconst 1\n  v2 = fadd v0, v1\n  v3 = fsingle v2\n  v4 = fconst 1\n  v5 = fsub v3, v4\n"
       "  v6 = fsingle v5\n  ret v6\n"},
      // Through a reference the referent is read and written.
      {"def f(r: &mut i32): void { r += 1; }",
       "  v1 = load.i32 v0\n  v2 = iconst 1\n  v3 = add v1, v2\n  v4 = wrap v3, 32, signed\n  store.i32 v0, v4\n"
       "  ret\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(body_of(r.text), r.code);
  }
  // In a checked file the narrow result is tested before it wraps.
  EXPECT_EQ(body_of("def f(x: i8): i8 { var y: i8 = x; y += 1; return y; }", lowering{.overflow_files = 1}),
            "  v1 = iconst 1\n  v2 = add v0, v1\n  v3 = iconst 0\n  v4 = wrap v2, 8, signed\n  v5 = eq v4, v2\n"
            "  check v5, error\n  v6 = wrap v2, 8, signed\n  ret v6\n");
}

TEST(Assignments, StepsGiveTheOldOrTheNewValueAndMethodsWriteThePlace) {
  lowered p(
      "def post(x: i64): i64 { var y: i64 = x; val a: i64 = y++; val b: i64 = ++y; return a * 100 + b * 10 + y; }\n"
      "def small(x: i8): i8 { var y: i8 = x; y += 1; return y; }\n"
      "struct V { var x: i64; }\n"
      "def V::add(&this, o: &V): V { var r: V; r.x = this.x + o.x; return r; }\n"
      "struct W { var x: i64; }\n"
      "def W::add_assign(&mut this, o: &W): void { this.x = this.x + o.x * 2; }\n"
      "def vs(n: i64): i64 { var v: V; v.x = n; var b: V; b.x = 5; v += b; v += b; return v.x; }\n"
      "def ws(n: i64): i64 { var w: W; w.x = n; var b: W; b.x = 5; w += b; return w.x; }\n"
      "def main(): void {}\n",
      lowering{.everything = true, .overflow_files = 1});
  ASSERT_EQ(p.notes(), "");
  EXPECT_EQ(p.problems(), "");
  p.verify_all();
  // y++ gives 4, ++y 6, and y is 6 after both.
  EXPECT_EQ(p.run("post", {4}).value, 466u);
  EXPECT_EQ(p.run("small", {126}).value, 127u);
  EXPECT_EQ(p.run("small", {127}).stop, halt::overflow);
  // A method that returns the new value has it stored; one that works in
  // place changes the place itself, which is read again.
  EXPECT_EQ(p.run("vs", {1}).value, 11u);
  EXPECT_EQ(p.run("ws", {1}).value, 11u);
  std::string ws = p.code("ws");
  EXPECT_EQ(ws.find("copy v"), ws.rfind("copy v")) << "the place is not replaced by an in-place method\n" << ws;
}

TEST(Assignments, AnOperatorWithNoBinaryOperatorIsAProblem) {
  // The parser makes no `&&=`, `||=` or `~=` assignment; one that reaches
  // lowering anyway leaves the place unchanged and is named.
  for (tk written : {tk::logandeq, tk::logoreq, tk::bitnoteq}) {
    lowered p("def f(x: u32): u32 { var y: u32 = x; y |= 1; return y; }\ndef main(): void {}\n",
              lowering{.everything = true}, false);
    ASSERT_EQ(p.notes(), "");
    analyzer::syntax& tree = p.f.trees[0];
    for (uint32_t n = 1; n < tree.node_count(); ++n)
      if (tree.node_kinds[n] == nk::assign && tree.token_kinds[tree.node_tokens[n]] == tk::bitoreq)
        tree.token_kinds[tree.node_tokens[n]] = written;
    p.lw->compile();
    EXPECT_EQ(p.problems(), "a.quorel:1:40: The operator is not lowered.\n") << tk::text(written);
    p.verify_all();
    EXPECT_EQ(p.run("f", {6}).value, 6u);
  }
}

}  // namespace
}  // namespace compiler::emitter_test
