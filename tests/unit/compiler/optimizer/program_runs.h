// Running a lowered program on the interpreter, and the verifier's texts
// of one function: shared by the tests that put real programs through a
// pass and expect them to run as before.
#pragma once

#include <string>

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

}  // namespace compiler::emitter_test
