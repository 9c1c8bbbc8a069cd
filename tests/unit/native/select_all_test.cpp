// Functions placed ahead on crew threads and selected in function order give
// the same code as one thread, also when no crew thread can start.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "../compiler/emitter/fixture.h"
#include "compiler/optimizer/optimizer.h"
#include "compiler/workers.h"
#include "native/native/driver.h"
#include "platform/platform.h"

namespace {

using compiler::emitter_test::lowered;

std::optional<platform::thread> no_thread(void (*)(void*), void*, size_t) { return std::nullopt; }

// The code and line rows of every function of the program, selected with
// the given thread count.
std::string selected(const std::string& text, uint32_t threads) {
  lowered p(text, compiler::lowering{.level = 2});
  p.lw->optimize();
  native::build_options o;
  o.threads = threads;
  native::building b(*p.lw, o);
  b.text_base = 0x403000;
  const uint32_t n = uint32_t(p.lw->program.functions.size());
  b.starts.assign(n, 0);
  b.ends.assign(n, 0);
  b.row_first.assign(n + 1, 0);
  b.make_view();
  b.select_all(n);
  std::string out(b.text.bytes.begin(), b.text.bytes.end());
  for (const native::line_row& r : b.rows) out += std::to_string(r.offset) + ":" + std::to_string(r.at) + ";";
  for (uint32_t f = 0; f < n; f++) out += std::to_string(b.starts[f]) + "-" + std::to_string(b.ends[f]) + ";";
  return out;
}

TEST(SelectAll, SameCodeAtEveryThreadCount) {
  std::optional<std::string> text =
      platform::read_file(std::string(QUOREL_SOURCE_DIR) + "/tests/e2e/run_closures/main.quorel");
  ASSERT_TRUE(text);
  const std::string one = selected(*text, 1);
  EXPECT_GT(one.size(), 1000u);
  EXPECT_EQ(selected(*text, 2), one);
  EXPECT_EQ(selected(*text, 8), one);
  compiler::set_thread_starter(no_thread);
  const std::string none_started = selected(*text, 8);
  compiler::set_thread_starter(nullptr);
  EXPECT_EQ(none_started, one);
}

}  // namespace
