// Type expressions of the syntax tree turned into types of the type table,
// in the checker's current frame.
#pragma once

#include <span>

#include "analyzer/checker/checker.h"
#include "analyzer/checker/steps.h"

namespace analyzer {

// The type a type expression stands for; 0 when none is made, after a note
// or one of the quiet failures (an expression the checker does not check
// yet, a length not known while compiling).
u32 resolve_type(checker& c, u32 node);
// The type that stands for one written type argument of `generic` at
// `position`, given the arguments before it: a resolved type, a pack passed
// on, or the `value` type of a constant parameter's value. 0 after a note.
u32 type_arg_of(checker& c, u32 node, u32 generic, u32 position, std::span<const u32> given);

}  // namespace analyzer
