// Real programs through every pass but inlining: a body that holds no call
// of any kind holds none after any of them, as the schedule relies on when
// it stops looking for the result writes of a body's calls. The program
// must then run as it did before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/optimizer/optimizer.h"
#include "program_runs.h"

namespace compiler::emitter_test {
namespace {

bool holds_calls(const intermediate::code& body) {
  for (const intermediate::inst& i : body.insts) {
    const intermediate::op k = i.kind;
    if (k == intermediate::op::call || k == intermediate::op::call_trait || k == intermediate::op::call_value ||
        k == intermediate::op::call_c)
      return true;
  }
  return false;
}

// The passes of the second phase, in their order, twice over.
constexpr optimizer::pass schedule[] = {
    optimizer::pass::lift,     optimizer::pass::numbering, optimizer::pass::memory, optimizer::pass::dead,
    optimizer::pass::promote,  optimizer::pass::simplify,  optimizer::pass::accumulate,
    optimizer::pass::loops,    optimizer::pass::numbering, optimizer::pass::simplify, optimizer::pass::bits,
    optimizer::pass::control,  optimizer::pass::sink,      optimizer::pass::hoist,
};

// The callless bodies put through the schedule.
uint32_t keep_callless(lowerer& lw) {
  uint32_t bodies = 0;
  for (uint32_t id = 0; id < lw.program.functions.size(); ++id) {
    function& fn = lw.program.functions[id];
    if (!fn.lowered || holds_calls(fn.body)) continue;
    ++bodies;
    EXPECT_TRUE(optimizer::call_writes(lw, id).empty()) << fn.name;
    std::vector<std::string> found;
    optimizer::passes state(optimizer::built_passes, {}, 0, found);
    for (uint32_t round = 0; round < 2; ++round)
      for (optimizer::pass p : schedule) {
        intermediate::scratch_scope scope;
        optimizer::built_passes.run[static_cast<uint32_t>(p)](lw, id, state);
        EXPECT_FALSE(holds_calls(fn.body)) << fn.name << " after " << optimizer::pass_name(static_cast<uint32_t>(p))
                                           << "\n" << fn.body.print();
        EXPECT_EQ(problems_of(fn), "") << fn.name << " after " << optimizer::pass_name(static_cast<uint32_t>(p));
      }
    fn.body.compact();
  }
  return bodies;
}

TEST(CalllessPrograms, NoPassButInliningPutsCallsIn) {
  uint32_t bodies = run_through({"run_arrays_and_hashing", "run_bench_fannkuch", "run_bench_nbody", "run_bench_spectral",
                                 "run_closures", "run_for_and_match", "run_loops_and_contracts", "run_records"},
                                keep_callless);
  EXPECT_GT(bodies, 0u);
}

}  // namespace
}  // namespace compiler::emitter_test
