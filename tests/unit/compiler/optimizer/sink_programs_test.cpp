// Real programs through code sinking: every lowered function of a few
// end-to-end and benchmark programs is simplified and sunk, verified after
// each step, and a second sinking finds nothing more to move. The program
// must then run as it did before, with the same output, status and halt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_runs.h"

namespace compiler::emitter_test {
namespace {

struct moved {
  uint32_t bodies = 0;  // bodies in which something moved
  uint32_t loads = 0;   // loads that left their block
};

void sink_every_body(lowerer& lw, moved& count) {
  for (uint32_t id = 0; id < lw.program.functions.size(); ++id) {
    function& fn = lw.program.functions[id];
    if (!fn.lowered) continue;
    intermediate::scratch_scope scope;
    fn.body.simplify(lw.program.data);
    std::vector<uint32_t> blocks_before;
    for (const intermediate::inst& i : fn.body.insts) blocks_before.push_back(i.block);
    if (lw.sink_code(id)) ++count.bodies;
    EXPECT_EQ(problems_of(fn), "") << fn.name << " after sinking\n" << fn.body.print();
    for (intermediate::code_walk w = intermediate::code_walk::over(fn.body); w.more(); w.next()) {
      if (fn.body.insts[w.at].kind == intermediate::op::load && w.at < blocks_before.size() &&
          blocks_before[w.at] != fn.body.insts[w.at].block)
        ++count.loads;
    }
    EXPECT_FALSE(lw.sink_code(id)) << fn.name << " sank again\n" << fn.body.print();
    fn.body.compact();
    EXPECT_EQ(problems_of(fn), "") << fn.name << " after compacting\n" << fn.body.print();
  }
}

TEST(CodeSinkingPrograms, RunAsBeforeWithTheirWorkMoved) {
  std::string source = QUOREL_SOURCE_DIR;
  std::vector<std::string> paths;
  for (const char* name : {"run_arrays_and_hashing", "run_closures", "run_division_by_zero", "run_for_and_match",
                           "run_halt_deep_in_calls", "run_loops_and_contracts", "run_records", "run_texts_compared"})
    paths.push_back(source + "/tests/e2e/" + name + "/main.quorel");
  for (const char* name : {"binarytrees", "fannkuch", "nbody", "spectral"})
    paths.push_back(source + "/bench/classic/" + name + ".quorel");
  moved count;
  for (const std::string& path : paths) {
    std::optional<std::string> text = platform::read_file(path);
    ASSERT_TRUE(text) << "cannot read " << path;
    // Once as the storage plan keeps locals, once with every local in a
    // frame cell, where most of the work is loads from cells.
    for (bool in_cells : {false, true}) {
      SCOPED_TRACE(path + (in_cells ? " with every local in a cell" : ""));
      std::unique_ptr<lowered> before = lower_with_library(*text, in_cells);
      ASSERT_NE(before, nullptr);
      ASSERT_EQ(before->notes(), "");
      ASSERT_EQ(before->problems(), "");
      ran expected = run_program(*before->lw);

      std::unique_ptr<lowered> after = lower_with_library(*text, in_cells);
      sink_every_body(*after->lw, count);
      ran got = run_program(*after->lw);
      expect_same_run(got, expected);
    }
  }
  EXPECT_GT(count.bodies, 0u);
  EXPECT_GT(count.loads, 0u);
}

}  // namespace
}  // namespace compiler::emitter_test
