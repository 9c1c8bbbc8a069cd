// Compile-time evaluation for the checker: one evaluating lowerer and one
// machine serve a whole check. The checker's requests come through the hook
// that `check_evaluating` installs; each one lowers an evaluation function,
// brings the machine up to date, runs it (first running the evaluations it
// reads) and files the result in the outcomes that the compile road's
// lowerer takes over.
#pragma once

#include <memory>
#include <vector>

#include "analyzer/checker/checker.h"
#include "compiler/evaluation.h"
#include "compiler/lowerer.h"
#include "machine/machine.h"

namespace machine {

// The evaluator's state for one check.
struct compile_time {
  std::unique_ptr<compiler::lowerer> lowered;
  interpreter running;
  std::vector<progress> states;  // by evaluation id
  compiler::outcomes outcomes;

  // Lowers what is pending, brings the machine up to date and evaluates the
  // request; true when it is done.
  bool run(uint32_t id);
  // The checker's hook; `env` is the record.
  static void answer(void* env, const analyzer::evaluation_ask& ask, analyzer::evaluation_answer& out);
};

// Checks the program. With `evaluate`, the checker's requests are answered
// while it checks, and the global constants still without a value are
// evaluated after a check that did not fail; the hook is removed after.
// Without it the check runs alone and the outcomes are empty.
compiler::outcomes check_evaluating(analyzer::checker& c, bool evaluate);

// Whether an evaluating check of the program could give other notes than
// the check without the evaluator that `c` holds: one of its requests went
// unasked, or, after a check without errors, a global constant would be
// run. False means `c`'s notes are the evaluating check's.
bool evaluation_matters(analyzer::checker& c);

}  // namespace machine
