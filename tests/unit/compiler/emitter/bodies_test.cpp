// Function bodies: the frame an emitter makes from a signature, parameters
// in words or at their addresses, locals in variables or cells, returns,
// statements and conditions as branches, problems with their places.
#include "fixture.h"

namespace compiler::emitter_test {
namespace {

TEST(Bodies, FrameFollowsTheSignature) {
  lowered p(
      "struct rec { var a: i64; var b: i64; }\n"
      "def none(): void {}\n"
      "def by_record(r: rec): i64 { return r.b; }\n"
      "def by_value(f: def(i64): i64): void {}\n"
      "def gives_record(): rec { var r: rec; return r; }\n"
      "def main(): void {}\n",
      lowering{.everything = true});
  ASSERT_EQ(p.notes(), "");
  EXPECT_EQ(p.code("none"), "b0:\n  ret\n");
  EXPECT_TRUE(p.find("none")->body.results.empty());
  // A record arrives as its address and is used there, not copied.
  EXPECT_EQ(p.code("by_record"), "b0(v0: i64):\n  v1 = load.i64 v0+8\n  ret v1\n");
  // A function value is two words.
  EXPECT_EQ(p.find("by_value")->body.blocks[0].params.size(), 2u);
  const function* g = p.find("gives_record");
  EXPECT_EQ(g->body.returned, 16u);
  EXPECT_TRUE(g->body.results.empty());
  EXPECT_EQ(p.problems(), "");
  p.verify_all();
}

TEST(Bodies, LocalsLiveInVariablesOrCells) {
  const char* text =
      "struct rec { var a: i64; }\n"
      "def f(x: i64): i64 {\n"
      "  var y: i64 = x;\n"
      "  var r: rec;\n"
      "  y = y + 1;\n"
      "  return y;\n"
      "}\n"
      "def main(): void {}\n";
  lowered held(text, lowering{.everything = true});
  ASSERT_EQ(held.notes(), "");
  // Scalars in builder variables need no memory; a record always has a cell.
  EXPECT_EQ(held.code("f"),
            "c0: 8, 8\n"
            "b0(v0: i64):\n"
            "  v1 = cell c0\n"
            "  clear v1, 8\n"
            "  v2 = iconst 1\n"
            "  v3 = add v0, v2\n"
            "  ret v3\n");
  // Keeping locals puts every local with a word into a cell of its own.
  lowered kept(text, lowering{.keep_locals = true, .everything = true});
  const function* f = kept.find("f");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->body.cells.size(), 3u);
  // Only a described build records them, as only its description reads them.
  EXPECT_TRUE(f->body.variables.empty());
  kept.verify_all();
  lowered described(text, lowering{.keep_locals = true, .describe = true, .everything = true});
  const function* d = described.find("f");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->body.cells.size(), 3u);
  ASSERT_EQ(d->body.variables.size(), 3u);
  // The parameter is recorded as given; the locals after it by their cells.
  EXPECT_TRUE(d->body.variables[0].param);
  EXPECT_FALSE(d->body.variables[1].param);
  EXPECT_NE(d->body.variables[1].cell, 0u);
  described.verify_all();
}

TEST(Bodies, FallingOffTheEndTrapsAndStatementsAfterReturnAreDropped) {
  lowered p(
      "def early(x: i64): i64 {\n"
      "  return x;\n"
      "  val y: i64 = x + 1;\n"
      "}\n"
      "def main(): void {}\n",
      lowering{.everything = true});
  ASSERT_EQ(p.notes(), "");
  EXPECT_EQ(p.code("early"), "b0(v0: i64):\n  ret v0\n");
  p.verify_all();
}

