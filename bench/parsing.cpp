// Parse throughput over a large generated file: bytes and nodes per second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "analyzer/lexer.h"
#include "analyzer/names.h"
#include "analyzer/parser/parser.h"
#include "analyzer/source.h"
#include "analyzer/syntax.h"

using namespace analyzer;

namespace {

// Each unit is ten lines: a generic method with a loop, an interpolated string, a `match` and
// conditional returns, then a struct and an enum. The number keeps names distinct between units,
// as in `point0` and `point1`.
std::string generated(int units) {
  std::string text;
  for (int i = 0; i < units; ++i) {
    std::string n = std::to_string(i);
    text += "@inline pub def point" + n + "::sum<T>(&this, a: T, b: i32 = 2): i32 where T: numeric {\n"
            "  var total: i32 = this.x * 3 + (this.y << 2) - a as i32;\n"
            "  for i, &mut v in this.items { if v > 0 && i % 2 == 0 { total += v; } else { continue; } }\n"
            "  val s := $\"sum {total} of {this.items.length()}\";\n"
            "  match total { 0 => return 0; else => { total = f(total)::<i64, 4>; } }\n"
            "  return total if total < 100;\n"
            "  return total else 0;\n"
            "}\n"
            "struct point" + n + " { var x: i32; var y: i32 = 0; val items: std::list<i32>; }\n"
            "enum color" + n + ": u8 { red = 1, green, blue }\n";
  }
  return text;
}

void parse_file(benchmark::State& state) {
  std::string text = generated(static_cast<int>(state.range(0)));
  source src = source::from("bench.quorel", text);
  names n = names::new_();
  syntax store = syntax::new_();
  std::vector<note> notes;
  lexer l = lexer::new_(src, n, 0, notes);
  // Lexing runs once, before the timed loop, so the rates are of parsing alone, over tokens
  // already in the store.
  l.tokenize_all(store);
  u64 nodes = 0;
  for (auto _ : state) {
    // Every round parses the same tokens, so they have to outlast this reset: nothing lexes them
    // again.
    store.reset();
    notes.clear();
    parser p = parser::new_(store, n, 0, notes);
    benchmark::DoNotOptimize(p.parse());
    // Summed over all rounds, because `kIsRate` divides by the time of the whole run.
    nodes += store.node_count();
  }
  if (!notes.empty()) state.SkipWithError("the generated file has syntax notes");
  // Source bytes stand for the work, though the parser itself reads tokens.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["nodes/s"] = benchmark::Counter(static_cast<double>(nodes), benchmark::Counter::kIsRate);
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
// 10,000 units make 100,000 lines.
BENCHMARK(parse_file)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
