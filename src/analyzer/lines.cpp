#include "analyzer/lines.h"

#include <algorithm>

namespace analyzer::lines {

place place_of(std::span<const u32> starts, u32 offset) {
  auto k = static_cast<u32>(std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin());
  return {k, offset - starts[k - 1] + 1};
}

}  // namespace analyzer::lines
