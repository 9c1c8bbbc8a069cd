// What the tests of passes over real programs share: a lowered program's
// run by the interpreter, the verifier's texts about a function, and the
// standard library modules the end-to-end programs import.
#pragma once

#include <gtest/gtest.h>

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

// Every run of the pass must leave the program running as before.
inline void expect_same_run(const ran& got, const ran& expected) {
  EXPECT_EQ(got.stop, expected.stop);
  EXPECT_EQ(got.status, expected.status);
  EXPECT_EQ(got.output, expected.output);
  EXPECT_EQ(got.fault, expected.fault);
}

inline std::string problems_of(const function& fn) {
  std::string all;
  for (const std::string& m : fn.body.verify()) all += m + "\n";
  return all;
}

// The texts of the standard library modules the programs import, to be
// given after each program; empty when one cannot be read.
inline std::vector<std::string> imported_library() {
  std::vector<std::string> library;
  for (const char* module : {"io", "memory", "process", "sync"}) {
    std::optional<std::string> text =
        platform::read_file(std::string(QUOREL_SOURCE_DIR) + "/lib/std/" + module + ".quorel");
    if (!text) return {};
    library.push_back(std::move(*text));
  }
  return library;
}

}  // namespace compiler::emitter_test
