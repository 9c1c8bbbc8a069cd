// Real programs through a pass: each end-to-end program named is lowered
// twice with the standard library it imports (once as the storage plan
// keeps locals, once with every local in a frame cell, where most of the
// work is stores, loads and copies into cells), run once as lowered, put
// through the pass and run again, and must give the same output, status
// and halt.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "../emitter/fixture.h"
#include "machine/machine.h"

namespace compiler::emitter_test {

struct ran {
  machine::halt stop = machine::halt::none;
  int32_t status = 0;
  std::string output;
  std::string fault;
};

inline ran run_program(lowerer& lw) {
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

inline std::string problems_of(const function& fn) {
  std::string all;
  for (const std::string& m : fn.body.verify()) all += m + "\n";
  return all;
}

// Runs `pass` (lowerer& -> a count of changes) over every program named;
// the sum of its counts.
template <class Pass>
uint32_t run_through(std::initializer_list<const char*> names, Pass pass) {
  std::string source = QUOREL_SOURCE_DIR;
  std::vector<std::string> library;
  for (const char* module : {"io", "memory", "process", "sync"}) {
    std::optional<std::string> text = platform::read_file(source + "/lib/std/" + module + ".quorel");
    EXPECT_TRUE(text.has_value()) << module;
    if (!text) return 0;
    library.push_back(std::move(*text));
  }
  uint32_t changed = 0;
  for (const char* name : names) {
    std::optional<std::string> text = platform::read_file(source + "/tests/e2e/" + name + "/main.quorel");
    EXPECT_TRUE(text.has_value()) << name;
    if (!text) continue;
    for (bool in_cells : {false, true}) {
      SCOPED_TRACE(std::string(name) + (in_cells ? " with every local in a cell" : ""));
      auto lower = [&] {
        return std::make_unique<lowered>(
            std::initializer_list<std::string_view>{*text, library[0], library[1], library[2], library[3]},
            lowering{.locals_in_cells = in_cells});
      };
      std::unique_ptr<lowered> before = lower();
      EXPECT_EQ(before->notes(), "");
      EXPECT_EQ(before->problems(), "");
      if (!before->notes().empty() || !before->problems().empty()) continue;
      ran expected = run_program(*before->lw);

      std::unique_ptr<lowered> after = lower();
      changed += pass(*after->lw);
      ran got = run_program(*after->lw);
      EXPECT_EQ(got.stop, expected.stop);
      EXPECT_EQ(got.status, expected.status);
      EXPECT_EQ(got.output, expected.output);
      EXPECT_EQ(got.fault, expected.fault);
    }
  }
  return changed;
}

}  // namespace compiler::emitter_test
