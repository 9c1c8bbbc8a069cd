// Real programs through code lifting and constant hoisting: every lowered
// function of a few end-to-end programs and benchmarks first goes through
// the passes that the schedule runs before lifting (so that locals are
// values, not frame cells loaded afresh in every block), then through the
// pass, verified, and through it again, which must change nothing; the
// program must then run as it did before.
#include <gtest/gtest.h>

#include <string>

#include "program_runs.h"

namespace compiler::emitter_test {
namespace {

// Lifts in every lowered function of the program; the number of bodies in
// which something was lifted.
uint32_t lift_every_body(lowerer& lw) {
  uint32_t changed = 0;
  for (uint32_t id = 0; id < lw.program.functions.size(); ++id) {
    function& fn = lw.program.functions[id];
    if (!fn.lowered) continue;
    intermediate::scratch_scope scope;
    fn.body.simplify(lw.program.data);
    fn.body.clean_control();
    fn.body.remove_dead();
    fn.body.promote_cells();
    lw.number_values(id);
    lw.clean_memory(id);
    fn.body.simplify(lw.program.data);
    fn.body.remove_dead();
    EXPECT_EQ(problems_of(fn), "") << fn.name << " before lifting";
    if (fn.body.lift_code()) ++changed;
    EXPECT_EQ(problems_of(fn), "") << fn.name << " after lifting\n" << fn.body.print();
    std::string once = fn.body.print();
    EXPECT_FALSE(fn.body.lift_code()) << fn.name << " lifted again\n" << once;
    EXPECT_EQ(fn.body.print(), once) << fn.name;
    fn.body.compact();
    EXPECT_EQ(problems_of(fn), "") << fn.name << " after compacting";
  }
  return changed;
}

TEST(MovingPrograms, CodeLiftingSettlesAndRunsAsBefore) {
  uint32_t lifted = run_through({"run_arrays_and_hashing", "run_bench_fannkuch", "run_bench_nbody", "run_closures",
                                 "run_division_by_zero", "run_for_and_match", "run_halt_deep_in_calls",
                                 "run_loops_and_contracts", "run_records", "run_texts_compared"},
                                lift_every_body);
  EXPECT_GT(lifted, 0u);
}

// Hoists the constants of every lowered function of the program; the number
// of bodies it changed.
uint32_t hoist_every_body(lowerer& lw) {
  uint32_t changed = 0;
  for (function& fn : lw.program.functions) {
    if (!fn.lowered) continue;
    intermediate::scratch_scope scope;
    fn.body.simplify(lw.program.data);
    fn.body.clean_control();
    if (fn.body.hoist_constants()) ++changed;
    EXPECT_EQ(problems_of(fn), "") << fn.name << " after hoisting\n" << fn.body.print();
    std::string once = fn.body.print();
    EXPECT_FALSE(fn.body.hoist_constants()) << fn.name << " hoisted again\n" << once;
    EXPECT_EQ(fn.body.print(), once) << fn.name;
    fn.body.compact();
    EXPECT_EQ(problems_of(fn), "") << fn.name << " after compacting";
  }
  return changed;
}

TEST(MovingPrograms, ConstantHoistingSettlesAndRunsAsBefore) {
  uint32_t hoisted = run_through({"run_arrays_and_hashing", "run_bench_fannkuch", "run_bench_nbody",
                                  "run_division_by_zero", "run_halt_deep_in_calls", "run_loops_and_contracts"},
                                 hoist_every_body);
  EXPECT_GT(hoisted, 0u);
}

}  // namespace
}  // namespace compiler::emitter_test
