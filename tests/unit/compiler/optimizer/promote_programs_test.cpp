// Real programs through cell promotion: every lowered function of a few
// end-to-end programs, with the storage plan's locals and with every local
// in a frame cell, is promoted until the pass has nothing more to do,
// verified after each run, and the program must then run as it did before.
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
  std::string source = QUOREL_SOURCE_DIR;
  std::vector<std::string> library;
  for (const char* module : {"io", "memory", "process", "sync"}) {
    std::optional<std::string> text = platform::read_file(source + "/lib/std/" + module + ".quorel");
    ASSERT_TRUE(text.has_value()) << module;
    library.push_back(std::move(*text));
  }
  counted total;
  for (const char* name :
       {"run_arrays_and_hashing", "run_bench_binarytrees", "run_bench_fannkuch", "run_bench_mandelbrot",
        "run_bench_nbody", "run_bench_spectral", "run_casts", "run_closures", "run_compound_and_properties",
        "run_division_by_zero", "run_fallback_blocks", "run_for_and_match", "run_generic_iterators",
        "run_intrinsics", "run_is_and_fallbacks", "run_loops_and_contracts", "run_number_methods",
        "run_print_numbers", "run_ranges_and_iterators", "run_records", "run_texts_compared"}) {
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
      counted c = promote_all(*after->lw);
      total.changed += c.changed;
      total.unsettled += c.unsettled;
      ran got = run_program(*after->lw);
      EXPECT_EQ(got.stop, expected.stop);
      EXPECT_EQ(got.status, expected.status);
      EXPECT_EQ(got.output, expected.output);
      EXPECT_EQ(got.fault, expected.fault);
    }
  }
  EXPECT_GT(total.changed, 0u);
  EXPECT_EQ(total.unsettled, 0u);
}

}  // namespace
}  // namespace compiler::emitter_test
