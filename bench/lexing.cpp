// Lexing throughput on a large generated text that mixes declarations,
// expressions, literals, comments and interpolated strings.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "analyzer/lexer.h"
#include "analyzer/names.h"
#include "analyzer/source.h"
#include "analyzer/syntax.h"

using namespace analyzer;

namespace {

std::string generated(size_t bytes) {
  std::string text;
  text.reserve(bytes + 1024);
  for (unsigned i = 0; text.size() < bytes; ++i) {
    std::string n = std::to_string(i % 5000);
    text += "# Counts the items of list " + n + " that pass the test.\n";
    text += "#! The doc of count_" + n + ".\n";
    text += "pub def count_" + n + "(items: span<i64>, limit: i64) -> i64 {\n";
    text += "    var total: i64 = 0\n";
    text += "    for item in items {\n";
    text += "        if item >= limit && item % 3 != 0 { total += item * 2 + 0x1F }\n";
    text += "        else { total -= item >> 1 }\n";
    text += "    }\n";
    text += "    val name = \"item number " + n + "\\n\"\n";
    text += "    print($\"{name}: {total} of {items.length} at {1.5e3}\")\n";
    text += "    return total\n";
    text += "}\n\n";
  }
  return text;
}

void lex_large_file(benchmark::State& state) {
  std::string text = generated(static_cast<size_t>(state.range(0)) << 20);
  source src = source::from("bench.quorel", text);
  u64 tokens = 0;
  for (auto _ : state) {
    names n = names::new_();
    syntax store = syntax::new_();
    std::vector<note> notes;
    lexer l = lexer::new_(src, n, 0, notes);
    l.tokenize_all(store);
    tokens = store.token_count();
    benchmark::DoNotOptimize(store.token_kinds.p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.text.size()));
  state.counters["tokens"] = static_cast<double>(tokens);
}

// Writes every element of a column's room once, so that the pages behind it
// are the process's own before the timing starts.
template <typename T>
void touch(column<T>& col) {
  if (col.room != 0) std::memset(static_cast<void*>(col.p), 0, col.room * sizeof(T));
}

// Lexes `src` again and again into one store whose room was made and
// touched outside the timing: the lexing loop alone, without the first touch
// of fresh memory that a new store pays.
void lex_warm(benchmark::State& state, const source& src) {
  names n = names::new_();
  syntax store = syntax::new_();
  std::vector<note> notes;
  u64 tokens = 0;
  for (auto _ : state) {
    state.PauseTiming();
    store.clear_tokens();
    store.reserve_for_text(src.text.size());
    touch(store.token_kinds);
    touch(store.token_offsets.bases);
    touch(store.token_offsets.steps);
    touch(store.token_values.present);
    touch(store.token_values.before);
    touch(store.token_values.narrow);
    state.ResumeTiming();
    lexer l = lexer::new_(src, n, 0, notes);
    l.tokenize_all(store);
    tokens = store.token_count();
    benchmark::DoNotOptimize(store.token_kinds.p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.text.size()));
  state.counters["tokens"] = static_cast<double>(tokens);
  state.counters["tokens/s"] = benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsIterationInvariantRate);
}

void lex_large_file_warm(benchmark::State& state) {
  std::string text = generated(static_cast<size_t>(state.range(0)) << 20);
  lex_warm(state, source::from("bench.quorel", text));
}

// A program of the user's, named by QUOREL_BENCH_SOURCE, lexed cold (a fresh
// store each time, as `check` does) and warm.
const source* user_source() {
  static const source* src = [] {
    const char* path = std::getenv("QUOREL_BENCH_SOURCE");
    return path ? new source(source::open(path)) : nullptr;
  }();
  return src;
}

void lex_given_file(benchmark::State& state) {
  const source* src = user_source();
  if (!src) {
    state.SkipWithError("QUOREL_BENCH_SOURCE names no file");
    return;
  }
  u64 tokens = 0;
  for (auto _ : state) {
    names n = names::new_();
    syntax store = syntax::new_();
    std::vector<note> notes;
    lexer l = lexer::new_(*src, n, 0, notes);
    l.tokenize_all(store);
    tokens = store.token_count();
    benchmark::DoNotOptimize(store.token_kinds.p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src->text.size()));
  state.counters["tokens/s"] = benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsIterationInvariantRate);
}

void lex_given_file_warm(benchmark::State& state) {
  const source* src = user_source();
  if (!src) {
    state.SkipWithError("QUOREL_BENCH_SOURCE names no file");
    return;
  }
  lex_warm(state, *src);
}

// The text cut into files of 64 KiB, each lexed with a store and an
// interner of its own, as the reading step does.
void lex_many_files(benchmark::State& state) {
  std::string text = generated(static_cast<size_t>(state.range(0)) << 20);
  std::vector<source> files;
  for (size_t at = 0; at < text.size(); at += 65536)
    files.push_back(source::from("bench.quorel", std::string_view(text).substr(at, 65536)));
  for (auto _ : state) {
    for (const source& src : files) {
      names n = names::new_();
      syntax store = syntax::new_();
      std::vector<note> notes;
      lexer l = lexer::new_(src, n, 0, notes);
      l.tokenize_all(store);
      benchmark::DoNotOptimize(store.token_kinds.p);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void find_line_starts(benchmark::State& state) {
  std::string text = generated(static_cast<size_t>(state.range(0)) << 20);
  for (auto _ : state) {
    source src = source::from("bench.quorel", text);
    benchmark::DoNotOptimize(src.line_starts().p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(lex_large_file)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(lex_large_file_warm)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(lex_given_file)->Unit(benchmark::kMillisecond);
BENCHMARK(lex_given_file_warm)->Unit(benchmark::kMillisecond);
BENCHMARK(lex_many_files)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(find_line_starts)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
