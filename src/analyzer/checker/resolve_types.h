// Type expressions of the syntax tree turned into types of the type table,
// in the checker's current frame.
#pragma once

#include "analyzer/checker/checker.h"

namespace analyzer {

// The type a type expression stands for; 0 when none is made, after a note
// or one of the quiet failures (an expression the checker does not check
// yet, a length not known while compiling).
u32 resolve_type(checker& c, u32 node);

}  // namespace analyzer
