// Division by a constant without a divide instruction: the shape of the
// sequence for a divisor and a word width, and the multipliers of the
// multiply-high forms. The native selector and the machine's just-in-time
// compiler both emit from this one plan (`assembly::divide_by`).
#pragma once

#include <cstdint>

namespace amd64 {

// q = floor((x >> pre) * multiplier / 2^width) >> post for an unsigned x
// below 2^width; with `add`, the multiplier lacks its bit 2^width, and
// q = (((x - h) >> 1) + h) >> (post - 1) with h the high half of the product.
struct unsigned_magic {
  uint64_t multiplier = 0;
  uint8_t pre = 0;
  uint8_t post = 0;
  bool add = false;
};

// h = the signed high half of x * multiplier, plus x when the divisor is
// positive and the multiplier negative, minus x when the divisor is
// negative and the multiplier positive; t = h >> shift (arithmetic), and
// q = t + 1 when t is negative, so that q rounds toward zero. The
// multiplier is the width's value, sign-extended.
struct signed_magic {
  int64_t multiplier = 0;
  uint8_t shift = 0;
};

// For d of 3 to 2^(width - 1) - 1 that is not a power of two; width 8, 16,
// 32 or 64.
unsigned_magic magic_unsigned(uint64_t d, unsigned width);
// For |d| of 3 to 2^(width - 1) - 1 that is not a power of two, d given
// sign-extended.
signed_magic magic_signed(int64_t d, unsigned width);

enum class division_shape : uint8_t {
  one,        // the quotient is x, the remainder 0
  minus_one,  // signed: the quotient is -x (wrapping, so MIN / -1 is MIN), the remainder 0
  power,      // |d| = 2^power: shifts, a signed quotient rounded toward zero
  top,        // unsigned d above 2^(width - 1): the quotient is x >= d
  magic,      // a multiply-high
};

struct division_plan {
  division_shape shape = division_shape::one;
  bool negative = false;  // a signed divisor below 0
  uint8_t power = 0;
  unsigned_magic u;
  signed_magic s;
};

// The plan for a divisor that is not 0, given as the width's bits (a signed
// one sign-extended to 64 bits).
division_plan plan_division(uint64_t d, bool signed_, unsigned width);

}  // namespace amd64
