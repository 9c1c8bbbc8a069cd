/*
 * Holds the bit-level number helpers to known answers: the square root is checked against a table
 * of bit patterns and then against std::sqrt, the high halves of products against a 128-bit
 * multiplication, and the leading zero count bit by bit. The random generators have fixed seeds,
 * so a failure comes back with the same inputs.
 */
#include "compiler/intermediate/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace ci = compiler::intermediate;

namespace {

uint64_t bits(double x) { return ci::bits_of_real(x); }

TEST(RootOf, ListedInputs) {
  struct row {
    uint64_t in, out;
  } rows[] = {
      {bits(4.0), bits(2.0)},
      {bits(2.0), 0x3FF6A09E667F3BCDu},
      {bits(0.0), bits(0.0)},
      {bits(-0.0), bits(-0.0)},
      {0x7FF0000000000000u, 0x7FF0000000000000u},
      {bits(-1.0), 0xFFF8000000000000u},
      {1, 0x1E60000000000000u},  // smallest subnormal: 2^-537
      {0x7FF4000000000000u, 0x7FFC000000000000u},  // a signalling NaN comes back quiet
      {0xFFF0000000000000u, 0xFFF8000000000000u},  // -infinity
      {bits(1.0), bits(1.0)},
  };
  // Compared as bits, since as doubles -0.0 would equal 0.0 and a NaN would not equal itself.
  for (const row& r : rows) EXPECT_EQ(ci::root_of(r.in), r.out) << std::hex << r.in;
}

TEST(RootOf, AgreesWithHardwareRoot) {
  std::mt19937_64 random(20261215);
  auto check = [](uint64_t in) {
    double expected = std::sqrt(ci::real_of(in));
    ASSERT_EQ(ci::root_of(in), bits(expected)) << std::hex << in;
  };
  for (int k = 0; k < 2000000; ++k) {
    uint64_t in = random() & 0x7FFFFFFFFFFFFFFFu;  // every finite or infinite non-negative, and NaNs
    // With the sign bit cleared, a pattern above infinity's is a NaN; infinity itself is still
    // checked.
    if (in > 0x7FF0000000000000u) continue;
    check(in);
  }
  // Subnormals, numbers near powers of two and perfect squares.
  for (int k = 0; k < 200000; ++k) check(random() & 0x000FFFFFFFFFFFFFu);
  // For each normal exponent, four patterns from the power of two up and four below it; at e = 1
  // those below are the largest subnormals.
  for (uint64_t e = 1; e < 0x7FF; ++e) {
    uint64_t base = e << 52;
    for (uint64_t d = 0; d < 4; ++d) {
      check(base + d);
      check(base - 1 - d);
    }
  }
  // The squares stay under 2^53, so each is exact as a double.
  for (uint64_t n = 1; n < 100000; ++n) check(bits(double(n) * double(n)));
}

TEST(RootOf, HighProducts) {
  EXPECT_EQ(ci::high_of_32(0xFFFFFFFF, 0xFFFFFFFF), 0xFFFFFFFEu);
  // 0xFFFFFFFF * 2 is 0x1FFFFFFFE, whose high half is 1; the full first operand would give 3.
  EXPECT_EQ(ci::high_of_32(0x1FFFFFFFFu, 2), 1u);  // only the low 32 bits count
  std::mt19937_64 random(7);
  for (int k = 0; k < 10000; ++k) {
    uint64_t a = random(), b = random();
    uint64_t expected = static_cast<uint64_t>((static_cast<unsigned __int128>(a) * b) >> 64);
    ASSERT_EQ(ci::high_of_64(a, b), expected);
  }
}

TEST(LeadingZeros, Counts) {
  EXPECT_EQ(ci::leading_zeros_of(0), 64u);
  EXPECT_EQ(ci::leading_zeros_of(1), 63u);
  EXPECT_EQ(ci::leading_zeros_of(0x8000000000000000u), 0u);
  EXPECT_EQ(ci::leading_zeros_of(0xFFFFFFFFFFFFFFFFu), 0u);
  EXPECT_EQ(ci::leading_zeros_of(0x00000000FFFFFFFFu), 32u);
  for (uint32_t k = 0; k < 64; ++k) EXPECT_EQ(ci::leading_zeros_of(uint64_t(1) << k), 63 - k);
}

}  // namespace
