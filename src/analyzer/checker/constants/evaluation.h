// Values that only running the program's own code gives, asked of the
// compile-time evaluator through the checker's `evaluator` hook. This is the
// whole request API: every checker step that needs such a value goes
// through these three calls.
//
// - A request is refused (nothing asked, `worked` false, `noted` false) when
//   notes are quiet, in a generic body outside its instance, for a `value`
//   node whose type is 0, and when no hook is installed.
// - Around the hook the checker's frame, `quiet`, `undecided`, `waits_for`
//   and `free_result` are saved and cleared, and put back after it, so that
//   checking done inside the evaluation starts clean and requests may nest.
// - `noted` in the answer means the evaluator already made the note; the
//   asker adds none of its own then.
#pragma once

#include "analyzer/checker/checker.h"

namespace analyzer {

// Asks the hook for `what` of the node (in the table that holds it), or for
// the value of the global constant `decl` whose initializer the node is;
// gives `worked`.
bool ask_evaluator(checker& c, u8 what, u32 node, evaluation_answer& answer, u32 decl = 0);
// Drops the rest of the check, its notes with it, so that it can be made
// again from the start.
void abandon_check(checker& c);
// Asks for the node's `value` and records a scalar answer as its constant;
// gives whether the node is now known. A read of a run-time local is
// reported instead, and nothing is asked.
bool run_value(checker& c, u32 node, evaluation_answer& answer);
// Records that the declaration being checked wanted a value only an
// evaluator gives, with none installed (`checker::unasked`).
void unevaluated(checker& c);
// Evaluates a global constant of a scalar type once and keeps its value in
// `decl_values`; constants of other types are left to folding.
void evaluate_constant(checker& c, u32 decl);

}  // namespace analyzer
