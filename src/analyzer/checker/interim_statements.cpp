// Stands in until the assignment checks provide it: whether an expression
// gives a reference lent from a place.
#include "analyzer/checker/statements/statements_local.h"

namespace analyzer {

bool lent(checker& c, u32 node) {
  if (node == 0) return false;
  nk k = c.kind_of(node);
  if (k == nk::reference) return true;
  if (k == nk::ternary) return lent(c, c.record(node, 0)) && lent(c, c.record(node, 1));
  return false;
}

}  // namespace analyzer
