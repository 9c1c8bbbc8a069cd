#include "compiler/intermediate/numbers.h"

namespace compiler::intermediate {

namespace {

// Estimates of 2^16 / sqrt(x): entries 0 to 63 cover x in [2, 4) in steps of
// 1/32, entries 64 to 127 cover x in [1, 2) in steps of 1/64; each balances
// the relative error at both ends of its interval.
constexpr uint16_t seeds[128] = {
    0xb451, 0xb2f0, 0xb196, 0xb044, 0xaef9, 0xadb6, 0xac79, 0xab43, 0xaa14, 0xa8eb, 0xa7c8, 0xa6aa, 0xa592,
    0xa480, 0xa373, 0xa26b, 0xa168, 0xa06a, 0x9f70, 0x9e7b, 0x9d8a, 0x9c9d, 0x9bb5, 0x9ad1, 0x99f0, 0x9913,
    0x983a, 0x9765, 0x9693, 0x95c4, 0x94f8, 0x9430, 0x936b, 0x92a9, 0x91ea, 0x912e, 0x9075, 0x8fbe, 0x8f0a,
    0x8e59, 0x8daa, 0x8cfe, 0x8c54, 0x8bac, 0x8b07, 0x8a64, 0x89c4, 0x8925, 0x8889, 0x87ee, 0x8756, 0x86c0,
    0x862b, 0x8599, 0x8508, 0x8479, 0x83ec, 0x8361, 0x82d8, 0x8250, 0x81c9, 0x8145, 0x80c2, 0x8040, 0xff02,
    0xfd0e, 0xfb25, 0xf947, 0xf773, 0xf5aa, 0xf3ea, 0xf234, 0xf087, 0xeee3, 0xed47, 0xebb3, 0xea27, 0xe8a3,
    0xe727, 0xe5b2, 0xe443, 0xe2dc, 0xe17a, 0xe020, 0xdecb, 0xdd7d, 0xdc34, 0xdaf1, 0xd9b3, 0xd87b, 0xd748,
    0xd61a, 0xd4f1, 0xd3cd, 0xd2ad, 0xd192, 0xd07b, 0xcf69, 0xce5b, 0xcd51, 0xcc4a, 0xcb48, 0xca4a, 0xc94f,
    0xc858, 0xc764, 0xc674, 0xc587, 0xc49d, 0xc3b7, 0xc2d4, 0xc1f4, 0xc116, 0xc03c, 0xbf65, 0xbe90, 0xbdbe,
    0xbcef, 0xbc23, 0xbb59, 0xba91, 0xb9cc, 0xb90a, 0xb84a, 0xb78c, 0xb6d0, 0xb617, 0xb560,
};

// (x - x) / (x - x) at run time: the quiet NaN the hardware gives for the
// input. The volatile keeps the compiler from folding it with its own NaN.
uint64_t invalid_root(uint64_t ix) {
  volatile double x = real_of(ix);
  double d = x - x;
  return bits_of_real(d / d);
}

}  // namespace

uint64_t high_of_64(uint64_t a, uint64_t b) {
  uint64_t al = a & 0xFFFFFFFFu, ah = a >> 32;
  uint64_t bl = b & 0xFFFFFFFFu, bh = b >> 32;
  uint64_t ll = al * bl, lh = al * bh, hl = ah * bl, hh = ah * bh;
  uint64_t middle = (ll >> 32) + (lh & 0xFFFFFFFFu) + (hl & 0xFFFFFFFFu);
  return hh + (lh >> 32) + (hl >> 32) + (middle >> 32);
}

uint64_t root_of(uint64_t ix) {
  uint64_t top = ix >> 52;
  if (top - 1 >= 0x7FE) {
    if ((ix << 1) == 0) return ix;                  // +0 and -0
    if (ix == 0x7FF0000000000000u) return ix;       // +infinity
    if (ix > 0x7FF0000000000000u) return invalid_root(ix);  // negative or NaN
    // A positive subnormal: normalize it.
    ix = bits_of_real(real_of(ix) * 0x1p52);
    top = (ix >> 52) - 52;
  }
  uint64_t m = (ix << 11) | 0x8000000000000000u;
  if (top & 1) m >>= 1;
  uint64_t exponent = (top + 0x3FF) >> 1;

  uint64_t i = (ix >> 46) % 128;
  uint64_t r = uint64_t(seeds[i]) << 16;

  const uint64_t three = 0xC0000000u;
  uint64_t s = high_of_32(m >> 32, r);
  uint64_t d = high_of_32(s, r);
  uint64_t u = three - d;
  r = high_of_32(r, u) << 1;
  s = high_of_32(s, u) << 1;
  d = high_of_32(s, r);
  u = three - d;
  r = high_of_32(r, u) << 1;

  r = r << 32;
  s = high_of_64(m, r);
  d = high_of_64(s, r);
  u = (three << 32) - d;
  s = high_of_64(s, u);

  s = (s - 2) >> 9;

  uint64_t d0 = (m << 42) - s * s;
  uint64_t d1 = s - d0;
  s += d1 >> 63;
  return (s & 0x000FFFFFFFFFFFFFu) | (exponent << 52);
}

uint32_t leading_zeros_of(uint64_t x) {
  if (x == 0) return 64;
  uint32_t count = 0;
  if ((x >> 32) == 0) { x <<= 32; count += 32; }
  if ((x >> 48) == 0) { x <<= 16; count += 16; }
  if ((x >> 56) == 0) { x <<= 8; count += 8; }
  if ((x >> 60) == 0) { x <<= 4; count += 4; }
  if ((x >> 62) == 0) { x <<= 2; count += 2; }
  if ((x >> 63) == 0) { count += 1; }
  return count;
}

}  // namespace compiler::intermediate
