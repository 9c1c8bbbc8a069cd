// Access-width unification, run before promotion so that a cell read and
// written in mixed widths can still be promoted.
#include "compiler/intermediate/code.h"

namespace compiler::intermediate {

// No access is rewritten yet: every cell keeps its widths, and promotion
// refuses the cells whose accesses disagree.
bool code::unite_widths() { return false; }

}  // namespace compiler::intermediate
