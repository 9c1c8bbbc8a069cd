// Stand-ins for what other parts of the checker give, until they do.
#include "analyzer/checker/knowns/knowns.h"

namespace analyzer {

// The number recorded on a node whose value is known, as the wanted type.
u32 known_of(checker& c, u32 node, u32 want, u32 depth) {
  (void)depth;
  if (node == 0 || !c.is_known(node)) return 0;
  return known_number(c, c.value_at(node), want != 0 ? want : c.type_at(node));
}

}  // namespace analyzer
