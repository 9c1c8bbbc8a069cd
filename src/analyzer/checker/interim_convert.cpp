// Stand-ins for what the expression checks give, until they are built.
#include "analyzer/checker/checker.h"

namespace analyzer {

bool is_place(const checker& c, u32 node) { return c.has_flag(node, rf::place); }

}  // namespace analyzer
