// Real programs through bit tracking: every lowered function of a few
// end-to-end programs is simplified and then trimmed, verified after each
// step; a second trim finds nothing more, and the program runs as it did
// before, with the same output, status and halt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_runs.h"

namespace compiler::emitter_test {
namespace {

struct trims {
  uint32_t changed = 0;  // bodies the first trim changed
  uint32_t again = 0;    // bodies a second trim changed
};

trims trim_every_body(lowerer& lw) {
  trims counted;
  for (function& fn : lw.program.functions) {
    if (!fn.lowered) continue;
    intermediate::scratch_scope scope;
    fn.body.simplify(lw.program.data);
    EXPECT_EQ(problems_of(fn), "") << fn.name << " after simplifying\n" << fn.body.print();
    std::string before = fn.body.print();
    bool changed = fn.body.trim_bits();
    EXPECT_EQ(problems_of(fn), "") << fn.name << " after trimming\n" << before << "\n" << fn.body.print();
    if (!changed) {
      EXPECT_EQ(fn.body.print(), before) << fn.name << " changed though the trim said it did not";
      continue;
    }
    ++counted.changed;
    std::string once = fn.body.print();
    if (fn.body.trim_bits()) {
      ++counted.again;
      ADD_FAILURE() << fn.name << " trimmed again\n" << once << "\n" << fn.body.print();
    }
  }
  return counted;
}

TEST(BitTrackingPrograms, RunAsBeforeWithTheirNeedlessBitWorkGone) {
  std::string source = QUOREL_SOURCE_DIR;
  std::vector<std::string> paths;
  for (const char* name : {"run_arrays_and_hashing", "run_casts", "run_fold_shifts", "run_intrinsics",
                           "run_number_methods", "run_print_numbers", "run_bench_fannkuch", "run_bench_mandelbrot",
                           "run_generic_byte_fields", "run_texts_compared"})
    paths.push_back(source + "/tests/e2e/" + name + "/main.quorel");
  uint32_t changed = 0;
  for (const std::string& path : paths) {
    std::optional<std::string> text = platform::read_file(path);
    ASSERT_TRUE(text.has_value()) << path;
    SCOPED_TRACE(path);
    auto lower = [&] { return lower_with_library(*text, false); };
    std::unique_ptr<lowered> before = lower();
    ASSERT_NE(before, nullptr);
    ASSERT_EQ(before->notes(), "");
    ASSERT_EQ(before->problems(), "");
    ran expected = run_program(*before->lw);

    std::unique_ptr<lowered> after = lower();
    changed += trim_every_body(*after->lw).changed;
    expect_same_run(run_program(*after->lw), expected);
  }
  EXPECT_GT(changed, 0u);
}

}  // namespace
}  // namespace compiler::emitter_test
