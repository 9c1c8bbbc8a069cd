// Checks a generated program whose functions make instances of a generic
// function and of a generic type's method, two for each of its structs: the
// time to check should grow linearly with the number of instances (run with
// 5,000, 10,000 and 20,000).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "analyzer/builtin.h"
#include "analyzer/checker/checker.h"
#include "analyzer/lexer.h"
#include "analyzer/names.h"
#include "analyzer/parser/parser.h"
#include "analyzer/source.h"
#include "analyzer/syntax.h"
#include "platform/platform.h"

using namespace analyzer;

namespace {

std::string program(int instances) {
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

struct parsed_program {
  names n = names::new_();
  std::deque<std::string> paths;
  std::deque<source> sources;
  std::deque<syntax> trees;
  std::vector<u32> roots;
  std::vector<note> notes;

  void file(std::string_view path, std::string_view text) {
    u32 f = static_cast<u32>(sources.size());
    paths.emplace_back(path);
    sources.push_back(source::from(paths.back(), text));
    trees.push_back(syntax::new_());
    lexer l = lexer::new_(sources.back(), n, f, notes);
    l.tokenize_all(trees.back());
    parser p = parser::new_(trees.back(), n, f, notes);
    roots.push_back(p.parse());
  }

  explicit parsed_program(int instances) {
    file("generated.quorel", program(instances));
    file(builtin_path, builtin_text());
    std::string exe = QUOREL_EXE;
    std::string core = exe.substr(0, exe.rfind('/')) + "/core";
    if (auto entries = platform::list_folder(core)) {
      std::vector<std::string> found;
      for (const auto& e : *entries)
        if (e.name.ends_with(".quorel")) found.push_back(core + "/" + e.name);
      std::sort(found.begin(), found.end());
      for (const std::string& path : found) file(path, platform::read_file(path).value_or(""));
    }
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
