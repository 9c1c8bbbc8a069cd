// The handlers of the expression kinds checked in the dispatch itself. Each
// gives the node's type, 0 after a note (or after a part that failed).
#pragma once

#include "analyzer/checker/checker.h"
#include "analyzer/checker/steps.h"

namespace analyzer {

u32 number_literal(checker& c, u32 node);
u32 character_literal(checker& c, u32 node);
u32 boolean_literal(checker& c, u32 node);
u32 istring_value(checker& c, u32 node);
u32 unary_value(checker& c, u32 node, u32 hint);
u32 reference_value(checker& c, u32 node, u32 hint);
u32 ternary_value(checker& c, u32 node, u32 hint);
u32 fallback_value(checker& c, u32 node);
u32 old_value(checker& c, u32 node);
u32 undefined_value(checker& c, u32 node);
u32 name_value(checker& c, u32 node, u32 hint);
// A name with no local binding: a declaration looked up by its name.
u32 unbound_value(checker& c, u32 node, u32 name, u32 hint);
u32 path_value(checker& c, u32 node, u32 hint);
u32 type_args_value(checker& c, u32 node);

}  // namespace analyzer
