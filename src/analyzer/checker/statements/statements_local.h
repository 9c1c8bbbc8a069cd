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

}  // namespace analyzer
