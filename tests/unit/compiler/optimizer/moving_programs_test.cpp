// Real programs through the passes that move code between blocks: every
// lowered function of a few end-to-end programs and benchmarks is cleaned up
// first, then run through the pass, verified, and run through it again,
// which must change nothing; the program must then run as it did before.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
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

std::vector<std::string> program_texts() {
  std::string source = QUOREL_SOURCE_DIR;
  std::vector<std::string> paths;
  for (const char* name : {"run_arrays_and_hashing", "run_bench_fannkuch", "run_bench_nbody", "run_closures",
                           "run_division_by_zero", "run_for_and_match", "run_halt_deep_in_calls",
                           "run_loops_and_contracts", "run_records", "run_texts_compared"})
    paths.push_back(source + "/tests/e2e/" + name + "/main.quorel");
  std::vector<std::string> texts;
  for (const std::string& path : paths) {
    std::optional<std::string> text = platform::read_file(path);
    EXPECT_TRUE(text.has_value()) << path;
    texts.push_back(text.value_or(""));
  }
  return texts;
}

// Runs `pass` over every function of every program after the cleanup; the
// number of functions it changed.
uint32_t through(const char* pass_name, const std::function<bool(intermediate::code&)>& pass) {
  std::string source = QUOREL_SOURCE_DIR;
  std::vector<std::string> library;
  for (const char* module : {"io", "memory", "process", "sync"})
    library.push_back(platform::read_file(source + "/lib/std/" + module + ".quorel").value_or(""));
  uint32_t changed = 0;
  for (const std::string& text : program_texts()) {
    auto lower = [&] {
      return std::make_unique<lowered>(
          std::initializer_list<std::string_view>{text, library[0], library[1], library[2], library[3]});
    };
    std::unique_ptr<lowered> before = lower();
    EXPECT_EQ(before->problems(), "");
    ran expected = run_program(*before->lw);

    std::unique_ptr<lowered> after = lower();
    for (function& fn : after->lw->program.functions) {
      if (!fn.lowered) continue;
      intermediate::scratch_scope scope;
      fn.body.simplify(after->lw->program.data);
      fn.body.clean_control();
      fn.body.remove_dead();
      EXPECT_EQ(problems_of(fn), "") << fn.name << " before " << pass_name;
      if (pass(fn.body)) ++changed;
      EXPECT_EQ(problems_of(fn), "") << fn.name << " after " << pass_name << "\n" << fn.body.print();
      std::string once = fn.body.print();
      EXPECT_FALSE(pass(fn.body)) << fn.name << ": " << pass_name << " again";
      EXPECT_EQ(fn.body.print(), once) << fn.name;
      fn.body.compact();
      EXPECT_EQ(problems_of(fn), "") << fn.name << " after compacting";
    }
    ran got = run_program(*after->lw);
    EXPECT_EQ(got.stop, expected.stop);
    EXPECT_EQ(got.status, expected.status);
    EXPECT_EQ(got.output, expected.output);
    EXPECT_EQ(got.fault, expected.fault);
  }
  return changed;
}

TEST(MovingPrograms, CodeLiftingSettlesAndRunsAsBefore) {
  EXPECT_GT(through("code lifting", [](intermediate::code& c) { return c.lift_code(); }), 0u);
}

}  // namespace
}  // namespace compiler::emitter_test