TEST(Bodies, ConditionsBecomeBranches) {
  lowered p(
      "def both(a: bool, b: bool): i64 {\n"
      "  if a && b { return 1; }\n"
      "  return 0;\n"
      "}\n"
      "def either(a: bool, b: bool): i64 {\n"
      "  if !(a || b) { return 1; }\n"
      "  return 0;\n"
      "}\n"
      "def known(): i64 {\n"
      "  if 1 < 2 { return 1; }\n"
      "  return 0;\n"
      "}\n"
      "def main(): void {}\n",
      lowering{.everything = true});
  ASSERT_EQ(p.notes(), "");
  // `&&` goes through a middle block and makes no logical instruction.
  EXPECT_EQ(p.code("both"),
            "b0(v0: i64, v1: i64):\n"
            "  branch v0, b1, b2\n"
            "b1:\n"
            "  branch v1, b3, b2\n"
            "b2:\n"
            "  v2 = iconst 0\n"
            "  ret v2\n"
            "b3:\n"
            "  v3 = iconst 1\n"
            "  ret v3\n");
  // `!` swaps the targets of both operands of `||`.
  EXPECT_EQ(p.code("either"),
            "b0(v0: i64, v1: i64):\n"
            "  branch v0, b3, b1\n"
            "b1:\n"
            "  branch v1, b3, b2\n"
            "b2:\n"
            "  v2 = iconst 1\n"
            "  ret v2\n"
            "b3:\n"
            "  v3 = iconst 0\n"
            "  ret v3\n");
  // A condition known while compiling is a jump.
  EXPECT_EQ(p.code("known"), "b0:\n  jump b1\nb1:\n  v0 = iconst 1\n  ret v0\n");
  p.verify_all();
}

TEST(Bodies, ExitEndsTheBlockAndAnOrdinaryExitDoesNot) {
  lowered q({"def leave(): void { exit(3); }\ndef main(): void {}\n"}, lowering{.everything = true});
  ASSERT_EQ(q.notes(), "");
  EXPECT_EQ(q.code("leave"), "b0:\n  v0 = iconst 3\n  exit v0\n  unreachable\n");
  // An `exit` the program declares itself is no intrinsic.
  lowered r("def exit(code: i32): void {}\ndef leave(): void { exit(3); }\ndef main(): void {}\n",
            lowering{.everything = true});
  std::string own = r.code("leave");
  EXPECT_EQ(own.find("unreachable"), std::string::npos) << own;
  EXPECT_NE(own.find("call f"), std::string::npos) << own;
  q.verify_all();
  r.verify_all();
}

TEST(Bodies, TextLiteralsAsViews) {
  lowered p(
      "def take(s: strview): void {}\n"
      "def views(): void {\n"
      "  take(\"hi\");\n"
      "  take(\"\");\n"
      "}\n"
      "def main(): void {}\n",
      lowering{.everything = true});
  ASSERT_EQ(p.notes(), "");
  // The view is a temporary: data at 0, length at 8; the empty literal
  // stores 0 and names no datum.
  EXPECT_EQ(p.code("views"),
            "c0: 16, 8\n"
            "b0:\n"
            "  v0 = cell c0\n"
            "  v1 = datum d0+0\n"
            "  store.i64 v0, v1\n"
            "  v2 = iconst 2\n"
            "  store.i64 v0+8, v2\n"
            "  call f2(v0)\n"
            "  v3 = cell c0\n"
            "  v4 = iconst 0\n"
            "  store.i64 v3, v4\n"
            "  v5 = iconst 0\n"
            "  store.i64 v3+8, v5\n"
            "  call f2(v3)\n"
            "  ret\n");
  const datum& hi = p.lw->program.data[0];
  EXPECT_EQ(std::string(hi.bytes.begin(), hi.bytes.end()), std::string("hi\0", 3));
  p.verify_all();
}

TEST(Bodies, ProblemsCarryTheirPlaceOrTheFunctionsName) {
  lowered p("def main(): void {\n  val x: i64 = 1;\nval y: i64 = x;\n}\n", {}, false);
  ASSERT_EQ(p.notes(), "");
  lowerer& lw = *p.lw;
  uint32_t id = lw.function_of(p.decl("main"), 0);
  emitter e = emitter::new_(lw, id);
  lw.checker.use_table(lw.checker.file_table(0));
  // The node whose own token stands at line 3, column 5: the name y.
  uint32_t node = 0;
  for (uint32_t n = 1; n < p.f.trees[0].node_count() && node == 0; ++n)
    if (lw.checker.node_kind(n) == nk::variable && lw.checker.line_column(0, lw.checker.node_offset(0, n)).line == 3)
      node = n;
  ASSERT_NE(node, 0u);
  e.problem(node, "The name refers to nothing.");
  e.problem(0, "A constant parameter is given no value.");
  EXPECT_EQ(p.problems(), "a.quorel:3:5: The name refers to nothing.\nmain: A constant parameter is given no value.\n");
}

