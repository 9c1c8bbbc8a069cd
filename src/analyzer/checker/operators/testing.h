// `is` tests: which field a union holds, with the name bound to its value
// where the test holds, and what a value's type or a type itself is, decided
// while compiling.
#pragma once

#include "analyzer/checker/checker.h"
#include "analyzer/checker/steps.h"

namespace analyzer {

// Checks an `is_test` node; always `bool`.
u32 is_test(checker& c, u32 node);
// Binds the names the `is` tests of the condition declare for the branch
// where the condition is `when`. Callers take a scope mark first and unbind
// to it after.
void bind_tests(checker& c, u32 node, bool when);
// Gives a binding of a union field (a name, `_`, or `&`/`&mut` of a name)
// its type and flags, and checks that taking the field is allowed.
void declare_binding(checker& c, u32 binding, u32 field_type, u32 subject);
// The type a node names when it names one: a `type_of`, a name or a path of
// a type; 0 for a value.
u32 tested_type(checker& c, u32 node);
// The generic struct or union a type name names without type arguments; 0
// for anything else.
u32 bare_generic(checker& c, u32 node);

}  // namespace analyzer
