// Calls of every kind, their arguments and defaults, result cells, and the
// closing of what calls give: values kept to the end of their statement and
// closed there, locals closed where their scope ends.
#include <bit>
#include <cmath>

#include "fixture.h"

namespace compiler::emitter_test {
namespace {

constexpr std::string_view files_text =
    "struct file: owning { var fd: i64; }\n"
    "def file::close(&mut this): void { this.fd = 0; }\n"
    "def open(n: i64): file { var f: file; f.fd = n; return f; }\n"
    "def looks(f: &file): bool { return f.fd > 0; }\n";

std::string program(std::string_view rest) { return std::string(files_text) + std::string(rest) + "def main(): void {}\n"; }

TEST(Calls, ARecordResultComesBackThroughACellPassedLast) {
  lowered p(program("def takes(): i64 { val g: file = open(3); return g.fd; }\n"), lowering{.everything = true});
  ASSERT_EQ(p.notes(), "");
  std::string code = p.code("takes");
  EXPECT_EQ(lines_from(code, "iconst 3", 3), "  v1 = iconst 3\n  v2 = cell c1\n  call f3(v1, v2)\n") << code;
  p.verify_all();
}

TEST(Calls, KeptValuesAreClosedWhereTheirStatementEnds) {
  lowered p(program("def drops(): void { open(4); }\n"
                    "def maybe(go: bool): bool { return go && looks(&open(3)); }\n"),
            lowering{.everything = true});
  ASSERT_EQ(p.notes(), "");
  // A drop flag known to be 1 closes without a branch.
  EXPECT_EQ(p.code("drops"),
            "c0: 8, 8\n"
            "b0:\n"
            "  v0 = iconst 4\n"
            "  v1 = cell c0\n"
            "  call f3(v0, v1)\n"
            "  v2 = iconst 1\n"
            "  call f2(v1)\n"
            "  v3 = iconst 0\n"
            "  ret\n");
  // Made on one path only, the value is closed behind a branch on its flag,
  // its cell's address taken again where it is closed.
  std::string code = p.code("maybe");
  EXPECT_EQ(lines_from(code, "(v9: i64, v10: i64)", 7),
            "b4(v9: i64, v10: i64):\n"
            "  branch v10, b5, b6\n"
            "b5:\n"
            "  v11 = cell c0\n"
            "  call f2(v11)\n"
            "  v12 = iconst 0\n"
            "  jump b6\n")
      << code;
  p.verify_all();
}

TEST(Calls, ClosingRunsTheMethodFirstThenThePartsLastToFirst) {
  lowered p(program("struct both: owning { var a: file; var n: i64; var b: file; }\n"
                    "def both::close(&mut this): void { this.n = 0; }\n"
                    "def scope(): void { var x: both; }\n"),
            lowering{.everything = true});
  ASSERT_EQ(p.notes(), "");
  EXPECT_EQ(p.code("scope"),
            "c0: 24, 8\n"
            "b0:\n"
            "  v0 = cell c0\n"
            "  clear v0, 24\n"
            "  call f5(v0)\n"
            "  v1 = iconst 16\n"
            "  v2 = add v0, v1\n"
            "  call f2(v2)\n"
            "  call f2(v0)\n"
            "  ret\n");
  EXPECT_EQ(p.lw->program.functions[5].name, "both::close");
  p.verify_all();
}

TEST(Calls, ReturningALocalByNameLeavesItOpen) {
  lowered p(program(""), lowering{.everything = true});
  // `open` returns its local `f`: a copy goes back and `f` is not closed.
  EXPECT_EQ(p.code("open"),
            "c0: 8, 8\n"
            "c1: 8, 8\n"
            "b0(v0: i64):\n"
            "  v1 = cell c0\n"
            "  clear v1, 8\n"
            "  store.i64 v1, v0\n"
            "  v2 = cell c1\n"
            "  copy v2, v1, 8\n"
            "  ret v2\n");
  // A parameter that closes is closed by the function that takes it.
  lowered q(program("def fd_of(f: file): i64 { return f.fd; }\n"), lowering{.everything = true});
  EXPECT_EQ(q.code("fd_of"), "b0(v0: i64):\n  v1 = load.i64 v0\n  call f2(v0)\n  ret v1\n");
  p.verify_all();
}

TEST(Calls, DefaultsAreLoweredInTheCallerAfterTheWrittenArguments) {
  lowered p(
      "def f(a: i64, b: i64 = a + 1): i64 { return a * b; }\n"
      "def g(): i64 { return f(5); }\n"
      "struct counter { var n: i64; }\n"
      "def counter::bump(&mut this, by: i64 = 1): void { this.n = this.n + by; }\n"
      "def h(): void { var c: counter; c.bump(); }\n"
      "def main(): void {}\n",
      lowering{.everything = true});
  ASSERT_EQ(p.notes(), "");
  // The default names the earlier parameter, held where it can be named;
  // the default's value is held too, for the defaults after it.
  EXPECT_EQ(p.code("g"),
            "c0: 8, 8\n"
            "c1: 8, 8\n"
            "b0:\n"
            "  v0 = iconst 5\n"
            "  v1 = cell c0\n"
            "  store.i64 v1, v0\n"
            "  v2 = load.i64 v1\n"
            "  v3 = iconst 1\n"
            "  v4 = add v2, v3\n"
            "  v5 = cell c1\n"
            "  store.i64 v5, v4\n"
            "  v6 = call f2(v0, v4)\n"
            "  ret v6\n");
  // The receiver is the counter's own cell; the default is 1.
  std::string method = p.code("h");
  EXPECT_NE(method.find("call f4(v0, v2)"), std::string::npos) << method;
  p.verify_all();
}

TEST(Calls, ArgumentsOfCallsInsideArgumentsStayApart) {
  // Each call gathers its arguments while the calls written in them gather
  // theirs, a default among them; subtraction tells the orders apart.
  lowered p(
      "def h(x: i64): i64 { return x * 10; }\n"
      "def g(a: i64, b: i64): i64 { return a - b; }\n"
      "def f(a: i64, b: i64, c: i64 = g(h(3), 4)): i64 { return (a - b) * 1000 + c; }\n"
      "def nests(x: i64): i64 { return f(g(h(x), g(h(2), 5)), g(9, h(g(1, 0)))); }\n"
      "def main(): void {}\n",
      lowering{.everything = true});
  ASSERT_EQ(p.notes(), "");
  EXPECT_EQ(p.problems(), "");
  // f(g(70, 15), g(9, 10)) = f(55, -1, 26).
  EXPECT_EQ(p.run("nests", {7}).value, uint64_t(56 * 1000 + 26));
  p.verify_all();
}

TEST(Calls, FunctionValuesAndCFunctions) {
  lowered p({"import c;\n"
             "def twice(f: def(i64): i64, x: i64): i64 { return f(f.invoke(x)); }\n"
             "def inc(x: i64): i64 { return x + 1; }\n"
             "def uses(): i64 { return twice(inc, 2); }\n"
             "def in_c(): i64 { return c::labs(-4); }\n"
             "def main(): void {}\n",
             "extern module c when os == linux;\npub def labs(x: i64): i64;\n"},
            lowering{.everything = true});
  ASSERT_EQ(p.notes(), "");
  // `f(x)` and `f.invoke(x)` are the same call of the value's two words.
  EXPECT_EQ(p.code("twice"),
            "b0(v0: i64, v1: i64, v2: i64):\n"
            "  v3 = call_value s2(v0, v1, v2)\n"
            "  v4 = call_value s2(v0, v1, v3)\n"
            "  ret v4\n");
  // A function's value is its index + 1 and no environment.
  uint32_t inc = p.lw->function_of(p.decl("inc"), 0);
  EXPECT_EQ(lines_from(p.code("uses"), "iconst", 2),
            "  v0 = iconst " + std::to_string(inc + 1) + "\n  v1 = iconst 0\n");
  EXPECT_TRUE(p.lw->program.functions[inc].taken);
  EXPECT_EQ(p.code("in_c"), "b0:\n  v0 = iconst -4\n  v1 = c_address x0\n  v2 = call_c s2(v1, v0)\n  ret v2\n");
  p.verify_all();
}

TEST(Calls, BuiltinMethodsOfNumbers) {
  lowered p(
      "def sums(x: i32, y: i32): i32 { return x.add(y); }\n"
      "def orders(x: u8, y: u8): i64 { return x.compare(y); }\n"
      "def main(): void {}\n",
      lowering{.everything = true});
  ASSERT_EQ(p.notes(), "");
  std::string sums = p.code("sums");
  EXPECT_NE(sums.find("add v0, "), std::string::npos) << sums;
  EXPECT_NE(sums.find("wrap"), std::string::npos) << sums;
  std::string orders = p.code("orders");
  EXPECT_NE(orders.find("= ltu "), std::string::npos) << orders;
  EXPECT_NE(orders.find("= sub "), std::string::npos) << orders;
  p.verify_all();
}

TEST(Calls, BuiltinMethodsOfReals) {
  lowered p(
      "def hashed(x: f32): u64 { return x.hash(); }\n"
      "def ordered(x: f64, y: f64): i64 { return x.compare(y); }\n"
      "def main(): void {}\n",
      lowering{.everything = true});
  ASSERT_EQ(p.notes(), "");
  EXPECT_EQ(p.problems(), "");
  p.verify_all();
  // The bits of an `f32` are read back as 32 bits; both zeros hash to 0.
  EXPECT_EQ(p.code("hashed"),
            "c0: 8, 8\nb0(v0: f64):\n  v1 = cell c0\n  store.f32 v1, v0\n  v2 = load.u32 v1\n  v3 = fconst 0\n"
            "  v4 = feq v0, v3\n  v5 = iconst 0\n  v6 = eq v4, v5\n  v7 = neg v6\n  v8 = band v2, v7\n  ret v8\n");
  auto real = [](double x) { return std::bit_cast<uint64_t>(x); };
  EXPECT_EQ(p.run("hashed", {real(-0.0)}).value, 0u);
  EXPECT_EQ(p.run("hashed", {real(1.5)}).value, 0x3FC00000u);
  // Unordered reals compare as equal.
  EXPECT_EQ(p.run("ordered", {real(1.0), real(std::nan(""))}).value, 0u);
  EXPECT_EQ(p.run("ordered", {real(1.0), real(2.0)}).value, uint64_t(-1));
}

TEST(Calls, ALeftOutParameterWithoutDefaultGetsAZero) {
  lowered p("def g(a: i64, b: i64): i64 { return a + b; }\ndef h(): i64 { return g(1, 2); }\ndef main(): void {}\n",
            {}, false);
  ASSERT_EQ(p.notes(), "");
  lowerer& lw = *p.lw;
  uint32_t h = lw.function_of(p.decl("h"), 0);
  emitter e = emitter::new_(lw, h);
  lw.checker.use_table(lw.checker.file_table(0));
  uint32_t call = 0;
  for (uint32_t n = 1; n < p.f.trees[0].node_count(); ++n)
    if (lw.checker.node_kind(n) == nk::call) call = n;
  ASSERT_NE(call, 0u);
  uint32_t g = p.decl("g");
  std::vector<operand> list{operand::one(bt::int64, e.build.word(1))};
  e.defaults_of(g, 0, lw.checker.decl_type(g), 1, 2, list, call, 0);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].count, 1u);
  EXPECT_EQ(p.problems(), "a.quorel:1:15: The parameter is left out and has no default.\n");
}

TEST(Calls, AComparisonWithoutItsMethodIsAProblem) {
  lowered p(
      "struct money: ordered { var cents: i64; }\n"
      "def money::compare(&this, other: &money): i64 { return this.cents - other.cents; }\n"
      "struct plain { var n: i64; }\n"
      "var kind: plain;\n"
      "def less(a: money, b: money): bool { return a < b; }\n"
      "def main(): void {}\n",
      {}, false);
  ASSERT_EQ(p.notes(), "");
  lowerer& lw = *p.lw;
  emitter e = emitter::new_(lw, lw.function_of(p.decl("less"), 0));
  lw.checker.use_table(lw.checker.file_table(0));
  uint32_t comparison = 0;
  for (uint32_t n = 1; n < p.f.trees[0].node_count(); ++n)
    if (lw.checker.node_kind(n) == nk::binary) comparison = n;
  uint32_t plain = p.decl("kind");
  lw.checker.resolve(plain);
  operand r = e.method_comparison(comparison, tk::less, lw.checker.decl_type(plain));
  EXPECT_EQ(r.count, 1u);
  EXPECT_EQ(p.problems(), "a.quorel:5:47: The operator's method is not found.\n");
}

}  // namespace
}  // namespace compiler::emitter_test
