// Reading and parsing a wave of 1,000 generated files, at several thread
// counts, as the tool reads: on one thread the texts are loaded first, then
// lexed and parsed; on more, each reading thread loads the texts it lexes
// and parses, and the names are merged in file order.
//
// `read_program` reads the `.quorel` files of the folder QUOREL_BENCH_PROGRAM
// (for example the 64 files `bench/check/gen_bench.py --files 64` writes) the
// same way, and tells where the time went: the whole reading, the loading
// and the lexing and parsing apart where they are apart (one thread), the
// reading threads' processor time summed, the serial steps (the name
// merge under its lock, the renaming after it), and how often the threads
// waited.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "analyzer/reading.h"
#include "platform/heap.h"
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

// The empty stores of one reading of a list of files, made as the driver
// makes them.
struct reading {
  const analyzer::file_list& list;
  std::vector<uint64_t> cuts;
  std::vector<analyzer::source> sources;
  std::vector<analyzer::syntax> trees;
  std::vector<uint32_t> roots;
  analyzer::names program = analyzer::names::new_();
  analyzer::listener heard;

  explicit reading(const analyzer::file_list& files) : list(files), cuts(files.size(), 0), sources(files.size()) {
    trees.reserve(list.size());
    for (size_t i = 0; i < list.size(); i++) trees.push_back(analyzer::syntax::new_());
    heard.noted = [](analyzer::note&) {};
    heard.read = [](uint32_t) {};
  }

  // Loads and reads the files as the tool does; answers when the loading
  // ended, where it comes before the lexing (at one thread), else 0.
  uint64_t run(uint32_t threads) {
    const uint32_t count = static_cast<uint32_t>(list.size());
    if (threads <= 1) {
      analyzer::load_texts(sources, list, cuts, 0, count, threads);
      const uint64_t loaded = platform::now_ns();
      analyzer::read_files(sources, trees, roots, program, threads, heard, 0, count);
      return loaded;
    }
    const analyzer::texts_from texts{list, cuts};
    analyzer::read_files(sources, trees, roots, program, threads, heard, 0, count, &texts);
    return 0;
  }
};

void read_and_parse(benchmark::State& state) {
  static corpus files;
  const uint32_t threads = static_cast<uint32_t>(state.range(0));
  uint64_t tokens = 0;
  for (auto _ : state) {
    // Only the loading of the texts and the reading are timed: the stores
    // are made empty before, and freed after, as the driver does.
    state.PauseTiming();
    auto r = std::make_unique<reading>(files.list);
    state.ResumeTiming();
    r->run(threads);
    state.PauseTiming();
    tokens = 0;
    for (const analyzer::syntax& t : r->trees) tokens += t.token_count();
    benchmark::DoNotOptimize(r->roots.data());
    r.reset();
    state.ResumeTiming();
  }
  state.counters["tokens"] = static_cast<double>(tokens);
}

BENCHMARK(read_and_parse)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// What one reading of the program took.
struct figures {
  uint64_t whole_ns = 0;  // loading, lexing and parsing
  uint64_t load_ns = 0;   // these two only where the loading comes first

  uint64_t read_ns = 0;
  uint64_t cpu_ns = 0;
  uint64_t merge_ns = 0;
  uint64_t rename_ns = 0;
  uint64_t wait_ns = 0;
  uint64_t lines = 0;
  // Times the reading's threads gave up their processor to wait (a lock
  // taken, a page being cleared elsewhere), ended threads counted too: unlike
  // the times, a busy machine hardly moves it.
  uint64_t waits = 0;
};

uint64_t waits_so_far() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<uint64_t>(u.ru_nvcsw);
}

// The `.quorel` files of a folder, in name order.
analyzer::file_list program_files(const char* folder) {
  analyzer::file_list found;
  std::error_code ignored;
  if (folder == nullptr) return found;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
    if (entry.path().extension() == ".quorel") found.push_back(entry.path().string());
  std::sort(found.begin(), found.end());
  return found;
}

constexpr std::string_view child_word = "--read-child";

// The child's side: reads the files once and writes its figures to `out`.
int read_as_child(const char* folder, uint32_t threads, int out) {
  const analyzer::file_list list = program_files(folder);
  figures f;
  reading r(list);
  analyzer::reading_times times;
  r.heard.times = &times;
  const uint64_t waits_before = waits_so_far();
  const uint64_t began = platform::now_ns();
  const uint64_t loaded = r.run(threads);
  const uint64_t ended = platform::now_ns();
  f.waits = waits_so_far() - waits_before;
  f.whole_ns = ended - began;
  if (loaded != 0) {
    f.load_ns = loaded - began;
    f.read_ns = ended - loaded;
  }
  f.cpu_ns = times.cpu_ns.load();
  f.merge_ns = times.merge_ns.load();
  f.rename_ns = times.rename_ns.load();
  f.wait_ns = times.wait_ns.load();
  for (const analyzer::source& s : r.sources) f.lines += s.line_starts().length();
  return platform::write_all(out, &f, sizeof f) ? 0 : 1;
}

