// Interim definitions until statements are checked in their own part.
#include "analyzer/checker/expressions/expressions.h"
#include "analyzer/checker/lookup.h"
#include "analyzer/checker/statements/statements.h"

namespace analyzer {

flow check_block(checker& c, u32 node) {
  if (node != 0) c.unsupported();
  return node == 0 ? flow::goes_on : flow::leaves;
}

void declare_local(checker& c, u32 node, u32 name, u32 type) {
  c.set_type(node, type);
  if (name != fixed::underscore) bind(c, name, node | ref_local);
}

bool has_zero(checker& c, u32, u32) {
  c.unsupported();
  return true;
}

}  // namespace analyzer
