// What the intermediate code's operations compute on 64-bit words, written
// out where C++ leaves a case undefined (division of the minimum by -1,
// shifts of 64 or more, floats that do not fit an integer), so that the
// machine, its JIT and the optimizer's folds give the same bits.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "compiler/intermediate/numbers.h"

namespace compiler::intermediate::words {

inline int64_t as_signed(uint64_t x) { return static_cast<int64_t>(x); }
inline double as_real(uint64_t x) { return std::bit_cast<double>(x); }
inline uint64_t of_real(double x) { return std::bit_cast<uint64_t>(x); }

// Quotients and remainders of a divisor that is not 0.
inline uint64_t divs(uint64_t a, uint64_t b) { return as_signed(b) == -1 ? 0 - a : uint64_t(as_signed(a) / as_signed(b)); }
inline uint64_t rems(uint64_t a, uint64_t b) { return as_signed(b) == -1 ? 0 : uint64_t(as_signed(a) % as_signed(b)); }

// Counts are unsigned; 64 or more shifts everything out.
inline uint64_t shl(uint64_t a, uint64_t n) { return n >= 64 ? 0 : a << n; }
inline uint64_t shru(uint64_t a, uint64_t n) { return n >= 64 ? 0 : a >> n; }
inline uint64_t shrs(uint64_t a, uint64_t n) { return uint64_t(as_signed(a) >> (n >= 64 ? 63 : n)); }

// Signed against unsigned, as mathematical integers.
inline uint64_t eqsu(uint64_t a, uint64_t b) { return as_signed(a) >= 0 && a == b; }
inline uint64_t ltsu(uint64_t a, uint64_t b) { return as_signed(a) < 0 || a < b; }
inline uint64_t lesu(uint64_t a, uint64_t b) { return as_signed(a) < 0 || a <= b; }
inline uint64_t ltus(uint64_t a, uint64_t b) { return as_signed(b) >= 0 && a < b; }
inline uint64_t leus(uint64_t a, uint64_t b) { return as_signed(b) >= 0 && a <= b; }

// The low `bits` bits, sign-extended when `signed_` is not 0.
// The bits above are shifted out and back in, so that the common widths
// take no branch on the value.
inline uint64_t wrap(uint64_t x, uint64_t bits, uint64_t signed_) {
  if (bits - 1 >= 63) [[unlikely]]
    return bits == 0 ? 0 : x;
  const uint64_t away = 64 - bits;
  const uint64_t up = x << away;
  return signed_ != 0 ? uint64_t(as_signed(up) >> away) : up >> away;
}

// Floats to integers, truncating and saturating; NaN gives 0.
inline uint64_t ftoi(uint64_t bits) {
  double x = as_real(bits);
  if (std::isnan(x)) return 0;
  if (x >= 9223372036854775808.0) return uint64_t(INT64_MAX);
  if (x <= -9223372036854775808.0) return uint64_t(INT64_MIN);
  return uint64_t(static_cast<int64_t>(x));
}
inline uint64_t ftou(uint64_t bits) {
  double x = as_real(bits);
  if (std::isnan(x) || x <= 0) return 0;
  if (x >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(x);
}
inline uint64_t itof(uint64_t a) { return of_real(static_cast<double>(as_signed(a))); }
inline uint64_t utof(uint64_t a) { return of_real(static_cast<double>(a)); }
inline uint64_t single(double x) { return of_real(static_cast<double>(static_cast<float>(x))); }
inline uint64_t fsingle(uint64_t a) { return single(as_real(a)); }
inline uint64_t fneg(uint64_t a) { return a ^ (uint64_t(1) << 63); }
inline uint64_t frem(uint64_t a, uint64_t b) { return of_real(std::fmod(as_real(a), as_real(b))); }
inline uint64_t fsqrt(uint64_t a) { return compiler::intermediate::root_of(a); }

// Comparisons; every one but `fne` is false with a NaN.
inline uint64_t feq(uint64_t a, uint64_t b) { return as_real(a) == as_real(b); }
inline uint64_t fne(uint64_t a, uint64_t b) { return !(as_real(a) == as_real(b)); }
inline uint64_t flt(uint64_t a, uint64_t b) { return as_real(a) < as_real(b); }
inline uint64_t fle(uint64_t a, uint64_t b) { return as_real(a) <= as_real(b); }

inline uint64_t ones(uint64_t a) { return uint64_t(std::popcount(a)); }
inline uint64_t clz(uint64_t a) { return uint64_t(std::countl_zero(a)); }
inline uint64_t ctz(uint64_t a) { return uint64_t(std::countr_zero(a)); }
inline uint64_t bswap(uint64_t a) { return __builtin_bswap64(a); }

}  // namespace compiler::intermediate::words
