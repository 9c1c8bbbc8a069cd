// Compiling a program: its roots, the work queue, the global initializer and
// the functions lowering makes itself.
#include "fixture.h"

namespace compiler::emitter_test {
namespace {

std::vector<std::string> names_of(const lowered& p) {
  std::vector<std::string> out;
  for (const function& f : p.lw->program.functions)
    if (f.lowered) out.push_back(f.name);
  return out;
}

TEST(Compile, WithoutMainOnlyTheGlobalsAreLowered) {
  lowered p("def unused(): i64 { return 1; }\n");
  ASSERT_EQ(p.notes(), "");
  EXPECT_EQ(p.lw->program.main, no_id);
  EXPECT_EQ(names_of(p), std::vector<std::string>{"<globals>"});
  EXPECT_EQ(p.code("<globals>"), "b0:\n  ret\n");
  // With `everything`, every function with a body, `core`'s among them.
  lowered all("def unused(): i64 { return 1; }\n", lowering{.everything = true});
  EXPECT_EQ(names_of(all), (std::vector<std::string>{"<globals>", "unused", "string::at", "string::at", "string::span_of",
                                                    "string::slice_of", "string::close"}));
}

TEST(Compile, EverythingLeavesOutWhatHasNoBodyOfItsOwn) {
  lowered p(
      "def plain(): i64 { return 1; }\n"
      "def generic<T>(x: T): T { return x; }\n"
      "def declared(): i64;\n"
      "trait named { def name(&this): i64 { return 2; } }\n"
      "def nothing_here::broken(&this): i64 { return 3; }\n"
      "def main(): void {}\n",
      lowering{.everything = true});
  EXPECT_NE(p.notes(), "");
  std::vector<std::string> names = names_of(p);
  auto has = [&](std::string_view n) { return std::find(names.begin(), names.end(), n) != names.end(); };
  EXPECT_TRUE(has("plain"));
  EXPECT_TRUE(has("main"));
  // Generic, body-less, trait-asked, failed and intrinsic functions.
  for (std::string_view left_out : {"generic", "declared", "named::name", "nothing_here::broken", "exit"})
    EXPECT_FALSE(has(left_out)) << left_out;
  p.verify_all();
}

TEST(Compile, WhatMainReachesIsLoweredOnce) {
  lowered p(
      "def down(n: i64): i64 { if n == 0 { return 0; } return down(n - 1); }\n"
      "def twice(): i64 { return down(2) + down(3); }\n"
      "def never(): void {}\n"
      "def main(): void { val x: i64 = twice(); }\n");
  ASSERT_EQ(p.notes(), "");
  EXPECT_EQ(names_of(p), (std::vector<std::string>{"main", "<globals>", "twice", "down"}));
  EXPECT_EQ(p.lw->program.main, 0u);
  EXPECT_EQ(p.lw->program.init, 1u);
  // The recursive call names the function being lowered.
  std::string code = p.code("down");
  EXPECT_NE(code.find("call f3("), std::string::npos) << code;
  EXPECT_TRUE(p.lw->queue.empty());
  p.verify_all();
}

TEST(Compile, GlobalsArePresetOrStoredInDependencyOrder) {
  lowered p(
      "val limit: i32 = 10;\n"
      "var count: i64 = 7;\n"
      "val half: f64 = 0.5;\n"
      "val small: f32 = 0.5;\n"
      "var later: i64 = first + 1;\n"
      "var first: i64 = 2;\n"
      "def main(): void {}\n");
  ASSERT_EQ(p.notes(), "");
  const program& prog = p.lw->program;
  uint32_t limit = static_cast<uint32_t>(p.lw->global_of(p.decl("limit")));
  // An immutable integer or f64 is written into the preset bytes; a
  // mutable one, and an f32, are stored by code.
  ASSERT_GE(prog.preset.size(), limit + 4u);
  EXPECT_EQ(prog.preset[limit], 10u);
  std::string code = p.code("<globals>");
  uint64_t count = p.lw->global_of(p.decl("count"));
  uint64_t first = p.lw->global_of(p.decl("first"));
  uint64_t later = p.lw->global_of(p.decl("later"));
  // `first` is read by `later`, so it gets its value before it.
  size_t first_at = code.find("global " + std::to_string(first) + "\n");
  size_t later_at = code.find("global " + std::to_string(later) + "\n");
  EXPECT_NE(first_at, std::string::npos) << code;
  EXPECT_LT(first_at, later_at) << code;
  EXPECT_NE(code.find("global " + std::to_string(count) + "\n"), std::string::npos) << code;
  EXPECT_EQ(code.find("store.i32"), std::string::npos) << code;
  EXPECT_NE(code.find("store.f32"), std::string::npos) << code;
  EXPECT_EQ(code.find("store.f64"), std::string::npos) << code;
  p.verify_all();
}

TEST(Compile, ABuiltinMethodTakesItsSecondOperandFromTheSecondParameter) {
  lowered p("def main(): void {}\n");
  lowerer& lw = *p.lw;
  uint32_t type = lw.checker.builtin_method(bt::int64, word::add);
  ASSERT_NE(type, 0u);
  uint32_t id = lw.builtin_function(bt::int64, word::add, type);
  lw.drain();
  // Two references, so two entry words: the operands are loaded from both.
  EXPECT_EQ(p.code("add"),
            "b0(v0: i64, v1: i64):\n"
            "  v2 = load.i64 v0\n"
            "  v3 = load.i64 v1\n"
            "  v4 = add v2, v3\n"
            "  ret v4\n");
  EXPECT_EQ(lw.builtin_function(bt::int64, word::add, type), id);
  p.verify_all();
}

TEST(Compile, SafepointsOnlyOnceTheProgramReachesTheDispatcher) {
  const char* system = "module system;\npub def handle(): void {}\npub def dispatch(): void {}\n";
  lowered p({"import system;\ndef work(): void {}\ndef main(): void { system::handle(); work(); }\n", system});
  ASSERT_EQ(p.notes(), "");
  ASSERT_EQ(p.lw->dispatch, 1u);
  EXPECT_EQ(p.code("work"), "b0:\n  safepoint f1\n  ret\n");
  // The language's own libraries get none.
  EXPECT_EQ(p.code("handle"), "b0:\n  ret\n");
  // `dispatch` is declared, but nothing reaches `handle`.
  lowered q({"import system;\ndef work(): void {}\ndef main(): void { work(); }\n", system});
  EXPECT_EQ(q.lw->dispatch, no_id);
  EXPECT_EQ(q.code("work"), "b0:\n  ret\n");
  p.verify_all();
}

TEST(Compile, AdaptersCallTheFunctionTheyStandFor) {
  lowered p(
      "def wide(a: &i64): i64 { return a; }\n"
      "def main(): void { val g: def(i64): i64 = wide; }\n");
  ASSERT_EQ(p.notes(), "");
  // The adapter takes the value and passes a reference to it.
  uint32_t wide = p.lw->function_of(p.decl("wide"), 0);
  EXPECT_EQ(p.code("wide (adapted)"),
            "c0: 8, 8\n"
            "b0(v0: i64):\n"
            "  v1 = cell c0\n"
            "  store.i64 v1, v0\n"
            "  v2 = call f" + std::to_string(wide) + "(v1)\n"
            "  ret v2\n");
  p.verify_all();
}

TEST(Compile, WhileEvaluatingAGlobalVariableIsNotRead) {
  lowered p("var count: i64 = 3;\ndef f(): i64 { return count; }\ndef main(): void {}\n",
            lowering{.everything = true, .evaluating = true});
  ASSERT_EQ(p.notes(), "");
  std::string code = p.code("f");
  EXPECT_NE(code.find("trap not_constant"), std::string::npos) << code;
  p.verify_all();
}

}  // namespace
}  // namespace compiler::emitter_test

