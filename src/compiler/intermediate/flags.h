// Lists of byte flags, one per instruction, of which few are set.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace compiler::intermediate {

// Calls `visit(i)` for each i below n whose flag is set, in order, until a
// call answers true; answers whether one did. Eight flags are passed over at
// once, and within them only the set ones are visited.
template <class Visit>
inline bool any_flagged(const uint8_t* flags, size_t n, Visit&& visit) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t eight;
    std::memcpy(&eight, flags + i, 8);
    while (eight != 0) {
      const unsigned byte = static_cast<unsigned>(std::countr_zero(eight)) / 8;
      if (visit(i + byte)) return true;
      eight &= ~(uint64_t(0xff) << (byte * 8));
    }
  }
  for (; i < n; ++i)
    if (flags[i] != 0 && visit(i)) return true;
  return false;
}

}  // namespace compiler::intermediate
