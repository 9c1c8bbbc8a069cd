// Reading and parsing a wave of 1,000 generated files, at several thread
// counts: the texts are loaded on the worker crew, then lexed and parsed on
// the reading threads with their names merged in file order.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "analyzer/reading.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t file_count = 1000;

// A file of a few dozen declarations; every file has names of its own and
// names that other files share.
std::string generated(uint32_t n) {
  std::string text = "module bench::m" + std::to_string(n % 37) + ";\n\nimport std::io;\n\n";
  for (uint32_t d = 0; d < 12; d++) {
    std::string id = std::to_string(n) + "_" + std::to_string(d);
    text += "# A record with a few fields.\npub struct point" + id + " {\n  pub var x: i32;\n  pub var y: i32;\n  var tag_" +
            std::to_string(d) + ": u64;\n}\n\n";
    text += "pub def sum" + id + "(p: &point" + id + ", scale: i32): i32 {\n";
    text += "  var total: i32 = p.x * scale + p.y;\n";
    text += "  for i in 0..10 {\n    if i % 2 == 0 { total += i; } else { total -= shared_" + std::to_string(d) + "(i); }\n  }\n";
    text += "  return total;\n}\n\n";
  }
  return text;
}

struct corpus {
  std::string folder;
  analyzer::file_list list;

  corpus() {
    char pattern[] = "/tmp/quorel-bench-XXXXXX";
    char* made = mkdtemp(pattern);
    folder = made ? made : "/tmp";
    for (uint32_t i = 0; i < file_count; i++) {
      list.push_back(folder + "/f" + std::to_string(i) + ".quorel");
      platform::write_file(list.back(), generated(i));
    }
  }
  ~corpus() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

void read_and_parse(benchmark::State& state) {
  static corpus files;
  const uint32_t threads = static_cast<uint32_t>(state.range(0));
  std::vector<uint64_t> cuts(file_count, 0);
  uint64_t tokens = 0;
  for (auto _ : state) {
    // Only the loading of the texts and the reading are timed: the stores
    // are made empty before, and freed after, as the driver does.
    state.PauseTiming();
    std::vector<analyzer::source> sources(file_count);
    std::vector<analyzer::syntax> trees;
    trees.reserve(file_count);
    for (uint32_t i = 0; i < file_count; i++) trees.push_back(analyzer::syntax::new_());
    std::vector<uint32_t> roots;
    analyzer::names program = analyzer::names::new_();
    analyzer::listener heard;
    heard.noted = [](analyzer::note&) {};
    heard.read = [](uint32_t) {};
    state.ResumeTiming();
    analyzer::load_texts(sources, files.list, cuts, 0, file_count, threads);
    analyzer::read_files(sources, trees, roots, program, threads, heard, 0, file_count);
    state.PauseTiming();
    tokens = 0;
    for (const analyzer::syntax& t : trees) tokens += t.token_count();
    benchmark::DoNotOptimize(roots.data());
    sources.clear();
    trees.clear();
    state.ResumeTiming();
  }
  state.counters["tokens"] = static_cast<double>(tokens);
}

BENCHMARK(read_and_parse)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
