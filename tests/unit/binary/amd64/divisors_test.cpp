// The plans of division by a constant, run as the sequences compute them at
// their width, against the quotients of C++: every pair of 8 bits, every
// divisor of 16 bits at every multiple, and samples of 32 and 64 bits. The
// remainders, which the sequences take from the quotient, run on the
// processor with the selector's tests.
#include "binary/amd64/divisors.h"

#include <gtest/gtest.h>

#include <bit>
#include <random>

namespace {

using namespace amd64;
using i128 = __int128;
using u128 = unsigned __int128;

struct width_of {
  unsigned bits;
  uint64_t mask() const { return bits == 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1; }
  // The width's bits read as signed.
  int64_t as_signed(uint64_t v) const {
    const unsigned away = 64 - bits;
    return away == 0 ? int64_t(v) : int64_t(v << away) >> away;
  }
};

// The quotient the plan's sequence computes for an unsigned x of the width.
uint64_t unsigned_quotient(const division_plan& p, uint64_t x, uint64_t d, width_of w) {
  switch (p.shape) {
    case division_shape::one: return x;
    case division_shape::power: return x >> p.power;
    case division_shape::top: return x >= d;
    case division_shape::magic: {
      const uint64_t h = uint64_t((u128(x >> p.u.pre) * p.u.multiplier) >> w.bits);
      if (!p.u.add) return h >> p.u.post;
      return (((x - h) >> 1) + h) >> (p.u.post - 1);
    }
    default: return ~x;  // no unsigned shape
  }
}

// The same for a signed x of the width, on mathematical integers; the
// steps must stay within the width.
int64_t signed_quotient(const division_plan& p, int64_t x, width_of w) {
  switch (p.shape) {
    case division_shape::one: return x;
    case division_shape::minus_one: return w.as_signed(0 - uint64_t(x));
    case division_shape::power: {
      const i128 bias = x < 0 ? (i128(1) << p.power) - 1 : 0;
      const int64_t q = int64_t((x + bias) >> p.power);
      return p.negative ? -q : q;
    }
    case division_shape::magic: {
      i128 h = (i128(x) * p.s.multiplier) >> w.bits;
      if (!p.negative && p.s.multiplier < 0) h += x;
      if (p.negative && p.s.multiplier > 0) h -= x;
      // A step outside the width gives a quotient no check accepts.
      if (h != w.as_signed(uint64_t(h) & w.mask())) return INT64_MIN;
      const i128 t = h >> p.s.shift;
      return int64_t(t + (t < 0 ? 1 : 0));
    }
    default: return INT64_MIN;  // no signed shape
  }
}

// Whether q is x / d rounded toward zero: the remainder x - q d lies
// below |d| in magnitude and has x's sign, or is 0. It spares the sweep a
// division at every step.
bool truncated(int64_t x, int64_t d, int64_t q) {
  // Wrapping, so that a quotient far off gives a remainder far off.
  const int64_t r = int64_t(uint64_t(x) - uint64_t(q) * uint64_t(d)), magnitude = d < 0 ? -d : d;
  return r == 0 || (r > -magnitude && r < magnitude && (r < 0) == (x < 0));
}

// x /u d and x /s d against the plans, over the dividends `each` gives a
// divisor; the wrong quotients of each divisor report once.
template <class Dividends>
void sweep(unsigned bits, Dividends each) {
  const width_of w{bits};
  const int64_t count = int64_t(1) << bits, half = count / 2;
  std::vector<int64_t> xs;
  for (int64_t d = 1; d < count; ++d) {
    const division_plan u = plan_division(uint64_t(d), false, bits);
    uint64_t wrong = 0;
    each(d, 0, count, xs);
    for (int64_t x : xs) {
      const uint64_t q = unsigned_quotient(u, uint64_t(x), uint64_t(d), w), ux = uint64_t(x), ud = uint64_t(d);
      wrong += q * ud > ux || ux - q * ud >= ud;
    }
    EXPECT_EQ(wrong, 0u) << bits << " bits: dividends /u " << d;
    const int64_t sd = d < half ? d : d - count;
    const division_plan s = plan_division(uint64_t(sd), true, bits);
    wrong = 0;
    each(sd, -half, half, xs);
    for (int64_t x : xs) {
      const int64_t q = signed_quotient(s, x, w);
      // MIN / -1 wraps to MIN.
      wrong += sd == -1 ? q != w.as_signed(0 - uint64_t(x)) : !truncated(x, sd, q);
    }
    EXPECT_EQ(wrong, 0u) << bits << " bits: dividends /s " << sd;
  }
}

TEST(Divisors, EveryDivisorAndDividendOf8Bits) {
  sweep(8, [](int64_t, int64_t low, int64_t high, std::vector<int64_t>& xs) {
    xs.clear();
    for (int64_t x = low; x < high; ++x) xs.push_back(x);
  });
}

// Every pair of 16 bits would take half a minute. Each sequence is a
// monotone function of its dividend (its multiply-high, shifts and the step
// toward zero all are), and so is the quotient, which is constant between
// neighbouring multiples of the divisor: a quotient right at both ends of
// every such run is right throughout. The sweep takes those ends, the
// multiples and their neighbours, and the ends of the range.
TEST(Divisors, EveryDivisorOf16BitsAtEveryMultiple) {
  sweep(16, [](int64_t d, int64_t low, int64_t high, std::vector<int64_t>& xs) {
    xs = {low, low + 1, high - 1, high - 2};
    const int64_t step = d < 0 ? -d : d;
    for (int64_t k = low / step * step; k < high + step; k += step)
      for (int64_t x : {k - 1, k, k + 1})
        if (x >= low && x < high) xs.push_back(x);
  });
}

// Dividends where a multiplier is most likely off: the ends of the range
// and the neighbours of multiples of the divisor, near 0 and near the top.
std::vector<uint64_t> hard_dividends(uint64_t d, width_of w, std::mt19937_64& random) {
  std::vector<uint64_t> out = {0, 1, 2, w.mask(), w.mask() - 1, w.mask() >> 1, (w.mask() >> 1) + 1};
  const uint64_t top = w.mask() / d;
  for (uint64_t k : {uint64_t(1), uint64_t(2), uint64_t(3), top, top - 1, top / 2, random() % top})
    for (int64_t near : {-1, 0, 1}) out.push_back((k * d + uint64_t(near)) & w.mask());
  for (int n = 0; n < 8; ++n) out.push_back(random() & w.mask());
  return out;
}

void sample(unsigned bits) {
  const width_of w{bits};
  std::mt19937_64 random(bits);
  std::vector<uint64_t> divisors = {3, 5, 6, 7, 10, 11, 12, 25, 60, 100, 641, 1000, 6700417, 1000000007};
  for (unsigned k = 2; k < bits; ++k) {
    divisors.push_back((uint64_t(1) << k) - 1);
    divisors.push_back((uint64_t(1) << k) + 1);
    divisors.push_back(uint64_t(1) << k);
  }
  for (int n = 0; n < 3000; ++n) divisors.push_back(random() >> (random() % bits) | 1);
  for (int n = 0; n < 1000; ++n) divisors.push_back(random() >> (random() % bits));
  for (uint64_t d0 : divisors) {
    for (uint64_t d : {d0 & w.mask(), (0 - d0) & w.mask()}) {
      if (d == 0) continue;
      const division_plan u = plan_division(d, false, bits);
      const int64_t sd = w.as_signed(d);
      const division_plan s = plan_division(uint64_t(sd), true, bits);
      for (uint64_t x : hard_dividends(d, w, random)) {
        EXPECT_EQ(unsigned_quotient(u, x, d, w), x / d) << bits << " bits: " << x << " /u " << d;
        const int64_t sx = w.as_signed(x);
        const int64_t want = sd == -1 ? w.as_signed(0 - x) : sx / sd;
        EXPECT_EQ(signed_quotient(s, sx, w), want) << bits << " bits: " << sx << " /s " << sd;
      }
    }
  }
}

TEST(Divisors, SamplesOf32And64Bits) {
  sample(32);
  sample(64);
}

// The shapes the sequences are chosen by, and multipliers known from the
// arithmetic: 2^64 / 3 rounded up, and the even divisor that shifts first.
TEST(Divisors, ShapesAndKnownMultipliers) {
  EXPECT_EQ(plan_division(1, true, 64).shape, division_shape::one);
  EXPECT_EQ(plan_division(~uint64_t(0), true, 64).shape, division_shape::minus_one);
  EXPECT_EQ(plan_division(~uint64_t(0), false, 64).shape, division_shape::top);
  const division_plan least = plan_division(uint64_t(1) << 63, true, 64);
  EXPECT_EQ(least.shape, division_shape::power);
  EXPECT_EQ(least.power, 63);
  EXPECT_TRUE(least.negative);
  EXPECT_EQ(plan_division(uint64_t(-8), true, 64).power, 3);
  EXPECT_EQ(plan_division(uint64_t(1) << 63, false, 64).shape, division_shape::power);
  EXPECT_EQ(plan_division((uint64_t(1) << 63) + 1, false, 64).shape, division_shape::top);

  const unsigned_magic three = magic_unsigned(3, 64);
  EXPECT_EQ(three.multiplier, 0xAAAAAAAAAAAAAAABu);
  EXPECT_EQ(three.post, 1);
  EXPECT_FALSE(three.add);
  const unsigned_magic seven = magic_unsigned(7, 64);
  EXPECT_TRUE(seven.add);
  EXPECT_EQ(seven.post, 3);
  const unsigned_magic fourteen = magic_unsigned(14, 64);
  EXPECT_FALSE(fourteen.add);
  EXPECT_EQ(fourteen.pre, 1);
  const signed_magic s3 = magic_signed(3, 64), m3 = magic_signed(-3, 64);
  EXPECT_EQ(s3.multiplier, 0x5555555555555556);
  EXPECT_EQ(s3.shift, 0);
  EXPECT_EQ(m3.multiplier, 0x5555555555555555);
  EXPECT_EQ(m3.shift, 1);
  const signed_magic s7 = magic_signed(7, 64), s7_32 = magic_signed(7, 32);
  EXPECT_EQ(s7.multiplier, 0x4924924924924925);
  EXPECT_EQ(s7.shift, 1);
  EXPECT_EQ(s7_32.multiplier, int64_t(int32_t(0x92492493u)));
  EXPECT_EQ(s7_32.shift, 2);
}

// The least s of a divisor and its multiplier, by one 128-bit division a
// step: the plans must name these very multipliers, not merely ones that
// divide right, since the code they go into is compared byte for byte.
u128 least_by_division(uint64_t d, unsigned width, unsigned z, bool strict, unsigned& s) {
  for (unsigned k = 0;; ++k) {
    const u128 p = u128(1) << (width + k);
    const u128 m = (p + d - 1) / d;
    const u128 e = m * d - p, bound = u128(1) << (k + z);
    if (strict ? e < bound : e <= bound) {
      s = k;
      return m;
    }
  }
}

void expect_least(uint64_t d, unsigned width) {
  SCOPED_TRACE(testing::Message() << "d " << d << " width " << width);
  const width_of w{width};
  const u128 top = u128(1) << width;
  unsigned s = 0;
  const u128 m = least_by_division(d, width, 0, false, s);
  const unsigned_magic u = magic_unsigned(d, width);
  if (m < top) {
    EXPECT_EQ(u.multiplier, uint64_t(m));
    EXPECT_EQ(u.post, s);
  } else if (const unsigned z = unsigned(std::countr_zero(d)); z > 0 && u.pre == z) {
    unsigned odd_s = 0;
    EXPECT_EQ(u.multiplier, uint64_t(least_by_division(d >> z, width, z, false, odd_s)));
    EXPECT_EQ(u.post, odd_s);
  } else {
    EXPECT_TRUE(u.add);
    EXPECT_EQ(u.multiplier, uint64_t(m - top));
    EXPECT_EQ(u.post, s);
  }
  for (const bool negative : {false, true}) {
    unsigned k = 0;
    const uint64_t bits = uint64_t(least_by_division(d, width, 1, negative, k));
    const signed_magic sm = magic_signed(negative ? int64_t(0 - d) : int64_t(d), width);
    EXPECT_EQ(sm.shift, k);
    EXPECT_EQ(sm.multiplier, w.as_signed((negative ? 0 - bits : bits) & w.mask()));
  }
}

TEST(Divisors, MultipliersAreTheLeastByDirectDivision) {
  for (uint64_t d = 3; d < 1u << 15; d++)
    if (!std::has_single_bit(d)) {
      expect_least(d, 16);
      expect_least(d, 64);
    }
  // The largest divisors of each width, where twice a remainder comes
  // nearest to overflowing a word.
  for (const unsigned width : {8u, 16u, 32u, 64u})
    for (uint64_t d = (uint64_t(1) << (width - 1)) - 1; d > (uint64_t(1) << (width - 1)) - 200; d--) expect_least(d, width);
  std::mt19937_64 random(7);
  for (int i = 0; i < 2000; i++) {
    const uint64_t d = random() >> (1 + random() % 60);
    if (d >= 3 && !std::has_single_bit(d)) expect_least(d, 64);
  }
}

}  // namespace
