// Real programs through memory cleanup: every lowered function of a few
// end-to-end programs, with locals as the storage plan keeps them and with
// every local in a frame cell, is cleaned until the pass finds nothing more
// to do, verified after each run, and the program must then run as it did
// before, with the same output, status and halt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../emitter/fixture.h"
#include "machine/machine.h"

namespace compiler::emitter_test {
namespace {

struct ran {
  machine::halt stop = machine::halt::none;
  int32_t status = 0;
  std::string output;
  std::string fault;
};

ran run_program(lowerer& lw) {
  machine::interpreting options;
  options.capture = true;
  machine::interpreter m = machine::interpreter::new_(lw, options);
  ran r;
  r.stop = m.run({});
  r.status = m.status;
  r.output = m.output;
  r.fault = m.fault_text;
  m.close();
  return r;
}

std::string problems_of(const function& fn) {
  std::string all;
  for (const std::string& m : fn.body.verify()) all += m + "\n";
  return all;
}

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
  std::string source = QUOREL_SOURCE_DIR;
  std::vector<std::string> library;
  for (const char* module : {"io", "memory", "process", "sync"}) {
    std::optional<std::string> text = platform::read_file(source + "/lib/std/" + module + ".quorel");
    ASSERT_TRUE(text.has_value()) << module;
    library.push_back(std::move(*text));
  }
  uint32_t changed = 0;
  for (const char* name :
       {"run_arrays_and_hashing", "run_bench_binarytrees", "run_bench_nbody", "run_bench_spectral", "run_casts",
        "run_closures", "run_compound_and_properties", "run_division_by_zero", "run_for_and_match",
        "run_generic_iterators", "run_intrinsics", "run_loops_and_contracts", "run_records",
        "run_texts_compared"}) {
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
      ASSERT_EQ(before->problems(), "");
      ran expected = run_program(*before->lw);

      std::unique_ptr<lowered> after = lower();
      changed += clean_all(*after->lw);
      ran got = run_program(*after->lw);
      EXPECT_EQ(got.stop, expected.stop);
      EXPECT_EQ(got.status, expected.status);
      EXPECT_EQ(got.output, expected.output);
      EXPECT_EQ(got.fault, expected.fault);
    }
  }
  EXPECT_GT(changed, 0u);
}

}  // namespace
}  // namespace compiler::emitter_test
