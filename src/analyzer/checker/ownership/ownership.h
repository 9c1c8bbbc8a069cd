// The collections that loops walk in place: which types lend their walk,
// the place a loop walks, and the warning when code inside the loop may
// change that place whole.
#pragma once

#include "analyzer/checker/checker.h"

namespace analyzer {

// Whether a `for` over a value of the type walks what the value views or
// is (a span, a slice, an iterator) rather than a collection in place.
bool lends_walk(checker& c, u32 type);
// The place a loop over the expression walks in place, 0 when none.
u32 walked_place(checker& c, u32 node);
// Warns when the node may change whole a collection an enclosing loop
// walks. Most code is inside no loop that walks one in place.
void check_walked_slowly(checker& c, u32 node);
inline void check_walked(checker& c, u32 node) {
  if (node != 0 && !c.walked.empty()) check_walked_slowly(c, node);
}
// Whether two expressions denote the same place, as far as their names,
// members and known indexes show.
bool same_place(checker& c, u32 a, u32 b);

// Records the place a loop walks while its body is checked.
struct walk_guard {
  checker& c;
  bool pushed = false;
  walk_guard(checker& k, u32 place);
  ~walk_guard();
  walk_guard(const walk_guard&) = delete;
  walk_guard& operator=(const walk_guard&) = delete;
};

}  // namespace analyzer
