// Running a lowered program in the interpreter and reading its verifier,
// for the tests that put the bodies of real programs through one pass and
// compare the run with the one before.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <optional>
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

// The same stop, status, output and halt text.
inline void expect_same_run(const ran& got, const ran& expected) {
  EXPECT_EQ(got.stop, expected.stop);
  EXPECT_EQ(got.status, expected.status);
  EXPECT_EQ(got.output, expected.output);
  EXPECT_EQ(got.fault, expected.fault);
}

// Every problem the verifier finds in the function's body, one a line.
inline std::string problems_of(const function& fn) {
  std::string all;
  for (const std::string& m : fn.body.verify()) all += m + "\n";
  return all;
}

// The program with the standard library modules it may import after it,
// lowered as the storage plan keeps locals or with every local in a frame
// cell; null when a module cannot be read.
inline std::unique_ptr<lowered> lower_with_library(const std::string& text, bool in_cells) {
  std::string folder = std::string(QUOREL_SOURCE_DIR) + "/lib/std/";
  std::vector<std::string> library;
  for (const char* module : {"io", "memory", "process", "sync"}) {
    std::optional<std::string> module_text = platform::read_file(folder + module + ".quorel");
    if (!module_text) return nullptr;
    library.push_back(std::move(*module_text));
  }
  return std::make_unique<lowered>(
      std::initializer_list<std::string_view>{text, library[0], library[1], library[2], library[3]},
      lowering{.locals_in_cells = in_cells});
}

// Runs `pass` (lowerer& -> a count of changes) over every end-to-end
// program named, lowered as the storage plan keeps locals and with every
// local in a cell; each must run as before. The sum of the counts.
template <class Pass>
uint32_t run_through(std::initializer_list<const char*> names, Pass pass) {
  const std::string source = QUOREL_SOURCE_DIR;
  uint32_t changed = 0;
  for (const char* name : names) {
    std::optional<std::string> text = platform::read_file(source + "/tests/e2e/" + name + "/main.quorel");
    EXPECT_TRUE(text.has_value()) << name;
    if (!text) continue;
    for (bool in_cells : {false, true}) {
      SCOPED_TRACE(std::string(name) + (in_cells ? " with every local in a cell" : ""));
      std::unique_ptr<lowered> before = lower_with_library(*text, in_cells);
      EXPECT_NE(before, nullptr);
      if (before == nullptr) return changed;
      EXPECT_EQ(before->notes(), "");
      EXPECT_EQ(before->problems(), "");
      if (!before->notes().empty() || !before->problems().empty()) continue;
      ran expected = run_program(*before->lw);
      std::unique_ptr<lowered> after = lower_with_library(*text, in_cells);
      changed += pass(*after->lw);
      expect_same_run(run_program(*after->lw), expected);
    }
  }
  return changed;
}

}  // namespace compiler::emitter_test
