// The just-in-time compiler's speed: every function of a generated program
// of 2,000 functions (loops, integer and floating arithmetic, memory,
// calls) compiled to machine code, in time per 1,000 bytecode
// instructions.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "../tests/unit/analyzer/program.h"
#include "compiler/lowerer.h"
#include "machine/machine.h"
#include "machine/opcodes.h"

using namespace analyzer;

namespace {

constexpr int functions = 2000;

std::string generated() {
  std::string text = "var cells: i64[16];\n";
  for (int i = 0; i < functions; ++i) {
    std::string n = std::to_string(i);
    text += "def step" + n + "(a: i64, b: i64, r: f64): i64 {\n";
    text += "  var x: i64 = a + b;\n";
    text += "  var s: f64 = r;\n";
    text += "  var i: i64 = 0;\n";
    text += "  while i < a {\n";
    text += "    x = x * 3 + (i ^ b);\n";
    text += "    s = s * 0.5 + (i as f64);\n";
    text += "    if x > 1000 { x = x % 977; } else { x += 1; }\n";
    text += "    cells[i & 15] = x;\n";
    text += "    i += 1;\n";
    text += "  }\n";
    text += "  for k in 0..4 { x += cells[k] >> 1; }\n";
    text += i == 0 ? "  x = x - 7;\n" : "  x = x + step" + std::to_string(i - 1) + "(x & 7, b, s);\n";
    text += "  if s > 10.0 { x += 1; }\n";
    text += "  return x + (s as i64);\n";
    text += "}\n";
  }
  text += "def main(): void {\n  val r: i64 = step" + std::to_string(functions - 1) + "(3, 2, 1.5);\n}\n";
  return text;
}

struct lowered_program : fixture::program {
  std::optional<checker> c;
  std::optional<compiler::lowerer> lw;

  lowered_program() {
    file("generated.quorel", generated());
    toolchain_core(QUOREL_EXE);
    c.emplace(make("linux", 1));
    check(*c);
    if (c->outcome.failed) return;
    lw.emplace(*c, compiler::lowering{});
    lw->compile();
  }
};

void compile_every_function(benchmark::State& state) {
  lowered_program p;
  if (p.c->outcome.failed || !p.lw || !p.lw->problems.empty()) {
    state.SkipWithError("the generated program does not check or lower");
    return;
  }
  uint64_t instructions = 0, compiled = 0, tried = 0;
  for (auto _ : state) {
    state.PauseTiming();
    machine::interpreter m = machine::interpreter::new_(*p.lw, {});
    if (!m.jit_on) {
      state.SkipWithError("the compiler is off");
      m.close();
      break;
    }
    if (instructions == 0) {
      for (const compiler::function& f : m.program->functions) {
        const std::vector<uint32_t>& code = f.compiled().code;
        for (uint64_t pc = 0; pc < code.size(); pc += machine::op_width(code, pc)) ++instructions;
      }
    }
    state.ResumeTiming();
    for (uint32_t f = 0; f < m.routines.size(); ++f) {
      compiled += m.native_of(f) != 0;
      ++tried;
    }
    state.PauseTiming();
    m.close();
    state.ResumeTiming();
  }
  state.counters["functions"] = static_cast<double>(p.lw->program.functions.size());
  state.counters["instructions"] = static_cast<double>(instructions);
  state.counters["compiled_share"] = tried == 0 ? 0.0 : static_cast<double>(compiled) / static_cast<double>(tried);
  // Seconds per 1,000 bytecode instructions.
  state.counters["per_1000"] = benchmark::Counter(static_cast<double>(instructions) / 1000.0,
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}
BENCHMARK(compile_every_function)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
