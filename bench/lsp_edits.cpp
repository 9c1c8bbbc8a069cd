// Time from an edit sent to `quorel lsp` to the diagnostics it publishes,
// over 100 edits that put an error in and take it out again: on a workspace
// of 10,000 lines with a declaration added at the top and taken away, and
// on one of 100,000 lines with one line of a function body edited. The time
// includes the server's 200 ms of quiet input before it checks; `after_quiet`
// figures leave those out. Beside them, a whole check of the large
// workspace as a worker makes it.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/streams.h"
#include "server/gather.h"
#include "server/pipes.h"
#include "server/program.h"
#include "server/serve.h"

#include "lsp_wire.h"

namespace {

constexpr int lines_per_file = 500;
constexpr int edits = 100;
constexpr double quiet_ms = 200;

std::string workspace(int files) {
  char pattern[] = "/tmp/quorel-bench-XXXXXX";
  std::string root = ::mkdtemp(pattern);
  for (int f = 0; f < files; ++f) {
    std::string text = "struct point" + std::to_string(f) + " { var x: i32; var y: i32; }\n";
    int lines = 1;
    for (int i = 0; lines + 4 <= lines_per_file - (f == 0 ? 3 : 0); ++i, lines += 4) {
      std::string name = "f" + std::to_string(f) + "_" + std::to_string(i);
      text += "def " + name + "(a: i32, b: i32): i32 {\n  val c := a * " + std::to_string(i) +
              " + b;\n  return c;\n}\n";
    }
    if (f == 0) text += "def main(): void {\n  val r := 1;\n}\n";
    while (lines < lines_per_file - (f == 0 ? 3 : 0)) {
      text += "# filler\n";
      ++lines;
    }
    char name[16];
    std::snprintf(name, sizeof name, "/m%02d.quorel", f);
    platform::write_file(root + name, text);
  }
  return root;
}

using lsp_wire::frame;
using lsp_wire::wait_for;

// One edit of the first file: its text as a `contentChanges` entry.
using edit_of = std::string (*)(int e);

std::string declaration_edit(int e) {
  return e % 2 == 0 ? "{\"range\":{\"start\":{\"line\":0,\"character\":0},\"end\":{\"line\":0,\"character\":0}},"
                      "\"text\":\"const bad: u8 = 300;\\n\"}"
                    : "{\"range\":{\"start\":{\"line\":0,\"character\":0},\"end\":{\"line\":1,\"character\":0}},"
                      "\"text\":\"\"}";
}

// Line 3 is `  val c := a * 0 + b;` of the first function.
std::string body_edit(int e) {
  return std::string("{\"range\":{\"start\":{\"line\":2,\"character\":0},\"end\":{\"line\":3,\"character\":0}},"
                     "\"text\":\"") +
         (e % 2 == 0 ? "  val c := a * 0 + true;" : "  val c := a * 0 + b;") + "\\n\"}";
}

void edits_to_diagnostics(benchmark::State& state, int files, edit_of edit) {
  platform::ignore_broken_pipe();
  std::string root = workspace(files);
  std::string uri = "file://" + root + "/m00.quorel";
  std::string text = platform::read_file(root + "/m00.quorel").value_or("");
  std::vector<double> samples;
  for (auto _ : state) {
    std::optional<lsp::pipes> p = lsp::make_pipes();
    const std::vector<std::string> words = {"lsp"};
    int64_t server = platform::start_child(QUOREL_EXE, words, p->jobs_read, p->answers_write);
    p->close_process_ends();
    lsp::frame_reader reader;
    lsp::put_all(p->jobs_write,
                 frame("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"rootUri\":\"file://" +
                       root + "\"}}") +
                     frame("{\"jsonrpc\":\"2.0\",\"method\":\"initialized\",\"params\":{}}"));
    wait_for(p->answers_read, reader, "\"id\":1");
    std::string open = "{\"jsonrpc\":\"2.0\",\"method\":\"textDocument/didOpen\",\"params\":{\"textDocument\":{\"uri\":\"" +
                       uri + "\",\"text\":";
    lsp::append_json_string(open, text);
    lsp::put_all(p->jobs_write, frame(open + "}}}"));
    // The first check finds nothing to publish.
    platform::sleep_ms(files > 20 ? 5000 : 2000);
    for (int e = 0; e < edits; ++e) {
      std::string change = "{\"jsonrpc\":\"2.0\",\"method\":\"textDocument/didChange\",\"params\":{\"textDocument\":{\"uri\":\"" +
                           uri + "\"},\"contentChanges\":[";
      change += edit(e);
      change += "]}}";
      int64_t began = static_cast<int64_t>(platform::now_ns());
      lsp::put_all(p->jobs_write, frame(change));
      if (!wait_for(p->answers_read, reader, "publishDiagnostics")) {
        state.SkipWithError("no diagnostics came");
        break;
      }
      samples.push_back(static_cast<double>(static_cast<int64_t>(platform::now_ns()) - began) / 1e6);
    }
    lsp::put_all(p->jobs_write, frame("{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"shutdown\"}") +
                                    frame("{\"jsonrpc\":\"2.0\",\"method\":\"exit\"}"));
    p->close_server_ends();
    uint32_t code;
    platform::wait_child(server, 10000, code);
  }
  if (platform::environment("QUOREL_BENCH_SAMPLES")) for (double x : samples) std::fprintf(stderr, "%.1f ", x);
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  state.counters["median_ms"] = samples[samples.size() / 2];
  state.counters["p95_ms"] = samples[(samples.size() * 95 + 99) / 100 - 1];
  state.counters["max_ms"] = samples.back();
  state.counters["median_after_quiet_ms"] = samples[samples.size() / 2] - quiet_ms;
  state.counters["p95_after_quiet_ms"] = samples[(samples.size() * 95 + 99) / 100 - 1] - quiet_ms;
}

void edit_to_diagnostics(benchmark::State& state) { edits_to_diagnostics(state, 20, declaration_edit); }
BENCHMARK(edit_to_diagnostics)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void body_edit_to_diagnostics_100k(benchmark::State& state) { edits_to_diagnostics(state, 200, body_edit); }
BENCHMARK(body_edit_to_diagnostics_100k)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a worker does for a check job on the large workspace: gather, parse
// and check it whole.
void whole_check_100k(benchmark::State& state) {
  std::string root = workspace(200);
  std::vector<std::string> roots{root}, libraries;
  std::vector<lsp::document> documents;
  std::string core = std::string(QUOREL_SOURCE_DIR) + "/lib/core";
  lsp::gathering g{core, {}, {}, &libraries, &roots, &documents};
  for (auto _ : state) {
    lsp::program p;
    p.parse(lsp::gather_all(g), false, false, "linux", g);
    analyzer::checker c = analyzer::checker::new_(p.names, p.check_notes);
    p.begin(c, p.choose({}, {}));
    analyzer::check(c);
    benchmark::DoNotOptimize(p.check_notes.size());
  }
}
BENCHMARK(whole_check_100k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
