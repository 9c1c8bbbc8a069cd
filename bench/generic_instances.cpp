// Checks a generated program whose functions make instances of a generic
// function and of a generic type's method, two for each of its structs: the
// time to check should grow linearly with the number of instances (run with
// 5,000, 10,000 and 20,000).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "../tests/unit/analyzer/program.h"

using namespace analyzer;

namespace {

std::string generated(int instances) {
  std::string text =
      "struct box<T> { var v: T; }\n"
      "def box<T>::get(&this): T { return this.v; }\n"
      "def take<T>(x: T): T { return x; }\n"
      "def main(): void {}\n";
  for (int i = 0; i < instances / 2; ++i) {
    std::string s = "s" + std::to_string(i);
    text += "struct " + s + " { var n: i32; }\n";
    text += "def use_" + s + "(): void {\n";
    text += "  val p: *" + s + " = null;\n";
    text += "  val q: *" + s + " = take(p);\n";
    text += "  var b: box<*" + s + ">;\n";
    text += "  val r: *" + s + " = b.get();\n";
    text += "}\n";
  }
  return text;
}

// The generated program with the builtin file and the toolchain's `core`,
// parsed once.
struct parsed_program : fixture::program {
  explicit parsed_program(int instances) {
    file("generated.quorel", generated(instances));
    toolchain_core(QUOREL_EXE);
  }
};

void check_instances(benchmark::State& state) {
  int wanted = static_cast<int>(state.range(0));
  parsed_program p(wanted);
  size_t made = 0;
  bool failed = false;
  for (auto _ : state) {
    std::vector<note> notes;
    checker c = checker::new_(p.n, notes);
    for (size_t f = 0; f < p.sources.size(); ++f) c.add(p.sources[f], p.trees[f], p.roots[f], f == 0);
    failed |= !check(c);
    made = c.generics.instances.size() - 1;
  }
  if (failed || made < static_cast<size_t>(wanted)) {
    state.SkipWithError("the generated program does not check, or makes too few instances");
    return;
  }
  state.counters["instances"] = static_cast<double>(made);
  state.counters["per_instance"] =
      benchmark::Counter(static_cast<double>(made), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetComplexityN(static_cast<benchmark::IterationCount>(made));
}
BENCHMARK(check_instances)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