// Loads and reads the files once in a process started afresh, as the tool
// does in a process of its own: on memory never touched before, which is
// much of the cost. A reading repeated in one process would reuse the
// memory freed by the last, and one in a forked copy of this process would
// share its pages until it wrote them.
figures read_in_child(const char* folder, uint32_t threads) {
  figures f;
  int ends[2];
  if (::pipe(ends) != 0) return f;
  pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    std::string thread_word = std::to_string(threads), out_word = std::to_string(ends[1]);
    std::string word(child_word);
    char* words[] = {word.data(), word.data(), const_cast<char*>(folder), thread_word.data(), out_word.data(), nullptr};
    ::execv("/proc/self/exe", words);
    ::_exit(127);
  }
  ::close(ends[1]);
  size_t got = 0;
  char* into = reinterpret_cast<char*>(&f);
  while (child > 0 && got < sizeof f) {
    ssize_t n = ::read(ends[0], into + got, sizeof f - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(ends[0]);
  if (child > 0) ::waitpid(child, nullptr, 0);
  if (got != sizeof f) f = figures{};
  return f;
}

void read_program(benchmark::State& state) {
  const char* folder = ::getenv("QUOREL_BENCH_PROGRAM");
  if (program_files(folder).empty()) {
    state.SkipWithError("QUOREL_BENCH_PROGRAM names no folder of .quorel files");
    return;
  }
  const uint32_t threads = static_cast<uint32_t>(state.range(0));
  figures sum, least;
  least.whole_ns = least.read_ns = least.cpu_ns = UINT64_MAX;
  for (auto _ : state) {
    figures f = read_in_child(folder, threads);
    if (f.lines == 0) {
      state.SkipWithError("the reading in a child process failed");
      return;
    }
    state.SetIterationTime(static_cast<double>(f.whole_ns) / 1e9);
    sum.whole_ns += f.whole_ns;
    sum.load_ns += f.load_ns;
    sum.read_ns += f.read_ns;
    sum.cpu_ns += f.cpu_ns;
    sum.merge_ns += f.merge_ns;
    sum.rename_ns += f.rename_ns;
    sum.wait_ns += f.wait_ns;
    sum.waits += f.waits;
    least.whole_ns = std::min(least.whole_ns, f.whole_ns);
    least.read_ns = std::min(least.read_ns, f.read_ns);
    least.cpu_ns = std::min(least.cpu_ns, f.cpu_ns);
    sum.lines = f.lines;
  }
  // Averages of the runs in milliseconds, and the least of each, which
  // noise on a busy machine only ever raises. The whole reading compares
  // across thread counts; the loading and the lexing and parsing are apart
  // only on one thread.
  const double runs = static_cast<double>(state.iterations()) * 1e6;
  state.counters["read_ms"] = static_cast<double>(sum.whole_ns) / runs;
  state.counters["read_least_ms"] = static_cast<double>(least.whole_ns) / 1e6;
  if (sum.read_ns != 0) {
    state.counters["load_ms"] = static_cast<double>(sum.load_ns) / runs;
    state.counters["lex_parse_ms"] = static_cast<double>(sum.read_ns) / runs;
    state.counters["lex_parse_least_ms"] = static_cast<double>(least.read_ns) / 1e6;
  }
  state.counters["threads_cpu_ms"] = static_cast<double>(sum.cpu_ns) / runs;
  state.counters["threads_cpu_least_ms"] = static_cast<double>(least.cpu_ns) / 1e6;
  state.counters["merge_ms"] = static_cast<double>(sum.merge_ns) / runs;
  state.counters["rename_ms"] = static_cast<double>(sum.rename_ns) / runs;
  state.counters["pace_wait_ms"] = static_cast<double>(sum.wait_ns) / runs;
  state.counters["waits"] = static_cast<double>(sum.waits) / static_cast<double>(state.iterations());
  state.counters["Mlines_per_s"] =
      static_cast<double>(sum.lines) * static_cast<double>(state.iterations()) * 1e3 / static_cast<double>(sum.whole_ns);
}

// Ten runs at each thread count, so that one run's noise weighs little.
BENCHMARK(read_program)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

// Started as the tool starts a large job: its heap on large pages. A child
// started for one reading of `read_program` is set up as the tool sets up
// its job.
int main(int argc, char** argv) {
  std::vector<std::string_view> words(argv + 1, argv + argc);
  platform::restart_with_large_page_heaps(words);
  platform::map_large_blocks();
  if (argc == 5 && argv[1] == child_word) {
    const uint32_t threads = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
    platform::heaps_per_thread(threads);
    return read_as_child(argv[2], threads, static_cast<int>(std::strtol(argv[4], nullptr, 10)));
  }
  platform::heaps_per_thread(8);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
