// What the statement checks share inside this folder.
#pragma once

#include "analyzer/checker/checker.h"
#include "analyzer/checker/steps.h"
#include "analyzer/checker/operators/operators.h"
#include "analyzer/checker/statements/statements.h"

namespace analyzer {

// Checks a `var`, `val` or `const` declared in a block, or a local function.
void check_local(checker& c, u32 node);
// Checks a `match` statement; it leaves when every case is handled and
// every arm leaves.
flow check_match_stmt(checker& c, u32 node);
// Checks an `if const` statement.
flow check_if_const(checker& c, u32 node);
// Checks a `match const` statement (`value` false) or value: only the arm
// the subject's type chooses, or every arm once per case while the choice
// waits on a type parameter. The value's type goes to `type`.
flow check_match_const(checker& c, u32 node, bool value, u32 expected, u32& type);

}  // namespace analyzer