namespace compiler::emitter_test {
namespace {

TEST(Compile, GlobalsThatReadEachOtherAreEachInitializedOnce) {
  // The one asked for second is initialized first and reads the other's
  // slot still zero.
  lowered p("var a: i32 = b + 1;\nvar b: i32 = a + 1;\ndef main(): void {}\n");
  ASSERT_EQ(p.notes(), "");
  EXPECT_EQ(p.problems(), "");
  std::string code = p.code("<globals>");
  uint64_t a = p.lw->global_of(p.decl("a")), b = p.lw->global_of(p.decl("b"));
  size_t b_at = code.find("store.i32 v0");
  EXPECT_EQ(lines_from(code, "b0:", 2), "b0:\n  v0 = global " + std::to_string(b) + "\n") << code;
  EXPECT_NE(b_at, std::string::npos) << code;
  EXPECT_NE(code.find("global " + std::to_string(a) + "\n", b_at), std::string::npos) << code;
  p.verify_all();
}

TEST(Compile, LongChainsOfGlobalsLowerOnASmallStack) {
  // Each global reads the next one declared, so the first walks the whole
  // chain before anything is stored.
  constexpr int depth = 20000;
  std::string text;
  for (int i = 0; i + 1 < depth; ++i)
    text += "var g" + std::to_string(i) + ": i64 = g" + std::to_string(i + 1) + " + 1;\n";
  text += "var g" + std::to_string(depth - 1) + ": i64 = 1;\ndef main(): void {}\n";
  lowered p(text, {}, false);
  ASSERT_EQ(p.notes(), "");
  on_small_stack([&] { p.lw->compile(); });
  EXPECT_EQ(p.problems(), "");
  std::string code = p.code("<globals>");
  // The last of the chain is stored first; being mutable, it is no preset.
  EXPECT_EQ(lines_from(code, "b0:", 3), "b0:\n  v0 = global 0\n  v1 = iconst 1\n") << code.substr(0, 200);
}

}  // namespace
}  // namespace compiler::emitter_test
