// Real programs through cell promotion: every lowered function of a few
// end-to-end programs, with the storage plan's locals and with every local
// in a frame cell, is promoted until the pass has nothing more to do,
// verified after each run, and the program must then run as it did before.
#include <gtest/gtest.h>

#include "program_runs.h"

namespace compiler::emitter_test {
namespace {

struct counted {
  uint32_t changed = 0;   // functions the pass changed
  uint32_t unsettled = 0; // functions still changed by a third run
};

counted promote_all(lowerer& lw) {
  counted c;
  for (function& fn : lw.program.functions) {
    if (!fn.lowered) continue;
    for (uint32_t run = 0; run < 3; ++run) {
      intermediate::scratch_scope scope;
      bool changed = fn.body.promote_cells();
      EXPECT_EQ(problems_of(fn), "") << fn.name << " after promoting\n" << fn.body.print();
      if (!changed) break;
      if (run == 0) ++c.changed;
      if (run == 2) ++c.unsettled;
    }
    fn.body.compact();
    EXPECT_EQ(problems_of(fn), "") << fn.name << " after compacting\n" << fn.body.print();
  }
  return c;
}

TEST(PromotionPrograms, RunAsBeforeWithTheirCellsPromoted) {
  counted total;
  run_through({"run_arrays_and_hashing", "run_bench_binarytrees", "run_bench_fannkuch", "run_bench_mandelbrot",
               "run_bench_nbody", "run_bench_spectral", "run_casts", "run_closures", "run_compound_and_properties",
               "run_division_by_zero", "run_fallback_blocks", "run_for_and_match", "run_generic_iterators",
               "run_intrinsics", "run_is_and_fallbacks", "run_loops_and_contracts", "run_number_methods",
               "run_print_numbers", "run_ranges_and_iterators", "run_records", "run_texts_compared"},
              [&](lowerer& lw) {
                counted c = promote_all(lw);
                total.changed += c.changed;
                total.unsettled += c.unsettled;
                return c.changed;
              });
  EXPECT_GT(total.changed, 0u);
  EXPECT_EQ(total.unsettled, 0u);
}

}  // namespace
}  // namespace compiler::emitter_test
