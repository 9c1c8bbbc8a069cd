// Time from a hover or completion request sent to `quorel lsp` to its
// response, on a workspace of 100,000 lines in 200 files: 200 requests of
// each kind at names spread over the first file (after its first check, so
// the base process answers from its kept program). Completion is timed
// after a `.` (the members of a struct) and where every name in scope is
// offered. QUOREL_EXE in the environment names another executable to time,
// as one built before a change.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/streams.h"
#include "server/json.h"
#include "server/pipes.h"
#include "server/serve.h"

#include "lsp_wire.h"

namespace {

constexpr int files = 200;
constexpr int lines_per_file = 500;
constexpr int requests = 200;

// Each file: a struct, then functions of four lines, `main` in the first.
std::string workspace() {
  char pattern[] = "/tmp/quorel-bench-XXXXXX";
  std::string root = ::mkdtemp(pattern);
  for (int f = 0; f < files; ++f) {
    std::string text = "struct point";
    text += std::to_string(f);
    text += " { var x: i32; var y: i32; }\n";
    int lines = 1;
    for (int i = 0; lines + 4 <= lines_per_file - (f == 0 ? 3 : 0); ++i, lines += 4) {
      text += "def f";
      text += std::to_string(f);
      text += "_";
      text += std::to_string(i);
      text += "(a: i32, p: point";
      text += std::to_string(f);
      text += "): i32 {\n  val c := a * ";
      text += std::to_string(i);
      text += " + p.x;\n  return c;\n}\n";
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

// Function i of the first file starts on line 1 + 4 i; its second line is
// `  val c := a * I + p.x;`.
std::string hover_at(int i) {
  int line = 2 + 4 * (i % 120);
  return "\"position\":{\"line\":" + std::to_string(line) + ",\"character\":" + std::to_string(i % 2 ? 6 : 11) + "}";
}

// At `x` after `p.` of the same line: the members of the struct.
std::string member_at(int i) {
  int line = 2 + 4 * (i % 120);
  int x = 20 + static_cast<int>(std::to_string(i % 120).size());
  return "\"position\":{\"line\":" + std::to_string(line) + ",\"character\":" + std::to_string(x) + "}";
}

// At the start of the same line: every name in scope, the 25,000
// functions of the workspace's module among them.
std::string names_at(int i) {
  int line = 2 + 4 * (i % 120);
  return "\"position\":{\"line\":" + std::to_string(line) + ",\"character\":2}";
}

void requests_of(benchmark::State& state, std::string_view method, std::string (*place)(int)) {
  platform::ignore_broken_pipe();
  std::string root = workspace();
  std::string uri = "file://" + root + "/m00.quorel";
  std::string text = platform::read_file(root + "/m00.quorel").value_or("");
  std::vector<double> samples;
  for (auto _ : state) {
    std::optional<lsp::pipes> p = lsp::make_pipes();
    const std::vector<std::string> words = {"lsp"};
    int64_t server = platform::start_child(platform::environment("QUOREL_EXE").value_or(QUOREL_EXE), words,
                                           p->jobs_read, p->answers_write);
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
    // The first check runs and the base process keeps its program.
    platform::sleep_ms(5000);
    for (int r = 0; r < requests; ++r) {
      std::string id = std::to_string(100 + r);
      std::string request = "{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"method\":\"" + std::string(method) +
                            "\",\"params\":{\"textDocument\":{\"uri\":\"" + uri + "\"}," + place(r) + "}}";
      int64_t began = static_cast<int64_t>(platform::now_ns());
      lsp::put_all(p->jobs_write, frame(request));
      if (!wait_for(p->answers_read, reader, "\"id\":" + id)) {
        state.SkipWithError("no answer came");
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
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  state.counters["median_ms"] = samples[samples.size() / 2];
  state.counters["p95_ms"] = samples[(samples.size() * 95 + 99) / 100 - 1];
  state.counters["max_ms"] = samples.back();
}

void hover_100k(benchmark::State& state) { requests_of(state, "textDocument/hover", hover_at); }
BENCHMARK(hover_100k)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void completion_members_100k(benchmark::State& state) { requests_of(state, "textDocument/completion", member_at); }
BENCHMARK(completion_members_100k)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void completion_names_100k(benchmark::State& state) { requests_of(state, "textDocument/completion", names_at); }
BENCHMARK(completion_names_100k)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
