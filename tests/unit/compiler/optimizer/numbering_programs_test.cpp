// Real programs through value numbering: every lowered function of a few
// end-to-end programs is numbered, verified after every run, numbered again
// until a run changes nothing, and the program must then run as it did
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
  std::string source = QUOREL_SOURCE_DIR;
  std::vector<std::string> library;
  for (const char* module : {"io", "memory", "process", "sync"}) {
    std::optional<std::string> text = platform::read_file(source + "/lib/std/" + module + ".quorel");
    ASSERT_TRUE(text.has_value()) << module;
    library.push_back(std::move(*text));
  }
  uint32_t changed = 0;
  for (const char* name :
       {"run_arrays_and_hashing", "run_bench_binarytrees", "run_bench_fannkuch", "run_bench_nbody",
        "run_bench_spectral", "run_closures", "run_division_by_zero", "run_for_and_match", "run_generic_iterators",
        "run_halt_deep_in_calls", "run_loops_and_contracts", "run_ranges_and_iterators", "run_records",
        "run_texts_compared"}) {
    std::optional<std::string> text = platform::read_file(source + "/tests/e2e/" + name + "/main.quorel");
    ASSERT_TRUE(text.has_value()) << name;
    // Once as the storage plan keeps locals, once with every local in a
    // frame cell, where most of the work is stores, loads and copies.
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
      changed += number_all(*after->lw);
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
