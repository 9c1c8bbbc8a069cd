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
  std::string source = QUOREL_SOURCE_DIR;
  std::vector<std::string> library;
  for (const char* module : {"io", "memory", "process", "sync"}) {
    std::optional<std::string> text = platform::read_file(source + "/lib/std/" + module + ".quorel");
    ASSERT_TRUE(text.has_value()) << module;
    library.push_back(std::move(*text));
  }
  counts seen;
  for (const char* name :
       {"run_arrays_and_hashing", "run_bench_binarytrees", "run_bench_fannkuch", "run_bench_mandelbrot",
        "run_bench_nbody", "run_bench_spectral", "run_closures", "run_division_by_zero", "run_for_and_match",
        "run_generic_iterators", "run_halt_deep_in_calls", "run_loops_and_contracts", "run_ranges_and_iterators",
        "run_records", "run_texts_compared"}) {
    std::optional<std::string> text = platform::read_file(source + "/tests/e2e/" + name + "/main.quorel");
    ASSERT_TRUE(text.has_value()) << name;
    for (bool in_cells : {false, true}) {
      SCOPED_TRACE(std::string(name) + (in_cells ? " with every local in a cell" : ""));
      auto lower = [&] {
        return std::make_unique<lowered>(
            std::initializer_list<std::string_view>{*text, library[0], library[1], library[2], library[3]},
            lowering{.locals_in_cells = in_cells});
      };
      std::unique_ptr<lowered> before = lower();
      ASSERT_EQ(before->notes(), "");
      ASSERT_EQ(before->problems(), "");
      ran expected = run_program(*before->lw);

      std::unique_ptr<lowered> after = lower();
      optimize_loops_of(*after->lw, seen);
      ran got = run_program(*after->lw);
      EXPECT_EQ(got.stop, expected.stop);
      EXPECT_EQ(got.status, expected.status);
      EXPECT_EQ(got.output, expected.output);
      EXPECT_EQ(got.fault, expected.fault);
    }
  }
  EXPECT_GT(seen.changed, 20u);
  EXPECT_GT(seen.loops, 20u);
}

}  // namespace
}  // namespace compiler::emitter_test
