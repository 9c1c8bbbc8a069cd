// Real programs through value numbering: every lowered function of a few
// end-to-end programs is numbered, verified after every run, numbered again
// until a run changes nothing, and the program must then run as it did
// before, with the same output, status and halt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_runs.h"

namespace compiler::emitter_test {
namespace {

// How many rounds a body may take to settle: a round can expose work to
// the next (a redirected load meets a known one, a shared constant meets
// the one it equals).
constexpr uint32_t settle_rounds = 4;

// Numbers every function after a simplification until a round changes
// nothing; the number of rounds that changed something.
uint32_t number_all(lowerer& lw) {
  uint32_t changed = 0;
  for (uint32_t id = 0; id < lw.program.functions.size(); ++id) {
    function& fn = lw.program.functions[id];
    if (!fn.lowered) continue;
    {
      intermediate::scratch_scope scope;
      fn.body.simplify(lw.program.data);
    }
    bool settled = false;
    for (uint32_t round = 0; round < settle_rounds && !settled; ++round) {
      intermediate::scratch_scope scope;
      settled = !lw.number_values(id);
      EXPECT_EQ(problems_of(fn), "") << fn.name << " after numbering\n" << fn.body.print();
      if (!settled) ++changed;
    }
    EXPECT_TRUE(settled) << fn.name << " still changes\n" << fn.body.print();
    fn.body.compact();
    EXPECT_EQ(problems_of(fn), "") << fn.name << " after compacting\n" << fn.body.print();
  }
  return changed;
}

TEST(ValueNumberingPrograms, RunAsBeforeAndSettle) {
  uint32_t changed = run_through(
      {"run_arrays_and_hashing", "run_bench_binarytrees", "run_bench_fannkuch", "run_bench_nbody",
       "run_bench_spectral", "run_closures", "run_division_by_zero", "run_for_and_match", "run_generic_iterators",
       "run_halt_deep_in_calls", "run_loops_and_contracts", "run_ranges_and_iterators", "run_records",
       "run_texts_compared"},
      number_all);
  EXPECT_GT(changed, 0u);
}

}  // namespace
}  // namespace compiler::emitter_test
