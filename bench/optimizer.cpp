// The optimizer's speed: the schedule of level 2 over every function of a
// large generated program lowered whole (as `check --all` lowers it), at 1
// and at 8 threads, in time per 1,000 intermediate-code instructions.
// The program is the one `bench/check/gen_bench.py` writes, 10,000
// functions of which 30 percent call another.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "../tests/unit/analyzer/program.h"
#include "compiler/lowerer.h"
#include "platform/platform.h"

using namespace analyzer;

namespace {

constexpr int functions = 10000;

std::string generated() {
  char pattern[] = "/tmp/quorel-optimizer-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) return {};
  const std::string folder = made;
  const std::string command =
      "python3 '" QUOREL_GEN_BENCH "' --calls 30 " + std::to_string(functions) + " '" + folder + "' >/dev/null";
  std::string text;
  if (std::system(command.c_str()) == 0) text = platform::read_file(folder + "/big.quorel").value_or("");
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return text;
}

struct checked_program : fixture::program {
  std::optional<checker> c;
  bool made = false;

  checked_program() {
    std::string text = generated();
    if (text.empty()) return;
    made = true;
    file("big.quorel", text);
    toolchain_core(QUOREL_EXE);
    c.emplace(make("linux", 1));
    check(*c);
  }
};

checked_program& program_once() {
  static checked_program p;
  return p;
}

void optimize_program(benchmark::State& state) {
  checked_program& p = program_once();
  if (!p.made || p.c->outcome.failed) {
    state.SkipWithError("the generated program could not be made or does not check");
    return;
  }
  uint64_t instructions = 0, problems = 0;
  for (auto _ : state) {
    state.PauseTiming();
    compiler::lowering options;
    options.everything = true;
    options.level = 0;
    compiler::lowerer lw(*p.c, options);
    lw.compile();
    // Lowered at level none, so that the optimizer runs alone below: what
    // that level did (copying `inline` functions, if any) is forgotten.
    for (compiler::function& f : lw.program.functions) f.optimized = false;
    lw.options.level = 2;
    lw.options.threads = static_cast<uint32_t>(state.range(0));
    instructions = 0;
    for (const compiler::function& f : lw.program.functions)
      if (f.lowered) instructions += f.body.insts.size() - 1;
    state.ResumeTiming();
    lw.optimize();
    state.PauseTiming();
    problems += lw.problems.size();
    state.ResumeTiming();
  }
  if (problems != 0) state.SkipWithError("lowering or optimizing the generated program made problems");
  state.counters["instructions"] = static_cast<double>(instructions);
  // Seconds per 1,000 instructions.
  state.counters["per_1000"] = benchmark::Counter(static_cast<double>(instructions) / 1000.0,
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}
BENCHMARK(optimize_program)->Arg(1)->Arg(8)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
