// Lowers a generated program of 100,000 lines, checked once beforehand:
// locals, `if`s, arithmetic, comparisons and calls through a chain of
// functions that `main` reaches. The rate is intermediate-code instructions
// made per second.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "../tests/unit/analyzer/program.h"
#include "compiler/lowerer.h"

using namespace analyzer;

namespace {

constexpr int functions = 5000;  // of 20 lines each

std::string generated() {
  std::string text;
  for (int i = 0; i < functions; ++i) {
    std::string n = std::to_string(i);
    text += "def f" + n + "(a: i64, b: i64): i64 {\n";
    text += "  var x: i64 = a + b;\n";
    text += "  var y: i64 = a * 2 - b;\n";
    text += "  val small: i32 = 7;\n";
    text += "  if x < y {\n";
    text += "    x = x + 1;\n";
    text += "  } else {\n";
    text += "    y = y - 1;\n";
    text += "  }\n";
    text += "  if a > 0 && b > 0 || x == y {\n";
    text += i == 0 ? "    x = x * 3;\n" : "    x = f" + std::to_string(i - 1) + "(x, y);\n";
    text += "  }\n";
    text += "  val u: u32 = 3;\n";
    text += "  if small < u {\n";
    text += "    y = y / 2;\n";
    text += "  }\n";
    text += "  var z: i64 = x % 5 + y;\n";
    text += "  z = z << 2;\n";
    text += "  return x + y + z;\n";
    text += "}\n";
  }
  text += "def main(): void {\n  val r: i64 = f" + std::to_string(functions - 1) + "(1, 2);\n}\n";
  return text;
}

// The generated program with the builtin file and the toolchain's `core`,
// parsed and checked as the tests' programs are.
struct checked_program : fixture::program {
  std::optional<checker> c;

  checked_program() {
    file("generated.quorel", generated());
    toolchain_core(QUOREL_EXE);
    c.emplace(make("linux", 1));
    check(*c);
  }
};

void lower_program(benchmark::State& state) {
  checked_program p;
  if (p.c->outcome.failed) {
    state.SkipWithError("the generated program does not check");
    return;
  }
  uint64_t made = 0, problems = 0;
  for (auto _ : state) {
    compiler::lowerer lw(*p.c, compiler::lowering{});
    lw.compile();
    for (const compiler::function& f : lw.program.functions) made += f.body.insts.size() - 1;
    problems += lw.problems.size();
  }
  if (problems != 0) state.SkipWithError("lowering the generated program made problems");
  state.counters["instructions"] = benchmark::Counter(static_cast<double>(made), benchmark::Counter::kIsRate);
}
BENCHMARK(lower_program)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
