// What authors wrote about declarations: the "#!" doc comments above a
// declaration or at the end of its line, a parameter's entry in its owner's
// documentation, and a function's contract clauses. Plain text, one line per
// comment line.
#pragma once

#include <string>
#include <string_view>

#include "analyzer/checker/checker.h"

namespace analyzer {

// The documentation of a declaration node, or of a `param`, `type_param` or
// `const_param` node of the file; empty when none.
std::string documentation_of(const checker& c, u32 file, u32 node);
// The text of one comment on its line, from the offset where it starts.
std::string comment_text(std::string_view text, u32 offset);
// Whether the node is a generic parameter written on a segment of the path.
bool receiver_holds(const syntax& s, u32 path, u32 node);
// The function's `expects` and `ensures` clauses, one per line.
std::string contract_of(const checker& c, u32 decl);

}  // namespace analyzer