TEST(Bodies, AnEmitterSeesNothingOfTheOnesWhoseTablesItWasLent) {
  lowered p("def f(): void {}\ndef g(): void {}\n", {}, false);
  ASSERT_EQ(p.notes(), "");
  lowerer& lw = *p.lw;
  uint32_t f = lw.function_of(p.decl("f"), 0), g = lw.function_of(p.decl("g"), 0);
  lw.checker.use_table(lw.checker.file_table(0));
  const emitter_tables* lent = nullptr;
  // Each function ends with locals never forgotten: first many, so that
  // their map grows, with a loop, a kept value and a cell still open; then
  // one, in a map with far more room than it fills.
  for (uint32_t declared : {200u, 1u}) {
    emitter e = emitter::new_(lw, f);
    if (lent != nullptr) {
      ASSERT_EQ(&e.tables, lent);
    }
    lent = &e.tables;
    EXPECT_TRUE(e.locals.empty() && e.loops.empty() && e.kept.empty() && e.taken.empty() && e.free.empty());
    for (uint32_t n = 1; n <= 200; ++n) ASSERT_EQ(e.local_of(n), 0u) << declared << " " << n;
    for (uint32_t n = 1; n <= declared; ++n) e.declare(n, e.fresh_place(bt::int64), false);
    EXPECT_EQ(e.local_of(declared), declared);
    e.loops.push_back({});
    e.kept.push_back({});
    e.temporary_for(8, 8, false);
    e.build.ret({});
    e.finish();
  }
  emitter e = emitter::new_(lw, g);
  ASSERT_EQ(&e.tables, lent);
  EXPECT_EQ(e.local_of(1), 0u);
  // What it declares anew is found, and forgotten with its scope.
  uint64_t mark = e.scope_mark();
  uint32_t index = e.declare(7, e.fresh_place(bt::int64), false);
  EXPECT_EQ(e.local_of(7), index + 1);
  e.forget_locals(mark);
  EXPECT_EQ(e.local_of(7), 0u);
  // An emitter alive at the same time has tables of its own.
  emitter other = emitter::new_(lw, f);
  EXPECT_NE(&other.tables, &e.tables);
}

TEST(Bodies, WhatTheCheckerLeavesUncheckedIsReportedNotLowered) {
  // The checker does not check members named by reflection descriptors
  // yet; their nodes carry no types. Lowering names each and still gives
  // every function whole code.
  lowered p(
      "def f(n: i64): i64 {\n"
      "  for i in 0..n {}\n"
      "  var k: i64 = 0;\n"
      "  while k < n { k = k + 1; }\n"
      "  return k.(k);\n"
      "}\n"
      "def g(n: i64): i64 {\n"
      "  n.(n);\n"
      "  return n.(n);\n"
      "}\n"
      "def main(): void {}\n",
      lowering{.everything = true});
  // The unchecked forms are each named, never lowered; the `for` and the
  // `while` the checker checked lower.
  EXPECT_EQ(p.problems(),
            "a.quorel:5:11: The expression is not lowered.\n"
            "a.quorel:8:4: The expression is not lowered.\na.quorel:9:11: The expression is not lowered.\n");
  p.verify_all();
}

TEST(Bodies, LongChainsOfStatementsNeedNoDeepStack) {
  // Each `if` joins into the next, so reading `x` at the end walks through
  // every join: the builder's walk keeps its own stack. Lowered on a small
  // stack, a walk that recursed per statement would fault.
  std::string text = "def deep(c: bool): i64 {\n  var x: i64 = 0;\n";
  for (int i = 0; i < 20000; ++i) text += "  if c { x = x + 1; }\n";
  text += "  return x;\n}\ndef main(): void {}\n";
  lowers_on_small_stack(text, "deep", 20000);
}

}  // namespace
}  // namespace compiler::emitter_test
