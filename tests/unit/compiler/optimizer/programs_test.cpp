// Real programs through the optimizer's passes: every lowered function of
// each program is simplified and cleaned up twice over, verified after each
// pass, and the program must print and exit as it did before.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "../../analyzer/program.h"
#include "compiler/lowerer.h"
#include "entry/run_step.h"
#include "machine/compile_time.h"
#include "platform/platform.h"

namespace {

// Joins a path relative to the source folder, so the test finds its files whatever folder it is
// started from.
std::string source_path(std::string_view tail) { return std::string(QUOREL_SOURCE_DIR) + "/" + std::string(tail); }

// A program of one file with the toolchain's `core` and the standard
// library, checked with evaluation and lowered.
struct lowered_program : analyzer::fixture::program {
  // Declared before `lw`, which is built from it: members are destroyed in reverse order, so the
  // lowerer goes before its checker.
  analyzer::checker c;
  std::unique_ptr<compiler::lowerer> lw;

  explicit lowered_program(const std::string& text) {
    toolchain_core(QUOREL_EXE);
    std::string std_folder = source_path("lib/std");
    // A folder that cannot be listed adds no library files, and a file that cannot be read is
    // added as empty text; neither stops the constructor. Sorting fixes the order of the files
    // whatever order the folder lists them in, so two programs built from one text are built
    // alike.
    if (auto entries = platform::list_folder(std_folder)) {
      std::vector<std::string> found;
      for (const auto& e : *entries)
        if (e.name.ends_with(".quorel")) found.push_back(std_folder + "/" + e.name);
      std::sort(found.begin(), found.end());
      for (const std::string& path : found) file(path, platform::read_file(path).value_or(""));
    }
    file("main.quorel", text);
    c = make();
    // Checking comes first, since the lowerer works from the checked program, and the evaluated
    // outcomes must be in `lw` before `compile()` is called.
    compiler::outcomes evaluated = machine::check_evaluating(c, true);
    lw = std::make_unique<compiler::lowerer>(c, compiler::lowering{});
    lw->evaluated = std::move(evaluated);
    lw->compile();
  }
};

// Searches again from one character after the last match, so matches may overlap: "aa" is found
// twice in "aaa".
int64_t occurrences(const std::string& text, std::string_view part) {
  int64_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

struct outcome {
  int64_t code = 0;
  std::string out, err;
};

// Both streams are captured around the run, which turns what the program prints into text to
// compare. Each capture has to be taken back before the next run, as GoogleTest allows one open
// capture for a stream.
outcome run(compiler::lowerer& lw) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  outcome got;
  got.code = entry::run_program(lw, {}, false, true);
  got.err = testing::internal::GetCapturedStderr();
  got.out = testing::internal::GetCapturedStdout();
  return got;
}

// Equality chains and a diamond, which the cleanup makes a switch and a
// select, inside a loop with a flag.
constexpr std::string_view chains_and_diamonds =
    "import std::io;\n"
    "def name_of(x: i64): i64 {\n"
    "  if x == 1 { return 10; } else if x == 2 { return 20; } else if x == 3 { return 30; }\n"
    "  else if x == 4 { return 40; }\n"
    "  return 0;\n"
    "}\n"
    "def pick(a: i64, b: i64, c: bool): i64 {\n"
    "  var r: i64 = a + 1;\n"
    "  if c { r = b * 2; }\n"
    "  return r;\n"
    "}\n"
    "def main(): void {\n"
    "  var total: i64 = 0;\n"
    "  var i: i64 = 0;\n"
    "  var first: bool = true;\n"
    "  while i < 6 {\n"
    "    if first { total = total + 100; first = false; } else { total = total + name_of(i); }\n"
    "    total = total + pick(i, total, i < 3);\n"
    "    i = i + 1;\n"
    "  }\n"
    "  io::println($\"{total}\");\n"
    "}\n";

TEST(ControlFlowPrograms, RealProgramsAgreeAfterCleanup) {
  const char* const programs[] = {
      "run_records",          "run_closures",        "run_for_and_match",      "run_loops_and_contracts",
      "run_ranges_and_iterators", "run_compound_and_properties", "run_print_numbers", "run_texts_compared",
      "run_arrays_and_hashing", "run_casts",         "run_generic_iterators",  "run_bench_binarytrees",
      "run_bench_fannkuch",   "run_bench_mandelbrot", "run_bench_nbody",       "run_bench_spectral",
  };
  std::vector<std::pair<std::string, std::string>> texts;
  for (const char* name : programs) {
    std::optional<std::string> text = platform::read_file(source_path("tests/e2e/") + name + "/main.quorel");
    ASSERT_TRUE(text) << name;
    texts.emplace_back(name, std::move(*text));
  }
  texts.emplace_back("chains and diamonds", chains_and_diamonds);

  uint32_t checked = 0, changed = 0, settled_runs = 0;
  int64_t switches = 0, selects = 0;
  for (const auto& [name, text] : texts) {
    SCOPED_TRACE(name);
    // The text is lowered twice because the passes change bodies in place: this copy runs
    // untouched and gives the expected outcome, the other goes through the passes.
    lowered_program before(text);
    ASSERT_TRUE(before.lw->problems.empty());
    outcome want = run(*before.lw);

    lowered_program after(text);
    compiler::program& p = after.lw->program;
    for (compiler::function& f : p.functions) {
      if (!f.lowered) continue;
      SCOPED_TRACE(f.name);
      compiler::intermediate::code& body = f.body;
      // Verified before the passes as well, so that a problem reported later comes from a pass and
      // not from lowering.
      ASSERT_EQ(body.verify(), std::vector<std::string>{});
      std::string listing = body.print();
      // A body can hold switches and selects before the cleanup, so only the difference is added:
      // 2 before and 3 after count as 1. The difference can be negative, which the signed totals
      // allow.
      int64_t switches_before = occurrences(listing, "  switch "), selects_before = occurrences(listing, " = select ");
      // The second round gives both passes what the first left, so simplifying also meets blocks
      // that the cleanup has rewritten.
      for (int round = 0; round < 2; ++round) {
        compiler::intermediate::scratch_scope scope;
        body.simplify(p.data);
        EXPECT_EQ(body.verify(), std::vector<std::string>{}) << "after simplifying";
        bool settled = false;
        bool cleaned = body.clean_control(settled);
        EXPECT_EQ(body.verify(), std::vector<std::string>{}) << "after cleaning up";
        // A bool adds 0 or 1, so a function cleaned in both rounds counts twice.
        changed += cleaned;
        // A run that says it settled leaves nothing for one more run.
        if (settled) {
          const std::string cleaned_listing = body.print();
          EXPECT_FALSE(body.clean_control()) << "after settling";
          EXPECT_EQ(body.print(), cleaned_listing) << "after settling";
          ++settled_runs;
        }
      }
      ++checked;
      listing = body.print();
      switches += occurrences(listing, "  switch ") - switches_before;
      selects += occurrences(listing, " = select ") - selects_before;
    }
    outcome got = run(*after.lw);
    EXPECT_EQ(got.code, want.code);
    EXPECT_EQ(got.out, want.out);
    EXPECT_EQ(got.err, want.err);
  }
  // These lower bounds keep the test from passing when hardly any function was lowered, changed or
  // settled.
  EXPECT_GT(checked, 100u);
  EXPECT_GT(changed, 10u) << "the cleanup found nothing to do in real programs";
  EXPECT_GT(settled_runs, 10u);
  // The chain and the diamond of the program made for them, at least.
  EXPECT_GE(switches, 1);
  EXPECT_GE(selects, 1);
}

}  // namespace
