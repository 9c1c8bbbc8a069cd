// Real programs through dead-code removal: every lowered function of a few
// end-to-end programs is simplified and cleared of dead code until nothing
// more goes, verified after each step, and the program must then run as it
// did before, with the same output, status and halt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_runs.h"

namespace compiler::emitter_test {
namespace {

// Simplifies and clears every function until a round removes nothing; the
// number of rounds that removed something.
uint32_t clear_dead_code(lowerer& lw) {
  uint32_t changed = 0;
  for (function& fn : lw.program.functions) {
    if (!fn.lowered) continue;
    for (uint32_t round = 0; round < 8; ++round) {
      intermediate::scratch_scope scope;
      fn.body.simplify(lw.program.data);
      EXPECT_EQ(problems_of(fn), "") << fn.name << " after simplifying\n" << fn.body.print();
      bool removed = fn.body.remove_dead();
      EXPECT_EQ(problems_of(fn), "") << fn.name << " after removing dead code\n" << fn.body.print();
      if (!removed) break;
      ++changed;
    }
    fn.body.compact();
    EXPECT_EQ(problems_of(fn), "") << fn.name << " after compacting\n" << fn.body.print();
  }
  return changed;
}

TEST(DeadCodePrograms, RunAsBeforeWithTheirDeadCodeGone) {
  std::string source = QUOREL_SOURCE_DIR;
  uint32_t changed = 0;
  for (const char* name :
       {"run_arrays_and_hashing", "run_bench_binarytrees", "run_bench_fannkuch", "run_bench_mandelbrot",
        "run_bench_nbody", "run_bench_spectral", "run_casts", "run_closures", "run_compound_and_properties",
        "run_division_by_zero", "run_fallback_blocks", "run_for_and_match", "run_generic_iterators",
        "run_halt_deep_in_calls", "run_intrinsics", "run_is_and_fallbacks", "run_loops_and_contracts",
        "run_number_methods", "run_print_numbers", "run_ranges_and_iterators", "run_records",
        "run_texts_compared"}) {
    std::optional<std::string> text = platform::read_file(source + "/tests/e2e/" + name + "/main.quorel");
    ASSERT_TRUE(text.has_value()) << name;
    // Once as the storage plan keeps locals, once with every local in a
    // frame cell, where most of the work is stores and copies into cells.
    for (bool in_cells : {false, true}) {
      SCOPED_TRACE(std::string(name) + (in_cells ? " with every local in a cell" : ""));
      std::unique_ptr<lowered> before = lower_with_library(*text, in_cells);
      ASSERT_NE(before, nullptr);
      ASSERT_EQ(before->notes(), "");
      ASSERT_EQ(before->problems(), "");
      ran expected = run_program(*before->lw);

      std::unique_ptr<lowered> after = lower_with_library(*text, in_cells);
      changed += clear_dead_code(*after->lw);
      ran got = run_program(*after->lw);
      expect_same_run(got, expected);
    }
  }
  EXPECT_GT(changed, 0u);
}

}  // namespace
}  // namespace compiler::emitter_test
