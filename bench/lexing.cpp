// Lexing throughput on a large generated text that mixes declarations,
// expressions, literals, comments and interpolated strings.
#include <benchmark/benchmark.h>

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

// The same text lexed again and again into one store whose arrays were
// touched before: the lexing loop alone, without the first touch of fresh
// memory that a new store pays.
void lex_large_file_warm(benchmark::State& state) {
  std::string text = generated(static_cast<size_t>(state.range(0)) << 20);
  source src = source::from("bench.quorel", text);
  names n = names::new_();
  syntax store = syntax::new_();
  std::vector<note> notes;
  for (auto _ : state) {
    store.token_kinds.count = 0;
    store.token_offsets.clear();
    store.token_names.clear();
    store.literal_tokens.count = store.literal_lengths.count = 0;
    store.docs.count = store.comments.count = 0;
    lexer l = lexer::new_(src, n, 0, notes);
    l.tokenize_all(store);
    benchmark::DoNotOptimize(store.token_kinds.p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.text.size()));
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
    benchmark::DoNotOptimize(src.lines.p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(lex_large_file)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(lex_large_file_warm)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(lex_many_files)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(find_line_starts)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
