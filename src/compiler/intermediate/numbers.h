// Bit-exact number helpers: results that must be the same bits wherever a
// program's arithmetic is computed (constant folding, the interpreter and
// the native code), so they never depend on the host's floating-point unit.
#pragma once

#include <cstdint>
#include <cstring>

namespace compiler::intermediate {

inline uint64_t bits_of_real(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

inline double real_of(uint64_t bits) {
  double x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

// The 64-bit product of the low 32 bits of `a` and `b`, shifted right by 32.
inline uint64_t high_of_32(uint64_t a, uint64_t b) { return ((a & 0xFFFFFFFFu) * (b & 0xFFFFFFFFu)) >> 32; }

// The high 64 bits of the 128-bit product of `a` and `b`, from 32-bit parts.
uint64_t high_of_64(uint64_t a, uint64_t b);

// The IEEE binary64 square root of the f64 with bits `ix`, rounded to nearest
// even, computed in integer arithmetic.
uint64_t root_of(uint64_t ix);

// Number of leading zero bits of `x`, 64 for 0.
uint32_t leading_zeros_of(uint64_t x);

}  // namespace compiler::intermediate
