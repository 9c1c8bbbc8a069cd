// The multipliers of division by a constant. With p = 2^(width + s) and
// m = ceil(p / d), the excess e = m d - p is below d; floor(x m / p) is
// floor(x / d) for every x below 2^n once e <= 2^(width + s - n), since the
// error x e / (d p) then stays below 1 / d. The smallest such s gives the
// multiplier; the wider products are exact in 128 bits.
#include "binary/amd64/divisors.h"

#include <bit>

namespace amd64 {

namespace {

using u128 = unsigned __int128;

// ceil(p / d) and its excess e = m d - p for p = 2^(width + k), k = 0, 1,
// ...: p doubles at each step, so its quotient and remainder by d follow by
// one doubling each, with one 128-bit division at the start rather than one
// a step. d lies below 2^(width - 1), so that twice a remainder, which is
// below d, fits a word.
struct ceilings {
  uint64_t d;
  u128 q;      // floor(p / d)
  uint64_t r;  // p mod d

  ceilings(uint64_t divisor, unsigned width)
      : d(divisor), q((u128(1) << width) / divisor), r(uint64_t((u128(1) << width) % divisor)) {}
  u128 m() const { return q + (r != 0 ? 1 : 0); }
  u128 excess() const { return r == 0 ? 0 : d - r; }
  void next() {
    q <<= 1;
    r <<= 1;
    if (r >= d) {
      r -= d;
      q += 1;
    }
  }
};

// The first s at which ceil(2^(width + s) / d) is close enough for
// dividends of width - z bits, and that multiplier. It is found by s = the
// bits of d at the latest, where e < d <= 2^s.
u128 smallest(uint64_t d, unsigned width, unsigned z, uint8_t& s) {
  ceilings c(d, width);
  for (unsigned k = 0;; ++k, c.next()) {
    if (c.excess() <= u128(1) << (k + z)) {
      s = uint8_t(k);
      return c.m();
    }
  }
}

}  // namespace

unsigned_magic magic_unsigned(uint64_t d, unsigned width) {
  const u128 top = u128(1) << width;
  uint8_t s = 0;
  const u128 m = smallest(d, width, 0, s);
  if (m < top) return {uint64_t(m), 0, s, false};
  // An even divisor shifts the dividend first: its odd part's multiplier
  // then fits the width, the dividend being narrower.
  if ((d & 1) == 0) {
    const unsigned z = unsigned(std::countr_zero(d));
    uint8_t odd_s = 0;
    const u128 odd = smallest(d >> z, width, z, odd_s);
    if (odd < top) return {uint64_t(odd), uint8_t(z), odd_s, false};
  }
  // m lies below 2^(width + 1), and s is at least 1 here: at s = 0, m is
  // at most 2^width / 3 + 1.
  return {uint64_t(m - top), 0, s, true};
}

signed_magic magic_signed(int64_t d, unsigned width) {
  const uint64_t magnitude = d < 0 ? 0 - uint64_t(d) : uint64_t(d);
  // x m / p for a negative divisor is that of -x and |d|. Dividends reach
  // 2^(width - 1) in magnitude, the positive ones stopping short of it: for
  // a positive d, e <= 2^(s + 1) keeps the error of a positive dividend
  // below 1 / |d| and that of a negative one at most 1 / |d|, which the
  // step toward zero then absorbs; a negative d takes -MIN as a positive
  // dividend, and e must stay below 2^(s + 1). Both hold by s = the bits of
  // |d| less one, where m is still below 2^width.
  const bool negative = d < 0;
  uint8_t s = 0;
  u128 m = 0;
  ceilings c(magnitude, width);
  for (unsigned k = 0;; ++k, c.next()) {
    const u128 e = c.excess(), bound = u128(1) << (k + 1);
    if (negative ? e < bound : e <= bound) {
      s = uint8_t(k);
      m = c.m();
      break;
    }
  }
  // The width's bits of m, or of -m for a negative divisor, sign-extended.
  uint64_t bits = uint64_t(m);
  if (negative) bits = 0 - bits;
  const unsigned away = 64 - width;
  const int64_t multiplier = away == 0 ? int64_t(bits) : int64_t(bits << away) >> away;
  return {multiplier, s};
}

division_plan plan_division(uint64_t d, bool signed_, unsigned width) {
  division_plan plan;
  const uint64_t half = uint64_t(1) << (width - 1);
  const uint64_t mask = width == 64 ? ~uint64_t(0) : (uint64_t(1) << width) - 1;
  if (signed_) {
    const int64_t v = int64_t(d);
    const uint64_t magnitude = (v < 0 ? 0 - d : d) & mask;
    plan.negative = v < 0;
    if (magnitude == 1) {
      plan.shape = plan.negative ? division_shape::minus_one : division_shape::one;
    } else if (std::has_single_bit(magnitude)) {
      plan.shape = division_shape::power;
      plan.power = uint8_t(std::countr_zero(magnitude));
    } else {
      plan.shape = division_shape::magic;
      plan.s = magic_signed(v, width);
    }
    return plan;
  }
  d &= mask;
  if (d == 1) {
    plan.shape = division_shape::one;
  } else if (std::has_single_bit(d)) {
    plan.shape = division_shape::power;
    plan.power = uint8_t(std::countr_zero(d));
  } else if (d > half) {
    plan.shape = division_shape::top;
  } else {
    plan.shape = division_shape::magic;
    plan.u = magic_unsigned(d, width);
  }
  return plan;
}

}  // namespace amd64
