// Every query at every offset of real and broken sources: each gives an
// answer or none, leaves the checker as it was, and never faults.
#include "analyzer/queries/calls.h"
#include "analyzer/queries/completion.h"
#include "analyzer/queries/highlights.h"
#include "analyzer/queries/hover.h"
#include "fixture.h"
#include "platform/platform.h"

namespace analyzer::query_test {
namespace {

void sweep(std::string_view text) {
  checked_file f(text);
  u32 quiet = f.c.outcome.quiet;
  size_t notes = f.notes.size();
  frame before = f.c.at;
  for (u32 offset = 0; offset <= text.size() + 1; ++offset) {
    hover_at(f.c, 0, offset);
    calls_at(f.c, 0, offset);
    complete(f.c, 0, offset);
  }
  std::vector<highlight> marks = highlights(f.c, 0);
  for (size_t i = 1; i < marks.size(); ++i) EXPECT_LT(marks[i - 1].offset, marks[i].offset);
  EXPECT_EQ(f.c.outcome.quiet, quiet);
  EXPECT_EQ(f.notes.size(), notes) << "a query made a note";
  EXPECT_EQ(f.c.at.table, before.table);
  EXPECT_EQ(f.c.at.file, before.file);
}

TEST(QuerySweep, EveryOffsetOfProgramsAndBrokenTexts) {
  for (std::string_view name : {"run_records", "run_compound_and_properties", "run_loops_and_contracts",
                                "check_match", "check_generic_instances"}) {
    std::string path = std::string(QUOREL_SOURCE_DIR) + "/tests/e2e/" + std::string(name) + "/main.quorel";
    std::optional<std::string> text = platform::read_file(path);
    if (!text) continue;
    SCOPED_TRACE(name);
    sweep(*text);
    // The same text cut in the middle, as while it is being written.
    sweep(std::string_view(*text).substr(0, text->size() / 2));
  }
  sweep("def f(a: i32 { match a { 1 => f(, ");
  sweep("struct S { var x: S; }\nval s := S { x = s.x. };\n#! doc\nimport a::b::");
  sweep("");
}

}  // namespace
}  // namespace analyzer::query_test
