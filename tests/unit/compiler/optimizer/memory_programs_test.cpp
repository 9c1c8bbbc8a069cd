// Real programs through memory cleanup: every lowered function of a few
// end-to-end programs, with locals as the storage plan keeps them and with
// every local in a frame cell, is cleaned until the pass finds nothing more
// to do, verified after each run, and the program must then run as it did
// before, with the same output, status and halt.
#include <gtest/gtest.h>

#include "program_runs.h"

namespace compiler::emitter_test {
namespace {

// Cleans every function until a run changes nothing; the number of runs
// that changed a body. A body settles within a few runs: a later run only
// finds a result copied along a chain of cells.
uint32_t clean_all(lowerer& lw) {
  uint32_t changed = 0;
  for (uint32_t f = 0; f < lw.program.functions.size(); ++f) {
    function& fn = lw.program.functions[f];
    if (!fn.lowered) continue;
    bool settled = false;
    for (uint32_t round = 0; round < 4 && !settled; ++round) {
      intermediate::scratch_scope scope;
      settled = !lw.clean_memory(f);
      EXPECT_EQ(problems_of(fn), "") << fn.name << " after memory cleanup\n" << fn.body.print();
      if (!settled) ++changed;
    }
    EXPECT_TRUE(settled) << fn.name;
  }
  return changed;
}

TEST(MemoryCleanupPrograms, RunAsBefore) {
  uint32_t changed = run_through(
      {"run_arrays_and_hashing", "run_bench_binarytrees", "run_bench_nbody", "run_bench_spectral", "run_casts",
       "run_closures", "run_compound_and_properties", "run_division_by_zero", "run_for_and_match",
       "run_generic_iterators", "run_intrinsics", "run_loops_and_contracts", "run_records", "run_texts_compared"},
      clean_all);
  EXPECT_GT(changed, 0u);
}

}  // namespace
}  // namespace compiler::emitter_test
