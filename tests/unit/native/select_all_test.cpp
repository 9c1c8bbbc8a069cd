// Functions placed ahead on crew threads and selected in function order give
// the same code as one thread, also when no crew thread can start.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../compiler/emitter/fixture.h"
#include "compiler/optimizer/optimizer.h"
#include "compiler/workers.h"
#include "native/native/driver.h"
#include "platform/platform.h"

namespace {

using compiler::emitter_test::lowered;

std::optional<platform::thread> no_thread(void (*)(void*), void*, size_t) { return std::nullopt; }

// A build of the optimized program, ready to select its n functions: the
// shared routines stand for 80 bytes at the start of the code, as they do
// in a build, so that jumps to them leave each function.
void ready(native::building& b, uint32_t n) {
  b.text_base = 0x403000;
  b.text.bytes.assign(80, 0xCC);
  b.trap_stub = 16;
  b.overflow_stub = 32;
  b.safe_point = 48;
  b.starts.assign(n, 0);
  b.ends.assign(n, 0);
  b.row_first.assign(n + 1, 0);
  b.make_view();
}

std::string closures() {
  std::optional<std::string> text =
      platform::read_file(std::string(QUOREL_SOURCE_DIR) + "/tests/e2e/run_closures/main.quorel");
  return text.value_or("");
}

// The code and line rows of every function of the program, selected with
// the given thread count.
std::string selected(const std::string& text, uint32_t threads) {
  lowered p(text, compiler::lowering{.level = 2});
  p.lw->optimize();
  native::build_options o;
  o.threads = threads;
  native::building b(*p.lw, o);
  const uint32_t n = uint32_t(p.lw->program.functions.size());
  ready(b, n);
  b.select_all(n);
  std::string out(b.text.bytes.begin(), b.text.bytes.end());
  for (const native::line_row& r : b.rows) out += std::to_string(r.offset) + ":" + std::to_string(r.at) + ";";
  for (uint32_t f = 0; f < n; f++) out += std::to_string(b.starts[f]) + "-" + std::to_string(b.ends[f]) + ";";
  return out;
}

// Many functions whose code holds only on a boundary wider than 16 bytes,
// since they keep a constant pool and some a tight loop, between plain ones:
// each recurses, so that none is copied into its caller.
std::string on_boundaries() {
  std::string text;
  std::string calls;
  for (int k = 0; k < 160; k++) {
    const std::string name = "f" + std::to_string(k);
    text += "def " + name + "(a: i64, b: i64): i64 {\n  if a > 100 { return " + name + "(a - 1, b); }\n";
    text += "  var s: i64 = " + std::to_string(k) + ";\n  var i: i64 = 0;\n";
    if (k % 3 != 2) text += "  while i < a { s += i * b; i += 1; }\n";
    if (k % 4 != 3) text += "  s += ((s as f64) * 0." + std::to_string(k + 1) + ") as i64;\n";
    text += "  return s;\n}\n";
    calls += "  t += " + name + "(" + std::to_string(k % 7 + 3) + ", " + std::to_string(k) + ");\n";
  }
  return text + "def main(): void {\n  var t: i64 = 0;\n" + calls + "  exit((t & 63) as i32);\n}\n";
}

TEST(SelectAll, SameCodeWhereCodeHoldsOnlyOnItsBoundary) {
  const std::string text = on_boundaries();
  const std::string one = selected(text, 1);
  EXPECT_GT(one.size(), 10000u);
  // Which code a placer selects again, and where, depends on how the
  // threads meet: a few rounds meet differently.
  for (int round = 0; round < 4; round++) {
    EXPECT_EQ(selected(text, 8), one) << "round " << round;
    EXPECT_EQ(selected(text, 3), one) << "round " << round;
  }
}

TEST(SelectAll, SameCodeAtEveryThreadCount) {
  const std::string text = closures();
  ASSERT_FALSE(text.empty());
  const std::string one = selected(text, 1);
  EXPECT_GT(one.size(), 1000u);
  EXPECT_EQ(selected(text, 2), one);
  EXPECT_EQ(selected(text, 8), one);
  compiler::set_thread_starter(no_thread);
  const std::string none_started = selected(text, 8);
  compiler::set_thread_starter(nullptr);
  EXPECT_EQ(none_started, one);
}

// Once selected, a function holds no intermediate code, only the inline
// sites that the line tables read afterwards, on one thread and on a crew.
TEST(SelectAll, SelectedFunctionsKeepOnlyTheirInlineSites) {
  const std::string text = closures();
  ASSERT_FALSE(text.empty());
  for (uint32_t threads : {1u, 8u}) {
    lowered p(text, compiler::lowering{.level = 2});
    p.lw->optimize();
    native::build_options o;
    o.threads = threads;
    native::building b(*p.lw, o);
    std::vector<compiler::function>& functions = p.lw->program.functions;
    const uint32_t n = uint32_t(functions.size());
    std::vector<std::vector<uint64_t>> sites(n);
    size_t lowered_count = 0, with_sites = 0;
    for (uint32_t f = 0; f < n; f++) {
      for (const compiler::intermediate::inline_site& s : functions[f].body.sites) sites[f].push_back(s.at);
      lowered_count += functions[f].lowered;
      with_sites += functions[f].lowered && !sites[f].empty();
    }
    ASSERT_GT(with_sites, 0u) << "the program inlines nothing";
    ready(b, n);
    b.select_all(n);
    for (uint32_t f = 0; f < n; f++) {
      if (!functions[f].lowered) continue;
      const compiler::intermediate::code& body = functions[f].body;
      EXPECT_TRUE(body.insts.empty() && body.operands.empty() && body.blocks.empty()) << functions[f].name;
      std::vector<uint64_t> kept;
      for (const compiler::intermediate::inline_site& s : body.sites) kept.push_back(s.at);
      EXPECT_EQ(kept, sites[f]) << functions[f].name;
    }
    EXPECT_GT(lowered_count, 1u);
  }
}

}  // namespace
