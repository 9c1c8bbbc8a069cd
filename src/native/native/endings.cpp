// Block endings: jumps, branches, switches (by a jump table or a chain of
// compares), returns and traps, each with the placement's moves at the end
// of the block and on every edge.
#include <algorithm>

#include "native/native/placing.h"
#include "native/native/select.h"

namespace native {

using ir::op;

// A table pays when it has at least 4 cases spread over no more than three
// entries each, and at most 1024 entries. The range is counted unsigned, so
// cases far apart never wrap into a small table.
uint64_t selector::table_size(const ir::inst& in, int64_t& low) const {
  low = 0;
  const uint64_t cases = in.imm == 0 ? 0 : in.imm - 1;
  if (cases < 4) return 0;
  int64_t lo = INT64_MAX, hi = INT64_MIN;
  for (uint64_t k = 0; k < cases; k++) {
    const int64_t v = int64_t(body.edges[in.aux + k].case_);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  const uint64_t span = uint64_t(hi) - uint64_t(lo);
  if (span >= 1024 || span + 1 > 3 * cases) return 0;
  low = lo;
  return span + 1;
}

}  // namespace native
