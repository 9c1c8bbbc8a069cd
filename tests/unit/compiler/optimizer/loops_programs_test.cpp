// Real programs through the loop pass: every lowered function of a few
// end-to-end programs has its loops rotated and their invariants hoisted,
// is verified after it, has nothing more to hoist on a second run, and the
// program must then run as it did before, with the same output, status and
// halt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/optimizer/loops.h"
#include "program_runs.h"

namespace compiler::emitter_test {
namespace {

struct counts {
  uint32_t changed = 0;  // functions the pass changed
  uint32_t loops = 0;    // loops seen after it
};

void optimize_loops_of(lowerer& lw, counts& seen) {
  for (uint32_t id = 0; id < lw.program.functions.size(); ++id) {
    function& fn = lw.program.functions[id];
    if (!fn.lowered) continue;
    std::vector<uint64_t> writes = lw.result_writes(id);
    {
      intermediate::scratch_scope scope;
      if (fn.body.optimize_loops(writes)) ++seen.changed;
      EXPECT_EQ(problems_of(fn), "") << fn.name << " after the loop pass\n" << fn.body.print();
      seen.loops += fn.body.view_loops().nest.count();
    }
    {
      intermediate::scratch_scope scope;
      std::string before = fn.body.print();
      writes = lw.result_writes(id);
      EXPECT_FALSE(fn.body.hoist_invariants(writes)) << fn.name;
      EXPECT_EQ(fn.body.print(), before) << fn.name;
    }
    fn.body.compact();
    EXPECT_EQ(problems_of(fn), "") << fn.name << " after compacting\n" << fn.body.print();
  }
}

TEST(LoopPrograms, RunAsBeforeWithTheirLoopsRotatedAndHoisted) {
  counts seen;
  run_through({"run_arrays_and_hashing", "run_bench_binarytrees", "run_bench_fannkuch", "run_bench_mandelbrot",
               "run_bench_nbody", "run_bench_spectral", "run_closures", "run_division_by_zero", "run_for_and_match",
               "run_generic_iterators", "run_halt_deep_in_calls", "run_loops_and_contracts",
               "run_ranges_and_iterators", "run_records", "run_texts_compared"},
              [&](lowerer& lw) {
                optimize_loops_of(lw, seen);
                return 0u;
              });
  EXPECT_GT(seen.changed, 20u);
  EXPECT_GT(seen.loops, 20u);
}

}  // namespace
}  // namespace compiler::emitter_test
