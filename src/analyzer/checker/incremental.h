// Checking a changed file again in place, after its tree was parsed again
// in place: declarations whose nodes survived stay as they were, and a free
// function rewritten under the same name and module is renewed under its
// id and checked again. What this does not take in place (a declaration
// added, removed or of another kind, a changed type, imports, modules and
// `when` blocks, generics, overloads, methods) is left to the caller, who
// checks the program from scratch.
#pragma once

#include <optional>

#include "analyzer/checker/checker.h"

namespace analyzer {

// Brings the checker up to the unit's new tree, parsed in place over the
// change `moved`; the number of declarations checked again, or none when
// the change is beyond what is updated in place (the checker is then stale
// and must not be used).
std::optional<u32> update(checker& c, u32 unit, const source& src, u32 root, const text_change& moved);

// Checks a top-level declaration and what is declared inside it again,
// with its old notes and results dropped.
void check_again(checker& c, u32 decl);
// Drops what paths and `match` arms remember of the nodes they met.
void forget_paths(checker& c);

}  // namespace analyzer
